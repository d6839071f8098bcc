/*
 * Holds decoded frames in a map ordered by time stamp, so neighbours are found by position, with a
 * byte total kept in step. Insertions and successful lookups give an entry the next counter value,
 * and eviction takes the lowest value first. Pointers and references handed out point into the map
 * and hold only until that entry is removed or replaced.
 */
#include "decoded_frame_store.h"

#include <algorithm>

namespace tvm {

DecodedFrameStore::DecodedFrameStore(std::size_t budget_bytes)
    : budget_(budget_bytes)
{ }

void DecodedFrameStore::clear()
{
    frames_.clear();
    bytes_ = 0;
}

void DecodedFrameStore::set_budget(std::size_t bytes)
{
    budget_ = bytes;
    clear();
}

void DecodedFrameStore::set_cap(std::size_t bytes, std::int64_t pinned)
{
    cap_ = bytes;
    evict(pinned);
}

const DecodedFrameStore::Frame &DecodedFrameStore::put(Frame frame, std::int64_t pinned)
{
    const std::int64_t pts = frame.pts;
    auto it = frames_.find(pts);
    if (it != frames_.end()) {
        // The old picture's bytes come off while its size can still be read; the new size is added
        // below.
        bytes_ -= it->second.frame.bytes();
        // A frame met again keeps what was known of its neighbour before it.
        if (frame.previous == VideoDecoder::NO_PTS)
            frame.previous = it->second.frame.previous;
        it->second.frame = std::move(frame);
    } else {
        it = frames_.emplace(pts, Entry {std::move(frame), 0}).first;
    }
    it->second.used = ++clock_;
    bytes_ += it->second.frame.bytes();
    evict(pinned);
    return frames_.at(pts).frame; // the new frame is the most recent: never evicted
}

void DecodedFrameStore::evict(std::int64_t pinned)
{
    const std::size_t limit = std::min(budget_, cap_);
    // MIN_FRAMES frames stay even when they exceed the limit: with four kept, at most one goes.
    // This floor also leaves put() an older unpinned frame to remove before the new one.
    while (bytes_ > limit && frames_.size() > MIN_FRAMES) {
        auto victim = frames_.end();
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            if (it->first == pinned)
                continue;
            if (victim == frames_.end() || it->second.used < victim->second.used)
                victim = it;
        }
        if (victim == frames_.end())
            return;
        bytes_ -= victim->second.frame.bytes();
        frames_.erase(victim);
    }
}

const DecodedFrameStore::Frame *DecodedFrameStore::find(std::int64_t pts)
{
    const auto it = frames_.find(pts);
    if (it == frames_.end())
        return nullptr;
    it->second.used = ++clock_;
    return &it->second.frame;
}

const DecodedFrameStore::Frame *DecodedFrameStore::after(std::int64_t pts)
{
    const auto it = frames_.upper_bound(pts);
    // The next stamp may lie beyond a gap: with 100 and 300 kept and 300 naming 200 as its
    // neighbour, after(100) gives nullptr.
    if (it == frames_.end() || it->second.frame.previous != pts)
        return nullptr;
    it->second.used = ++clock_;
    return &it->second.frame;
}

const DecodedFrameStore::Frame *DecodedFrameStore::first_after(std::int64_t pts)
{
    const auto it = frames_.upper_bound(pts);
    if (it == frames_.end())
        return nullptr;
    it->second.used = ++clock_;
    return &it->second.frame;
}

const DecodedFrameStore::Frame *DecodedFrameStore::covering(std::int64_t pts, double seconds)
{
    auto it = frames_.upper_bound(pts);
    if (it == frames_.begin())
        return nullptr;
    const auto next = it;
    --it;
    const Frame &f = it->second.frame;
    // A linked next frame proves that nothing belongs in between. Without the link the duration
    // decides: a frame at 2.00 s lasting 0.04 s covers 2.03 s but not 2.05 s.
    const bool followed = next != frames_.end() && next->second.frame.previous == it->first;
    const bool lasts = f.duration > 0 && seconds < f.seconds + f.duration;
    if (!followed && !lasts)
        return nullptr;
    it->second.used = ++clock_;
    return &f;
}

void DecodedFrameStore::drop_inexact(std::int64_t pinned)
{
    for (auto it = frames_.begin(); it != frames_.end();) {
        if (!it->second.frame.exact && it->first != pinned) {
            bytes_ -= it->second.frame.bytes();
            it = frames_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tvm
