#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace tvm {

// Keyframes taken from the step frame buffer: the frames and their video positions
// (seconds), oldest first.
struct Keyframes
{
    std::vector<cv::Mat> frames;
    std::vector<double> times;
};

// Small copies of the frames shown while one step is being timed, so that the AI coach can
// send a few evenly spaced keyframes of the step. Owned by the main window for its whole
// life; created disabled. The lock lets a frame-reading thread push while the GUI thread
// takes keyframes.
class StepFrameBuffer final
{
public:
    static constexpr int DEFAULT_MAX_FRAMES = 300;
    static constexpr int TARGET_WIDTH = 256;
    static constexpr int TARGET_HEIGHT = 192;
    static constexpr int DEFAULT_KEYFRAMES = 5;

    explicit StepFrameBuffer(int max_frames = DEFAULT_MAX_FRAMES,
                             cv::Size target_size = {TARGET_WIDTH, TARGET_HEIGHT});

    // Adds a scaled copy of `frame` (8-bit, blue-green-red) taken at `time` seconds; ignored
    // while disabled. Past `max_frames` the buffer keeps every other frame, so it always
    // spans the whole step.
    void push(const cv::Mat &frame, double time);

    // Up to `n` (at least 2) frames spread over the step, the first and the last included;
    // copies, so the buffer may change afterwards.
    Keyframes snapshot_keyframes(int n = DEFAULT_KEYFRAMES) const;

    void clear();
    int frame_count() const;

    bool enabled() const { return enabled_.load(); }
    void set_enabled(bool on) { enabled_.store(on); }

    int max_frames() const { return max_frames_; }
    cv::Size target_size() const { return target_size_; }

    // Positions taken by snapshot_keyframes for `count` frames held and `n` wanted.
    static std::vector<int> keyframe_positions(int count, int n);

private:
    const int max_frames_;
    const cv::Size target_size_;
    std::atomic<bool> enabled_ {false};

    mutable std::mutex mutex_; // guards buffer_ and timestamps_
    std::vector<cv::Mat> buffer_;
    std::vector<double> timestamps_;
};

} // namespace tvm
