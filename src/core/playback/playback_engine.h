#pragma once

#include "decoded_frame_store.h"
#include "frame_prefetcher.h"
#include "frame_scaler.h"
#include "video_decoder.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace cv {
class VideoCapture;
}

namespace tvm {

// The video being timed: owns its decoder (libavcodec) and the frames it keeps, the optional
// comparison capture (OpenCV) shown beside it, the trim range, the speed and the play flag,
// and does the decoding work of every playback operation. Knows nothing of widgets; the timing
// controller owns one and draws the frames it gives. All positions are seconds on the file's
// time line, each frame's own time stamp (variable frame rates included).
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

    // Releases any open video and opens `path`: fps (30 when the file reports 0), frame
    // count, the trim range 0 .. count / fps, paused. A file that cannot be opened still
    // leaves a capture that gives no frames. False in that case.
    bool open(const QString &path);
    void release();
    bool has_capture() const { return has_capture_; }

    double fps() const { return video_fps_ > 0 ? video_fps_ : DEFAULT_FPS; }
    double frame_count() const { return frame_count_; }
    double crop_start() const { return crop_start_; }
    double crop_end() const { return crop_end_; }
    void set_crop_start(double seconds) { crop_start_ = seconds; }
    void set_crop_end(double seconds) { crop_end_ = seconds; }
    // The case length crop_end - crop_start, never below 0.
    double case_length() const;

    bool is_playing() const { return is_playing_; }
    // Pausing ends any decoding shortcuts: steps and seeks decode exactly. While decoding is
    // behind the clock (or without a clock), the store keeps only a few frames; once paused,
    // the frames before the one on screen are then decoded again in the background, as after
    // a seek.
    void set_playing(bool playing);
    double speed() const { return speed_; }
    void set_speed(double factor);
    int interval_ms() const { return interval_ms(fps(), speed_); }
    int displayed_frame_count() const { return displayed_frames_; }

    // The time of the frame last shown, in seconds (0 before the first frame). Kept here rather
    // than asked of the capture: after a seek or at the end of the file the capture's own
    // position is not the frame on screen.
    double position() const { return position_; }
    // Index of the next frame to be shown at the nominal frame rate: the one after the frame
    // on screen, whatever way that frame was reached (0 before the first frame).
    double next_frame_index() const { return next_index_; }
    // The memory kept for decoded frames (stepping back); drops what is kept. After a seek or
    // a pause the frames before the one on screen are decoded in the background, as many as
    // three quarters of this holds.
    void set_frame_cache_budget(std::size_t bytes) { store_.set_budget(bytes); }
    std::size_t frame_cache_bytes() const { return store_.bytes(); }

    // Seconds since playback started, read at every tick while playing at 1x or faster: the
    // frame shown is then the one due at that time, frames the clock has passed are skipped
    // and decoding takes shortcuts. Without a clock (the default) every tick advances by
    // frames, as below.
    using Clock = std::function<double()>;
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    // A clock that reads the steady system clock.
    static Clock steady_clock();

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
    // One playback tick: skip max(0, int(speed) - 1) frames without converting them, show the
    // next. With a clock at 1x or faster, show instead the frame due at the clock's time.
    // Stops playback (is_playing false) at the end of the file or past crop_end; the frame
    // read before the stop past crop_end is still in display_frame().
    Tick tick();
    // Shows the frame on screen decoded exactly, when playback took shortcuts for it (after
    // a pause). True when the picture changed.
    bool refresh_exact();

    // Frame stepping inside the trim range; pause first. True when a frame was read.
    bool step_forward();
    bool step_backward();

    // The frame to draw after the last successful read (joined with the comparison frame when
    // one was read with it): BGR, unscaled. Converted when first asked for: playback draws
    // through display_image and never needs the full-size picture.
    const cv::Mat &display_frame();
    // The same picture for a label of `label_size`, as frame_to_image gives it; a progressive
    // frame shown alone is scaled and converted from the decoder's picture directly. While
    // playing, the frame after it is decoded meanwhile, on this thread, as the picture is made
    // on another.
    QImage display_image(QSize label_size);

    // The comparison ("ghost") video; `case_start` is where its case begins.
    bool open_comparison(const QString &path, double case_start);
    void close_comparison();
    bool has_comparison() const { return comp_ != nullptr; }
    double comparison_case_start() const { return comp_case_start_; }

private:
    using Frame = VideoDecoder::Frame;
    static constexpr std::int64_t NO_PTS = VideoDecoder::NO_PTS;

    // Decodes the decoder's next frame into the store; nullptr at the end of the file.
    const Frame *decode_next();
    // Seeks so that the first frame decoded is at or before `pts` (or the file's first
    // frame); gives that frame.
    const Frame *seek_before(std::int64_t pts);
    // Makes the frame with stamp `pts` the decoder's last one, so that decode_next() gives
    // the frame after it.
    bool decode_through(std::int64_t pts);
    // The frame after / before the frame with stamp `pts` (NO_PTS: before the first frame).
    const Frame *successor(std::int64_t pts);
    const Frame *predecessor(std::int64_t pts);
    // The frame on screen at `seconds`: the last one stamped at or before it (1 ms of slack
    // for times rounded to milliseconds); nullptr past the end of the last frame.
    const Frame *frame_at(double seconds);
    bool show_at(double seconds);
    void show(const Frame &frame);
    // Converts the frame on screen into frame_ / display_ if not done yet.
    void materialize();
    // Decodes on from the frame just decoded (`from`) up to the last frame stamped at or
    // before `target`, leaving out the frames no other frame refers to while far before it.
    // Gives that frame's stamp and the frame after it (nullptr at the end); NO_PTS on failure.
    // `skip` false decodes every frame. With skipping, a frame may lack its link to the frame
    // before it (the caller checks what it needs and decodes again exactly if it must).
    std::int64_t decode_until(std::int64_t from, std::int64_t target, bool skip,
                              const Frame **after);
    // The frame due at the clock's time, reached by skipping; nullptr at the end.
    const Frame *paced_next();
    // Moves the frames the background decode gave into the store.
    void collect();
    // Has the frames before the one on screen decoded in the background, unless they are kept
    // (linked back from it) or under way already.
    void prefetch_before();
    // Decodes the frame after the one on screen into the store, when the decoder stands just
    // after it and the frame is not kept yet; the next tick then finds it.
    void decode_ahead();
    // Half a nominal frame: the slack of the trim range's ends.
    double half_frame() const { return 0.5 / fps(); }
    void set_fast(bool fast, bool drop);
    // The store's cap for the way playback decodes now (see set_playing).
    void update_cap();
    // Reads one comparison frame (after skipping `skip`) and joins it to frame_; false when
    // the comparison gives no frame.
    bool join_comparison(int skip);

    VideoDecoder video_;
    DecodedFrameStore store_;
    FramePrefetcher prefetch_;
    bool has_capture_ = false;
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
    std::int64_t shown_pts_ = NO_PTS; // the main video's frame on screen
    bool shown_exact_ = true;
    bool converted_ = true; // frame_ / display_ hold the frame on screen
    bool joined_ = false; // the comparison frame goes beside it
    bool fast_ = false;
    bool drop_ = false;
    Clock clock_;
    bool paced_ = false; // a clock run is going on
    double pace_origin_clock_ = 0.0; // clock reading and position where it started
    double pace_origin_position_ = 0.0;
    // The converted picture on screen; two buffers, so that a frame handed out stays intact
    // while the next one is converted.
    cv::Mat buffers_[2];
    cv::Mat frame_; // the main video's frame on screen
    cv::Mat comp_frame_;
    cv::Mat display_; // frame_ itself, or the joined picture
    // The label's picture is made on a thread of its own; display_image waits for it, so the
    // scaler serves one picture at a time. Declared last: the pool ends first, waiting for a
    // picture under way.
    FrameScaler scaler_;
    QThreadPool picture_thread_;
};

// Joins `right` to the right of `left`, scaled to left's height (aspect kept).
cv::Mat join_side_by_side(const cv::Mat &left, const cv::Mat &right);

} // namespace tvm
