/*
 * Collects scaled copies of a step's frames with their times and hands out evenly spread
 * keyframes. push() scales outside the lock, then appends to two parallel vectors that must stay
 * equal in length and order. When the limit is passed it thins both together, so memory stays
 * bounded however long the step lasts.
 */
#include "step_frame_buffer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tvm {

StepFrameBuffer::StepFrameBuffer(int max_frames, cv::Size target_size)
    : max_frames_(std::max(1, max_frames))
    , target_size_(target_size)
{ }

void StepFrameBuffer::push(const cv::Mat &frame, double time)
{
    if (!enabled_.load() || frame.empty())
        return;

    // Scale outside the lock: it is the slow part and touches nothing shared. The result is
    // a new image, so the caller's frame may be reused at once.
    cv::Mat bgr;
    switch (frame.channels()) {
    case 1:
        cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
        break;
    case 4:
        cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
        break;
    default:
        bgr = frame;
        break;
    }
    cv::Mat small;
    cv::resize(bgr, small, target_size_, 0, 0, cv::INTER_AREA);
    // Guards against a result that still shares pixels with the caller's frame.
    if (small.data == frame.data)
        small = small.clone();

    const std::lock_guard lock(mutex_);
    buffer_.push_back(std::move(small));
    timestamps_.push_back(time);
    if (int(buffer_.size()) > max_frames_) {
        // Keep the 1st, 3rd, 5th ... frame: half the density, still the whole step.
        std::size_t kept = 0;
        // With a limit of 4, the fifth push leaves indexes 0, 2 and 4, moved to 0, 1 and 2. The
        // target never runs ahead of the source, so compacting in place loses nothing.
        for (std::size_t i = 0; i < buffer_.size(); i += 2, ++kept) {
            buffer_[kept] = std::move(buffer_[i]);
            timestamps_[kept] = timestamps_[i];
        }
        buffer_.resize(kept);
        timestamps_.resize(kept);
    }
}

std::vector<int> StepFrameBuffer::keyframe_positions(int count, int n)
{
    // At least 2, because the spacing below divides by n - 1.
    n = std::max(2, n);
    std::vector<int> positions;
    if (count <= 0)
        return positions;
    if (count <= n) {
        for (int i = 0; i < count; ++i)
            positions.push_back(i);
        return positions;
    }
    // For 10 frames and n = 5 this gives 0, 2, 4, 6 and 9. The product is taken in 64 bits so that
    // it cannot overflow an int.
    for (int i = 0; i < n; ++i)
        positions.push_back(int((long long)i * (count - 1) / (n - 1)));
    return positions;
}

Keyframes StepFrameBuffer::snapshot_keyframes(int n) const
{
    const std::lock_guard lock(mutex_);
    Keyframes out;
    for (const int pos : keyframe_positions(int(buffer_.size()), n)) {
        out.frames.push_back(buffer_[std::size_t(pos)].clone());
        out.times.push_back(timestamps_[std::size_t(pos)]);
    }
    return out;
}

void StepFrameBuffer::clear()
{
    const std::lock_guard lock(mutex_);
    buffer_.clear();
    timestamps_.clear();
}

int StepFrameBuffer::frame_count() const
{
    const std::lock_guard lock(mutex_);
    return int(buffer_.size());
}

} // namespace tvm
