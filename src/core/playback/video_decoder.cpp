/*
 * Turns one video file into a run of stamped pictures, and a picture into a BGR image. open()
 * picks the video stream, starts the codec and works out frame rate and count. next() then
 * alternates between taking a finished picture from the codec and feeding it another packet
 * through send_next_packet(), until the stream has been drained; after that only seek() or a new
 * open() gets frames again. The last stamp given out and the stamps of packets sent while skipping
 * are shared state: next() uses them to decide whether a frame can name the one before it, and
 * seek() clears them.
 */
#include "video_decoder.h"

#include "frame_scaler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <thread>

namespace tvm {

VideoDecoder::Frame::Frame(Frame &&other) noexcept
    : picture(other.picture)
    , pts(other.pts)
    , seconds(other.seconds)
    , duration(other.duration)
    , previous(other.previous)
    , exact(other.exact)
{
    // The picture has a single owner. Without this the source's destructor would free the picture
    // the new frame now holds.
    other.picture = nullptr;
}

VideoDecoder::Frame &VideoDecoder::Frame::operator=(Frame &&other) noexcept
{
    if (this != &other) {
        // The picture held so far is freed before the pointer is overwritten, or it would leak.
        // The self-check above is needed because this line would otherwise destroy the very
        // picture being moved.
        av_frame_free(&picture);
        picture = other.picture;
        other.picture = nullptr;
        pts = other.pts;
        seconds = other.seconds;
        duration = other.duration;
        previous = other.previous;
        exact = other.exact;
    }
    return *this;
}

VideoDecoder::Frame::~Frame()
{
    av_frame_free(&picture);
}

VideoDecoder::Frame VideoDecoder::Frame::share() const
{
    Frame copy;
    // Cloning takes a new reference to the same pixel buffers, so no pixels are copied and either
    // frame can be destroyed first. If the clone fails, the copy keeps its stamps but has no
    // picture, and bytes() gives 0 for it.
    copy.picture = picture ? av_frame_clone(picture) : nullptr;
    copy.pts = pts;
    copy.seconds = seconds;
    copy.duration = duration;
    copy.previous = previous;
    copy.exact = exact;
    return copy;
}

std::size_t VideoDecoder::Frame::bytes() const
{
    if (!picture)
        return 0;
    // Counts the pixels packed without row padding: a 1920 x 1080 picture in 8-bit 4:2:0 gives
    // 1920 x 1080 x 1.5 = 3110400 bytes. An error code from the library becomes 0.
    const int size = av_image_get_buffer_size(AVPixelFormat(picture->format), picture->width,
                                              picture->height, 1);
    return size > 0 ? std::size_t(size) : 0;
}

QSize VideoDecoder::Frame::size() const
{
    return picture ? QSize(picture->width, picture->height) : QSize();
}

bool VideoDecoder::Frame::interlaced() const
{
    return picture && picture->interlaced_frame;
}

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder()
{
    close();
}

// Works from any half-open state, since the free functions accept null; open() relies on this when
// it fails midway. They also null the pointer they are given, except sws_freeContext, which takes
// it by value, so sws_ is reset by hand.
void VideoDecoder::close()
{
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    av_packet_free(&packet_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    stream_ = -1;
    fps_ = 0.0;
    frame_count_ = 0.0;
    interlaced_ = false;
    fast_ = drop_ = skip_ = false;
    flushing_ = drained_ = false;
    last_pts_ = NO_PTS;
    dropped_window_.clear();
    dropped_unknown_ = false;
}

bool VideoDecoder::open(const QString &path)
{
    close();
    av_log_set_level(AV_LOG_ERROR);
    const QByteArray name = path.toUtf8();
    if (avformat_open_input(&format_, name.constData(), nullptr, nullptr) < 0) {
        format_ = nullptr;
        return false;
    }
    if (avformat_find_stream_info(format_, nullptr) < 0) {
        close();
        return false;
    }
    packet_ = av_packet_alloc();
    const AVCodec *decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ < 0 || !decoder) {
        close();
        return false;
    }
    AVStream *st = format_->streams[stream_];
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != stream_)
            format_->streams[i]->discard = AVDISCARD_ALL; // the demuxer skips sound and data
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0) {
        close();
        return false;
    }
    // Frame threads keep every core busy on long-GOP H.264/HEVC; slice threads help the rest.
    codec_->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1U, 16U));
    // Zero is a legal answer from hardware_concurrency when the count is unknown; the clamp turns
    // it into one thread and caps large machines at 16.
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    codec_->pkt_timebase = st->time_base;
    if (avcodec_open2(codec_, decoder, nullptr) < 0) {
        close();
        return false;
    }
    tb_num_ = st->time_base.num;
    tb_den_ = st->time_base.den;
    // Stamps need not begin at 0, so this offset is taken off in seconds_of() and added back in
    // pts_of(), and the first frame lies at about 0 s.
    start_pts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;

    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = st->r_frame_rate;
    fps_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    double seconds = 0.0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        seconds = double(st->duration) * tb_num_ / tb_den_;
    else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        seconds = double(format_->duration) / AV_TIME_BASE;
    if (st->nb_frames > 0) {
        frame_count_ = double(st->nb_frames);
    } else {
        // Program and transport streams declare no count, and their estimated duration can be
        // far off: the time stamps at the end of the file tell where its last frame ends.
        const double end = end_seconds();
        if (end > 0)
            seconds = end;
        // Rounds to the nearest whole frame: 10.01 s at 25 fps is 250.25, giving 250. With no
        // known rate the count is 0.
        frame_count_ = std::floor(seconds * fps_ + 0.5);
    }
    // This is what the container declares for the whole stream. to_bgr() goes by the flag on each
    // picture instead, as the two can differ.
    const AVFieldOrder order = st->codecpar->field_order;
    interlaced_ = order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB
        || order == AV_FIELD_BT;
    return true;
}

// Gives the end of the last video packet found in the file's final 4 MiB, or 0 when the file
// cannot be searched by byte or no stamp turns up; open() then keeps the declared duration. It
// reads through packet_, so that must be allocated first.
double VideoDecoder::end_seconds()
{
    const std::int64_t size = format_->pb ? avio_size(format_->pb) : -1;
    if (size <= 0 || (format_->iformat->flags & AVFMT_NO_BYTE_SEEK))
        return 0.0;
    constexpr std::int64_t TAIL_BYTES = std::int64_t(4) << 20;
    // A 10 MiB file is read from 6 MiB on; one shorter than 4 MiB is read from its start.
    if (av_seek_frame(format_, -1, std::max<std::int64_t>(0, size - TAIL_BYTES), AVSEEK_FLAG_BYTE)
        < 0)
        return 0.0;
    std::int64_t end = NO_PTS;
    const double nominal = fps_ > 0 ? 1.0 / fps_ : 0.0;
    const std::int64_t nominal_ticks = std::int64_t(std::llround(nominal * tb_den_ / tb_num_));
    while (av_read_frame(format_, packet_) >= 0) {
        if (packet_->stream_index == stream_ && packet_->pts != AV_NOPTS_VALUE)
            end = std::max(
                end, packet_->pts + (packet_->duration > 0 ? packet_->duration : nominal_ticks));
        av_packet_unref(packet_);
    }
    // The reading position is put back to the start, so that the first next() after open() begins
    // there. The codec has been sent nothing yet and needs no flush.
    avformat_seek_file(format_, stream_, INT64_MIN, start_pts_, start_pts_, 0);
    return end == NO_PTS ? 0.0 : seconds_of(end);
}

double VideoDecoder::seconds_of(std::int64_t pts) const
{
    // With a start of 126000 and a time base of 1/90000, stamp 129600 gives 3600 / 90000 = 0.04 s.
    return double(pts - start_pts_) * tb_num_ / tb_den_;
}

std::int64_t VideoDecoder::pts_of(double seconds) const
{
    // Rounded to the nearest tick: a time computed from a frame's own stamp maps back to it.
    return start_pts_ + std::int64_t(std::llround(seconds * tb_den_ / tb_num_));
}

bool VideoDecoder::seek(std::int64_t pts)
{
    if (!is_open())
        return false;
    // Forgetting the last stamp keeps the first frame after the jump from naming a frame of the
    // old position as its neighbour.
    last_pts_ = NO_PTS;
    flushing_ = drained_ = false;
    dropped_window_.clear();
    dropped_unknown_ = false;
    await_key_ = true;
    // To the very start by position where the format allows it: a search by decoding time in
    // a program stream can land past the first keyframe.
    const bool by_byte = !(format_->iformat->flags & AVFMT_NO_BYTE_SEEK);
    int r = -1;
    if (pts <= start_pts_ && by_byte)
        r = av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE);
    // Backward lands on a keyframe at or before the target, so the frames that next() gives first
    // are usually earlier than `pts`; the caller decodes on to the one it wants.
    if (r < 0)
        r = av_seek_frame(format_, stream_, std::max(pts, start_pts_), AVSEEK_FLAG_BACKWARD);
    // Drops pictures still buffered from the old position and ends the codec's draining state,
    // without which it would accept no packets after the end of the file.
    avcodec_flush_buffers(codec_);
    if (r < 0) {
        // Some files only seek by byte; the start of the file always works.
        if (avformat_seek_file(format_, stream_, INT64_MIN, start_pts_, start_pts_, 0) < 0)
            return false;
        avcodec_flush_buffers(codec_);
    }
    return true;
}

void VideoDecoder::set_fast(bool fast, bool drop)
{
    fast_ = fast;
    drop_ = fast && drop;
    if (!codec_)
        return;
    codec_->skip_loop_filter = fast_ ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    // Two independent requests share this one codec setting, so both setters compute it from drop_
    // and skip_ together. Turning one off leaves the skipping in force while the other still asks
    // for it.
    codec_->skip_frame = drop_ || skip_ ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

void VideoDecoder::set_skip_nonref(bool skip)
{
    skip_ = skip;
    if (codec_)
        codec_->skip_frame = drop_ || skip_ ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

bool VideoDecoder::skipped_after(std::int64_t pts) const
{
    // The window holds packets sent while skipping whose stamps no returned frame has reached yet,
    // so a later entry means a frame after `pts` may have been left out. A skipped packet without
    // a stamp could lie anywhere, so the answer is then true until the next seek.
    return dropped_unknown_ || dropped_window_.upper_bound(pts) != dropped_window_.end();
}

int VideoDecoder::threads() const
{
    return codec_ ? std::max(1, codec_->thread_count) : 1;
}

bool VideoDecoder::send_next_packet()
{
    while (true) {
        const int r = av_read_frame(format_, packet_);
        if (r < 0) {
            // Any read failure counts as the end. The null packet makes the codec hand out the
            // pictures it still holds, and flushing_ stops next() from asking for more packets.
            flushing_ = true;
            avcodec_send_packet(codec_, nullptr);
            return true;
        }
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_);
            continue;
        }
        // The codec does not report which packets it leaves out, so every one sent while skipping
        // is noted, before sending; next() sorts out which of them matter.
        if (drop_ || skip_) {
            if (packet_->pts == AV_NOPTS_VALUE)
                dropped_unknown_ = true;
            else
                dropped_window_.insert(packet_->pts);
        }
        const int s = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        // A damaged packet is passed over, as players do; the frames after it still come.
        if (s < 0 && s != AVERROR(EAGAIN))
            continue;
        return true;
    }
}

bool VideoDecoder::next(Frame &out)
{
    if (!is_open() || drained_)
        return false;
    AVFrame *picture = av_frame_alloc();
    while (true) {
        const int r = avcodec_receive_frame(codec_, picture);
        if (r == 0) {
            // After a seek, pictures before the first keyframe lack their references.
            if (await_key_ && !picture->key_frame) {
                av_frame_unref(picture);
                continue;
            }
            await_key_ = false;
            break;
        }
        // The codec wants more input, so one packet is fed and the loop asks again. Several
        // packets may go in before the first picture comes out, because of reordering and frame
        // threads.
        if (r == AVERROR(EAGAIN) && !flushing_) {
            send_next_packet();
            continue;
        }
        // The end of the stream (or a broken decoder): nothing more comes until a seek.
        drained_ = true;
        av_frame_free(&picture);
        return false;
    }
    const double nominal = fps_ > 0 ? 1.0 / fps_ : 0.0;
    std::int64_t pts = picture->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) // a frame without stamp follows the one before it
        pts = last_pts_ != NO_PTS
            ? last_pts_ + std::max<std::int64_t>(1, std::llround(nominal * tb_den_ / tb_num_))
            : start_pts_;
    std::int64_t previous = last_pts_;
    if (previous != NO_PTS) {
        if (pts <= previous)
            previous = NO_PTS; // out of order: do not claim to know the neighbour
        else if (dropped_unknown_)
            previous = NO_PTS;
        else {
            // Say the last frame was 10 and this one is 13, with 11, 12 and 13 noted: 11 lies
            // between them, so the link is withheld. With only 13 noted, the frame's own stamp
            // does not count and the link to 10 stands.
            const auto it = dropped_window_.upper_bound(previous);
            if (it != dropped_window_.end() && *it < pts)
                previous = NO_PTS; // a dropped frame may lie between the two
        }
    }
    // Entries up to this frame are settled. Later ones stay, since packets are sent ahead of the
    // pictures that come out.
    dropped_window_.erase(dropped_window_.begin(), dropped_window_.upper_bound(pts));
    out = Frame();
    // Ownership of the picture passes to `out` here; on the failure path above it is freed and
    // `out` is left untouched.
    out.picture = picture;
    out.pts = pts;
    out.previous = previous;
    out.seconds = seconds_of(pts);
    out.duration
        = picture->pkt_duration > 0 ? double(picture->pkt_duration) * tb_num_ / tb_den_ : nominal;
    out.exact = !fast_;
    last_pts_ = pts;
    return true;
}

void VideoDecoder::to_bgr(const Frame &frame, cv::Mat &out)
{
    const AVFrame *f = frame.picture;
    if (!f || f->width <= 0 || f->height <= 0) {
        out.release();
        return;
    }
    // The context is reused while size and pixel format stay the same, and rebuilt when either
    // changes.
    sws_ = sws_getCachedContext(sws_, f->width, f->height, AVPixelFormat(f->format), f->width,
                                f->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (!sws_) {
        out.release();
        return;
    }
    set_colour_details(sws_, f);
    // An `out` that already has this size and type keeps its buffer, so another Mat sharing it
    // sees its pixels overwritten.
    out.create(f->height, f->width, CV_8UC3);
    std::uint8_t *dst[4] = {out.data, nullptr, nullptr, nullptr};
    int dst_stride[4] = {int(out.step[0]), 0, 0, 0};
    sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, dst_stride);
    if (f->interlaced_frame) {
        // The two fields were taken 1/50 or 1/60 s apart: blending each line with its
        // neighbours hides the combing that moving instruments would otherwise show.
        const cv::Mat kx = (cv::Mat_<float>(1, 1) << 1.0F);
        // The weights add up to 1, so brightness is kept: lines alternating 0, 100, 0, 100 all
        // become 50 away from the edges. The 1 x 1 horizontal kernel leaves each row's sharpness
        // as it is.
        const cv::Mat ky = (cv::Mat_<float>(3, 1) << 0.25F, 0.5F, 0.25F);
        cv::sepFilter2D(out, out, -1, kx, ky, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    }
}

} // namespace tvm
