#pragma once

#include "frame_cache.h"

#include <QString>
#include <QStringList>

#include <opencv2/core/mat.hpp>

#include <memory>

namespace cv {
class VideoCapture;
}

namespace tvm {

// The video being timed: owns the OpenCV capture (and the optional comparison capture shown
// beside it), the trim range, the speed and the play flag, and does the decoding work of every
// playback operation. Knows nothing of widgets; the timing controller owns one and draws the
// frames it gives. All positions are seconds on the file's time line.
class PlaybackEngine final
{
public:
    static const QStringList SPEEDS; // "0.25x" ... "5x", the speed box's items in order
    static constexpr double DEFAULT_FPS = 30.0;
    static constexpr int MIN_INTERVAL_MS = 5;

    // The factor of a speed text ("1.5x" -> 1.5); 1.0 when it does not parse.
    static double parse_speed(const QString &text);
    // The entry after `shown`, wrapping from "5x" to "0.25x"; "1x" for an unknown text.
    static QString next_speed(const QString &shown);
    // max(5, int(1000 / (fps x speed))) ms.
    static int interval_ms(double fps, double speed);
    // Frames grabbed without decoding before each decoded frame: max(0, int(speed) - 1).
    static int frames_to_skip(double speed);

    PlaybackEngine();
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine &) = delete;
    PlaybackEngine &operator=(const PlaybackEngine &) = delete;

    // Releases any open capture and opens `path`: fps (30 when the file reports 0), frame
    // count, the trim range 0 .. count / fps, paused. A file that cannot be opened still
    // leaves a capture that gives no frames. False in that case.
    bool open(const QString &path);
    void release();
    bool has_capture() const { return cap_ != nullptr; }

    double fps() const { return video_fps_ > 0 ? video_fps_ : DEFAULT_FPS; }
    double frame_count() const { return frame_count_; }
    double crop_start() const { return crop_start_; }
    double crop_end() const { return crop_end_; }
    void set_crop_start(double seconds) { crop_start_ = seconds; }
    void set_crop_end(double seconds) { crop_end_ = seconds; }
    // The case length crop_end - crop_start, never below 0.
    double case_length() const;

    bool is_playing() const { return is_playing_; }
    void set_playing(bool playing) { is_playing_ = playing; }
    double speed() const { return speed_; }
    void set_speed(double factor) { speed_ = factor; }
    int interval_ms() const { return interval_ms(fps(), speed_); }
    int displayed_frame_count() const { return displayed_frames_; }

    // The time of the frame last shown, in seconds (0 before the first frame). Kept here rather
    // than asked of the capture: after a seek or at the end of the file the capture's own
    // position is not the frame on screen.
    double position() const { return position_; }
    // Index of the next frame to be shown: the one after the frame on screen, whatever way
    // that frame was reached (0 before the first frame).
    double next_frame_index() const { return next_index_; }
    // The memory kept for recently decoded frames (stepping back); drops what is kept.
    void set_frame_cache_budget(std::size_t bytes) { kept_.set_budget(bytes); }

    // Shows the frame at `seconds`; playing or stepping goes on from it to the frame after it
    // (or before it). The comparison video is not moved. When no frame can be read, the
    // picture, the position and the next index stay as they were.
    bool seek_read(double seconds);
    // As seek_read, and the comparison video follows to the same time since its case start
    // (scrubbing with the slider).
    bool scrub_read(double seconds);
    // Shows the trim start on both videos (a reset of the case).
    bool read_case_start();

    enum class TickStatus { Idle, Frame, EndOfFile, PastCropEnd };
    struct Tick
    {
        TickStatus status = TickStatus::Idle;
        double position = 0.0; // for Frame and PastCropEnd
    };
    // One playback tick: skip frames by grabbing, decode one, read the position. Stops
    // playback (is_playing false) at the end of the file or past crop_end; the frame read
    // before the stop past crop_end is still in display_frame().
    Tick tick();

    // Frame stepping inside the trim range; pause first. True when a frame was read.
    bool step_forward();
    bool step_backward();

    // The frame to draw after the last successful read (joined with the comparison frame when
    // one was read with it): BGR, unscaled.
    const cv::Mat &display_frame() const { return display_; }

    // The comparison ("ghost") video; `case_start` is where its case begins.
    bool open_comparison(const QString &path, double case_start);
    void close_comparison();
    bool has_comparison() const { return comp_ != nullptr; }
    double comparison_case_start() const { return comp_case_start_; }

private:
    // Decodes the capture's next frame into `into` and shows it.
    bool read_main(FrameCache &into);
    // Decodes the capture's next frame into `into` without showing it; nullptr when the
    // capture gives none. Valid until the next decode.
    const FrameCache::Entry *decode_next(FrameCache &into);
    // A decoded frame still held by either cache.
    const FrameCache::Entry *find_decoded(double index);
    // Shows frame `index`: held, or reached by grabbing forward, or by a seek; a decoded frame
    // goes into `into`.
    bool show_index(double index, FrameCache &into);
    void show_cached(const FrameCache::Entry &entry);
    double capture_next() const;
    // Reads one comparison frame (after skipping `skip`) and joins it to frame_; false when
    // the comparison gives no frame.
    bool join_comparison(int skip);

    std::unique_ptr<cv::VideoCapture> cap_;
    std::unique_ptr<cv::VideoCapture> comp_;
    double comp_case_start_ = 0.0;
    double video_fps_ = 0.0; // 0 = unset
    double frame_count_ = 0.0;
    double crop_start_ = 0.0;
    double crop_end_ = 0.0;
    bool is_playing_ = false;
    double speed_ = 1.0;
    int displayed_frames_ = 0;
    double position_ = 0.0;
    double next_index_ = 0.0;
    // Playback and scrubbing decode into a few buffers that stay warm in the processor's
    // cache (cycling through the large cache at full speed costs a fifth of the throughput);
    // the frames to step back through are kept in the large one, filled when stepping.
    FrameCache recent_ {0};
    FrameCache kept_;
    cv::Mat frame_; // the main video's frame on screen (a frame cache slot)
    cv::Mat comp_frame_;
    cv::Mat display_; // frame_ itself, or the joined picture
};

// Joins `right` to the right of `left`, scaled to left's height (aspect kept).
cv::Mat join_side_by_side(const cv::Mat &left, const cv::Mat &right);

} // namespace tvm
