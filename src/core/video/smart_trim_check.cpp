// The check of a smart trim's result: the frames and times it must hold, read back from the
// file, and a strict decode across the joints where re-encoded and copied pieces meet.
#include "smart_trim_internal.h"

#include <cstdlib>

namespace tvm::trim {

namespace {

// Decodes one run of packets strictly and counts the frames that come out. check_result makes a
// fresh one for each range, so a range must begin at a packet that needs nothing before it; no
// earlier picture is there to hide a bad reference.
class JointDecoder
{
public:
    explicit JointDecoder(const AVCodecParameters *par)
    {
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        dec_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!dec_ || avcodec_parameters_to_context(dec_.get(), par) < 0)
            throw Declined {QStringLiteral("the result cannot be decoded")};
        // Any irregularity fails the check rather than being concealed.
        dec_->err_recognition |= AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
        dec_->thread_count = 0;
        if (avcodec_open2(dec_.get(), codec, nullptr) < 0)
            throw Declined {QStringLiteral("the result cannot be decoded")};
    }

    // A null packet marks the end and makes the decoder give up the frames it still holds. EAGAIN
    // means output must be taken first, so the same packet is sent again after a drain.
    void feed(const AVPacket *packet, const std::function<void()> &poll)
    {
        for (;;) {
            const int sent = avcodec_send_packet(dec_.get(), packet);
            if (sent == AVERROR(EAGAIN)) {
                drain(poll);
                continue;
            }
            // Flushing a decoder that is already at its end is the one failure let through.
            if (sent < 0 && !(sent == AVERROR_EOF && !packet))
                throw Declined {QStringLiteral("the result has a decode error at a joint")};
            break;
        }
        drain(poll);
    }

    std::size_t frames() const { return frames_; }

private:
    void drain(const std::function<void()> &poll)
    {
        for (;;) {
            const int got = avcodec_receive_frame(dec_.get(), frame_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            // A frame can be returned with success and still be marked as damaged, so the flags
            // count as well as the code.
            if (got < 0 || frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT))
                throw Declined {QStringLiteral("the result has a decode error at a joint")};
            ++frames_;
            av_frame_unref(frame_.get());
            poll();
        }
    }

    CodecPtr dec_;
    FramePtr frame_ {av_frame_alloc()};
    std::size_t frames_ = 0;
};

} // namespace

void check_result(const QString &path, const Expected &expected, const std::function<void()> &poll)
{
    InputPtr input = open_input(path);
    if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_id != AV_CODEC_ID_H264)
        throw Declined {QStringLiteral("the result does not hold one H.264 stream")};
    const AVStream *st = input->streams[0];
    const AVRational tb = st->time_base;

    auto ranges = expected.decode_ranges;
    // Ranges are half open and must ascend without overlap, since one decoder at a time walks them
    // with one index: {0, 50} feeds packets 0 to 49.
    if (ranges.empty())
        ranges.push_back({0, expected.pts.size()});
    PacketReader reader(input.get(), 0);
    std::unique_ptr<JointDecoder> decoder;
    std::size_t range = 0;
    std::size_t index = 0;
    while (AVPacket *p = reader.next()) {
        // The bound is tested first, so a surplus packet is refused before it could index past the
        // list. Times are brought to the expected time base because the file may use another.
        if (index >= expected.pts.size()
            || av_rescale_q(p->pts, tb, expected.time_base) != expected.pts[index])
            throw Declined {
                QStringLiteral("the result's frames or times differ from the source's")};
        if (range < ranges.size() && index == ranges[range].first)
            decoder = std::make_unique<JointDecoder>(st->codecpar);
        if (decoder) {
            decoder->feed(p, poll);
            // While a decoder exists, range is a valid index: it moves on only where the decoder
            // is dropped.
            if (index + 1 == ranges[range].second) {
                decoder->feed(nullptr, poll);
                if (decoder->frames() != ranges[range].second - ranges[range].first)
                    throw Declined {QStringLiteral("the result lacks frames at a joint")};
                decoder.reset();
                ++range;
            }
        }
        ++index;
    }
    // Catches a file that ends early, and a range that was never reached or completed.
    if (index != expected.pts.size() || range != ranges.size())
        throw Declined {QStringLiteral("the result does not hold the expected frame count")};

    // Duration and start as players see them, within a millisecond or one tick.
    const std::int64_t duration_us
        = av_rescale_q(expected.duration, expected.time_base, AV_TIME_BASE_Q);
    // One tick of 1/25 is 40000 microseconds and wins over 1000; one tick of 1/90000 is 11, so
    // 1000 applies.
    const std::int64_t tolerance
        = std::max<std::int64_t>(1000, av_rescale_q(1, expected.time_base, AV_TIME_BASE_Q));
    if (input->duration == AV_NOPTS_VALUE || std::llabs(input->duration - duration_us) > tolerance)
        throw Declined {QStringLiteral("the result's duration is wrong")};
    if (input->start_time == AV_NOPTS_VALUE || std::llabs(input->start_time) > tolerance)
        throw Declined {QStringLiteral("the result does not start at 0")};
}

} // namespace tvm::trim
