/*
 * Hands out image slots for decoding and finds kept frames again, with a running counter ranking
 * slots by last use. A frame passes through slot_to_fill(), is decoded into that slot, then goes
 * to store(), all before the next slot_to_fill() or clear(), which can move or destroy entries.
 */
#include "frame_cache.h"

#include <algorithm>

namespace tvm {

FrameCache::FrameCache(std::size_t budget_bytes)
    : budget_(budget_bytes)
{ }

void FrameCache::clear()
{
    slots_.clear();
    slots_.shrink_to_fit();
    frame_bytes_ = 0;
}

void FrameCache::set_budget(std::size_t bytes)
{
    budget_ = bytes;
    clear();
}

std::size_t FrameCache::capacity() const
{
    if (frame_bytes_ == 0)
        return MIN_FRAMES;
    // With the default budget, 1920x1080 frames of 3 bytes a pixel give 32.
    return std::clamp(budget_ / frame_bytes_, MIN_FRAMES, MAX_FRAMES);
}

FrameCache::Entry &FrameCache::slot_to_fill(const uchar *busy_a, const uchar *busy_b)
{
    Entry *pick = nullptr;
    if (slots_.size() < capacity()) {
        // Growing the vector moves the entries, but the Mats keep their pixel buffers.
        pick = &slots_.emplace_back();
    } else {
        // At least 3 slots exist here, so one stays free unless slots share a buffer.
        for (Entry &e : slots_) {
            if (e.image.data != nullptr && (e.image.data == busy_a || e.image.data == busy_b))
                continue;
            if (pick == nullptr || e.used < pick->used)
                pick = &e;
        }
    }
    pick->index = -1.0;
    pick->used = ++clock_;
    return *pick;
}

void FrameCache::store(Entry &slot, double index, double seconds)
{
    slot.index = index;
    slot.seconds = seconds;
    slot.used = ++clock_;
    frame_bytes_ = slot.image.total() * slot.image.elemSize();
}

const FrameCache::Entry *FrameCache::find(double index)
{
    for (Entry &e : slots_) {
        if (e.index == index && index >= 0) {
            e.used = ++clock_;
            return &e;
        }
    }
    return nullptr;
}

} // namespace tvm
