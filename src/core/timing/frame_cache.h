#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvm {

// Recently decoded frames of one video, by frame index, within a byte budget. The playback
// engine decodes every frame straight into one of these slots, so keeping them costs memory
// but no copying; stepping back then shows a kept frame instead of decoding forward again from
// the previous keyframe, which on a long-GOP file takes seconds.
class FrameCache final
{
public:
    static constexpr std::size_t DEFAULT_BUDGET_BYTES = std::size_t(192) << 20;
    static constexpr std::size_t MIN_FRAMES = 3;
    static constexpr std::size_t MAX_FRAMES = 64;

    struct Entry
    {
        double index = -1.0; // frame index in the file; -1 while the slot holds nothing
        double seconds = 0.0; // the frame's time stamp
        cv::Mat image;
        std::uint64_t used = 0; // for choosing the least recently used slot
    };

    explicit FrameCache(std::size_t budget_bytes = DEFAULT_BUDGET_BYTES);

    // Drops every frame and frees the memory (a new video is opened, or the budget changes).
    void clear();
    void set_budget(std::size_t bytes);

    // How many frames of the size last stored fit in the budget (MIN_FRAMES..MAX_FRAMES).
    std::size_t capacity() const;

    // A slot to decode the next frame into: a new one while under capacity, else the least
    // recently used one whose pixels are neither `busy_a` nor `busy_b` (frames on screen).
    // The slot is marked empty until store() is called.
    Entry &slot_to_fill(const uchar *busy_a, const uchar *busy_b);
    void store(Entry &slot, double index, double seconds);
    // The kept frame with this index, marked as just used; nullptr when not kept.
    const Entry *find(double index);

private:
    std::size_t budget_;
    std::size_t frame_bytes_ = 0;
    std::uint64_t clock_ = 0;
    std::vector<Entry> slots_;
};

} // namespace tvm
