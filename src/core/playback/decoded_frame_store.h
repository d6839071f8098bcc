#pragma once

#include "video_decoder.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace tvm {

// Decoded frames of the main video, by time stamp, within a byte budget: the frames passed on
// the way to a seek target and those shown lately, kept as the decoder's own pictures (not yet
// converted for display). Stepping back then finds the frame before the one on screen here
// instead of decoding again from the previous keyframe, which on groups of hundreds of frames
// takes most of a second. Each frame knows the time stamp of its neighbour before it when the
// decoder gave both in a row, so a step never skips or repeats a frame. Owned by the engine.
class DecodedFrameStore final
{
public:
    static constexpr std::size_t DEFAULT_BUDGET_BYTES = std::size_t(256) << 20;
    static constexpr std::size_t MIN_FRAMES = 3;

    using Frame = VideoDecoder::Frame;

    explicit DecodedFrameStore(std::size_t budget_bytes = DEFAULT_BUDGET_BYTES);

    void clear();
    void set_budget(std::size_t bytes);
    std::size_t budget() const { return budget_; }
    // Keeps at most `bytes` (never above the budget) until lifted with NO_CAP: while playing,
    // a few frames whose memory stays in the processor's cache, instead of a budget's worth
    // of memory written once per frame.
    void set_cap(std::size_t bytes, std::int64_t pinned);
    static constexpr std::size_t NO_CAP = ~std::size_t(0);
    std::size_t bytes() const { return bytes_; }
    std::size_t size() const { return frames_.size(); }

    // Keeps `frame` (replacing a frame with the same stamp) and gives it back; the least
    // recently used frames go when over budget, never `pinned` (the frame on screen).
    const Frame &put(Frame frame, std::int64_t pinned);
    // The frame with this stamp, marked as used; nullptr when not kept.
    const Frame *find(std::int64_t pts);
    // The frame that directly follows the frame with stamp `pts`; nullptr when not kept.
    const Frame *after(std::int64_t pts);
    // The first kept frame stamped after `pts`, neighbour or not; nullptr when none.
    const Frame *first_after(std::int64_t pts);
    // The kept frame on screen at `pts` (`seconds` on the file's time line): stamped at or
    // before it and lasting past it.
    const Frame *covering(std::int64_t pts, double seconds);
    // Drops the frames decoded with shortcuts (before stepping or seeking exactly).
    void drop_inexact(std::int64_t pinned);

private:
    struct Entry
    {
        Frame frame;
        std::uint64_t used = 0;
    };
    void evict(std::int64_t pinned);

    std::size_t budget_;
    std::size_t cap_ = NO_CAP;
    std::size_t bytes_ = 0;
    std::uint64_t clock_ = 0;
    std::map<std::int64_t, Entry> frames_;
};

} // namespace tvm
