#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <set>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tvm {

// The video stream of one file, read with libavformat and decoded with libavcodec (frame
// threads). Gives frames in presentation order with their own time stamps, seeks to the
// keyframe before a time, and converts a frame to BGR for display. Decoding is exact unless
// fast mode is on, in which playback may skip the loop filter and non-reference frames. Owned
// by the playback engine; used on one thread at a time.
class VideoDecoder final
{
public:
    static constexpr std::int64_t NO_PTS = INT64_MIN;

    // One decoded frame: a reference to the decoder's picture and its time stamp.
    struct Frame
    {
        AVFrame *picture = nullptr; // owned by this Frame
        std::int64_t pts = NO_PTS; // in the stream's time base
        double seconds = 0.0; // on the file's time line (the stream's start is 0)
        double duration = 0.0; // seconds until the next frame, as the file says
        // The pts of the frame before this one in the file, when the decoder delivered both
        // in a row and nothing between them was skipped; NO_PTS when unknown.
        std::int64_t previous = NO_PTS;
        bool exact = true; // decoded without skipping any work

        Frame() = default;
        Frame(Frame &&other) noexcept;
        Frame &operator=(Frame &&other) noexcept;
        Frame(const Frame &) = delete;
        Frame &operator=(const Frame &) = delete;
        ~Frame();
        // Another reference to the same picture (no pixels copied), with the same details.
        Frame share() const;
        // Bytes of picture memory held.
        std::size_t bytes() const;
        // The picture's size (empty without a picture) and whether it is coded as fields.
        QSize size() const;
        bool interlaced() const;
    };

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Opens the first video stream of `path`; reads only the file's headers and first packets,
    // so long files open at once. False when the file has no decodable video.
    bool open(const QString &path);
    void close();
    bool is_open() const { return codec_ != nullptr; }

    // The average frame rate (the nominal one when the file has none); 0 when unknown.
    double fps() const { return fps_; }
    // The number of frames the file declares, else estimated from its duration; 0 if unknown.
    double frame_count() const { return frame_count_; }
    double seconds_of(std::int64_t pts) const;
    std::int64_t pts_of(double seconds) const;
    // Whether the stream is coded as fields (interlaced recordings).
    bool interlaced() const { return interlaced_; }

    // Moves to a keyframe at or before `pts` (or to the file's start); the next frames come
    // from there. False when the file cannot seek.
    bool seek(std::int64_t pts);
    // The next frame in presentation order; false at the end of the stream or on an error.
    bool next(Frame &out);
    // The pts of the last frame next() gave since the last seek; NO_PTS before the first.
    std::int64_t last_pts() const { return last_pts_; }
    // True once next() has drained the decoder at the end of the stream.
    bool at_end() const { return drained_; }

    // Fast mode for playback at normal speed or faster: the loop filter is skipped on
    // frames no other frame refers to and, with `drop`, those frames are not decoded at all.
    // Off: every frame is decoded exactly.
    void set_fast(bool fast, bool drop);
    // While on, frames no other frame refers to are not decoded (the rest are, exactly): for
    // the way from a keyframe to a frame far after it, whose frames are never shown. The
    // frames delivered meanwhile do not claim to know their neighbour before them.
    void set_skip_nonref(bool skip);
    // Whether a packet stamped after `pts`, or without a stamp, was sent while frames were
    // being left out and has not been delivered: a frame after `pts` may be missing.
    bool skipped_after(std::int64_t pts) const;
    // The number of threads the decoder runs (frames it may hold back).
    int threads() const;

    // The frame as a BGR picture at its own size; interlaced frames are blended line by
    // line for display (the file and its frames stay as they are).
    void to_bgr(const Frame &frame, cv::Mat &out);

private:
    bool send_next_packet();
    // Where the last frame of the file ends, from the packets in its last megabytes; 0 when
    // the file cannot tell.
    double end_seconds();

    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *sws_ = nullptr;
    int stream_ = -1;
    int tb_num_ = 1, tb_den_ = 1;
    std::int64_t start_pts_ = 0;
    double fps_ = 0.0;
    double frame_count_ = 0.0;
    bool interlaced_ = false;
    bool fast_ = false;
    bool drop_ = false;
    bool skip_ = false;
    bool flushing_ = false; // the end of the file was sent to the decoder
    bool drained_ = false;
    bool await_key_ = true; // after a seek, until the first keyframe
    std::int64_t last_pts_ = NO_PTS;
    bool last_exact_ = true;
    // Time stamps of packets sent while non-reference frames were being dropped: a frame
    // between two of these in time may never have been delivered.
    std::set<std::int64_t> dropped_window_;
    bool dropped_unknown_ = false; // a packet without time stamp was sent while dropping
};

} // namespace tvm
