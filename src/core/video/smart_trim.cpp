/*
 * Cuts a time range out of an H.264 video by copying whole groups of pictures and re-encoding only
 * the frames before and after them, then checks the written MP4. smart_trim() drives the steps:
 * scan the packets and plan the cut, encode the tail and the head into memory, work out the times
 * of all packets together, write head, copies and tail in that order, and compare the file with
 * what was expected. One PacketReader rereads what the scan recorded, and a packet that differs
 * ends the attempt. The helpers give up by throwing Declined with a reason, or Cancelled, and
 * smart_trim() turns these into the outcome.
 */
#include "smart_trim.h"

#include "smart_trim_internal.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>

namespace tvm {

using namespace trim;

namespace {

// The encoder of the re-encoded pieces. The pieces are short, so quality wins over size:
// a low constant rate factor keeps them visually the same as the copied frames beside them.
constexpr const char *PIECE_ENCODER = "libx264";
constexpr const char *PIECE_PRESET = "veryfast";
constexpr const char *PIECE_CRF = "14";

// Relative cost of the kinds of work, for the progress share.
constexpr double COST_CODED_FRAME = 1.0; // decoded and maybe encoded
// With 50 coded frames, 1000 copied packets and 100 checked frames the total is 50 + 20 + 30 = 100
// units, so coding fills half of the bar.
constexpr double COST_COPIED_PACKET = 0.02;
constexpr double COST_CHECKED_FRAME = 0.3;

// Freeing the context does not close its file, so that is done first. A context whose file was
// never opened has a null pb and is only freed.
struct OutputCloser
{
    void operator()(AVFormatContext *c) const
    {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

// Counts the work done and doubles as the cancellation point: the frame and packet loops call
// add(), which throws once the caller has cancelled. The total is at least 1, so the share never
// divides by zero. The hooks are held by reference and must outlive this object.
class Progress
{
public:
    Progress(const SmartTrimHooks &hooks, double total)
        : hooks_(hooks)
        , total_(std::max(total, 1.0))
    { }

    void add(double units)
    {
        if (hooks_.cancelled && hooks_.cancelled())
            throw Cancelled {};
        done_ += units;
        const double share = std::min(1.0, done_ / total_);
        // About two hundred reports over the whole job are plenty for a progress bar.
        if (hooks_.progress && share - reported_ >= 0.005) {
            reported_ = share;
            hooks_.progress(share);
        }
    }

private:
    const SmartTrimHooks &hooks_;
    double total_;
    double done_ = 0.0;
    double reported_ = 0.0;
};

int video_stream(AVFormatContext *input)
{
    int found = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        // Cover art is stored as a video stream of its own and is passed over, so a video with a
        // cover still counts as having one stream.
        const AVStream *st = input->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO
            || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (found >= 0)
            throw Declined {QStringLiteral("it has several video streams")};
        found = int(i);
    }
    if (found < 0)
        throw Declined {QStringLiteral("it has no video stream")};
    return found;
}

// Null means that the encoder has no matching profile name. check_source() refuses such a source,
// which lets open_encoder() use the result without a test.
const char *profile_name(int profile)
{
    switch (profile) {
    case FF_PROFILE_H264_BASELINE:
    case FF_PROFILE_H264_CONSTRAINED_BASELINE:
        return "baseline";
    case FF_PROFILE_H264_MAIN:
        return "main";
    case FF_PROFILE_H264_HIGH:
        return "high";
    default:
        return nullptr;
    }
}

// Refuses sources whose re-encoded frames could not sit beside copied ones in a single track,
// before any packet is scanned.
void check_source(const AVStream *st)
{
    const AVCodecParameters *par = st->codecpar;
    if (par->codec_id != AV_CODEC_ID_H264) {
        throw Declined {QStringLiteral("it is %1, not H.264")
                            .arg(QString::fromUtf8(avcodec_get_name(par->codec_id)))};
    }
    const auto format = AVPixelFormat(par->format);
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P)
        throw Declined {QStringLiteral("its pixel format is not 8-bit 4:2:0")};
    if (!profile_name(par->profile))
        throw Declined {QStringLiteral("its H.264 profile cannot be matched")};
    // An unknown field order passes here; reencode() still refuses when a decoded frame turns out
    // to be interlaced.
    if (par->field_order != AV_FIELD_PROGRESSIVE && par->field_order != AV_FIELD_UNKNOWN)
        throw Declined {QStringLiteral("it is interlaced")};
    if (par->width <= 0 || par->height <= 0)
        throw Declined {QStringLiteral("its picture size is unknown")};
    // The full re-encode turns a rotated picture upright; a copy would keep it on its side.
    if (const auto *matrix = reinterpret_cast<const std::int32_t *>(
            av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        // A matrix without a usable rotation gives NaN, which does not count as rotated. Angles
        // that round to 0 pass, while 90 or -90 is refused.
        const double angle = av_display_rotation_get(matrix);
        if (std::isfinite(angle) && std::lround(angle) % 360 != 0)
            throw Declined {QStringLiteral("it is shown rotated")};
    }
}

// An id that none of the source's parameter sets uses, for the pieces' own sets.
int free_set_id(const h264::ParameterSets &sets)
{
    // Slices find their parameter sets by id, so a reused id would mix up copied and re-encoded
    // frames. One id serves the pieces' SPS and PPS alike and must be free among both kinds; the
    // limit of 32 is that of SPS ids, the smaller range. A source with SPS 0 and PPS 0 and 1 gives
    // 2.
    for (int id = 0; id < 32; ++id) {
        bool used = false;
        for (const auto &sps : sets.sps)
            used = used || h264::sps_id(sps) == id;
        for (const auto &pps : sets.pps) {
            const auto ids = h264::pps_ids(pps);
            used = used || (ids && ids->pps == id);
        }
        if (!used)
            return id;
    }
    throw Declined {QStringLiteral("no parameter set id is free")};
}

CodecPtr open_decoder(const AVCodecParameters *par)
{
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    CodecPtr dec(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0)
        throw Declined {QStringLiteral("no decoder is available")};
    // Zero lets libav choose the number of threads. Threaded decoding holds frames back, so they
    // come out some packets late and the decoder has to be drained at the end.
    dec->thread_count = 0;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        throw Declined {QStringLiteral("the decoder could not be opened")};
    return dec;
}

// The encoder of one piece, set to the source's picture size, pixel format, colours,
// profile, level, time base and frame rate, writing its parameter sets with `set_id`.
CodecPtr open_encoder(AVFormatContext *input, AVStream *st, int set_id)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(PIECE_ENCODER);
    if (!codec)
        throw Declined {QStringLiteral("the encoder %1 is not available").arg(PIECE_ENCODER)};
    const AVCodecParameters *par = st->codecpar;
    CodecPtr enc(avcodec_alloc_context3(codec));
    enc->width = par->width;
    enc->height = par->height;
    enc->pix_fmt = AVPixelFormat(par->format);
    // With the stream's own time base, source timestamps pass through the encoder without
    // rescaling or rounding.
    enc->time_base = st->time_base;
    enc->framerate = av_guess_frame_rate(input, st, nullptr);
    enc->sample_aspect_ratio = par->sample_aspect_ratio;
    enc->color_range = par->color_range;
    // YUVJ420P is by definition full range, so the missing range can be filled in from the format.
    if (enc->color_range == AVCOL_RANGE_UNSPECIFIED && enc->pix_fmt == AV_PIX_FMT_YUVJ420P)
        enc->color_range = AVCOL_RANGE_JPEG;
    enc->color_primaries = par->color_primaries;
    enc->color_trc = par->color_trc;
    enc->colorspace = par->color_space;
    enc->chroma_sample_location = par->chroma_location;
    // Makes the encoder put its parameter sets in extradata, where encoder_sets() reads them.
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    enc->thread_count = 0;
    if (par->level > 0)
        enc->level = par->level;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", PIECE_PRESET, 0);
    av_dict_set(&options, "crf", PIECE_CRF, 0);
    av_dict_set(&options, "profile", profile_name(par->profile), 0);
    // Only the SPS id is asked for by name; encoder_sets() verifies that the PPS carries the same
    // id.
    QByteArray params = "sps-id=" + QByteArray::number(set_id);
    // A source without reordering gets pieces without it.
    if (par->video_delay == 0)
        params += ":bframes=0";
    av_dict_set(&options, "x264-params", params.constData(), 0);
    const int opened = avcodec_open2(enc.get(), codec, &options);
    // Options the encoder did not take are left in the dictionary, so it is freed on success and
    // failure alike, before the throw below.
    av_dict_free(&options);
    if (opened < 0) {
        throw Declined {
            QStringLiteral("the encoder could not be opened (%1)").arg(av_error_text(opened))};
    }
    return enc;
}

// The pieces' parameter sets: exactly one of each, with the chosen id, of the source's
// profile or below.
h264::ParameterSets encoder_sets(const AVCodecContext *enc, int set_id, int source_profile_idc)
{
    const auto sets = h264::parse_config(
        h264::ByteView(enc->extradata, std::size_t(std::max(enc->extradata_size, 0))));
    // The size is tested before byte 1 is read, which is the profile number after the NAL header.
    // The file's configuration record is built on the source's first SPS, so a piece may not need
    // more than that profile: Main (77) in a High (100) source passes, the reverse is refused.
    if (!sets || sets->sps.size() != 1 || sets->pps.size() != 1
        || h264::sps_id(sets->sps[0]) != set_id || !h264::pps_ids(sets->pps[0])
        || h264::pps_ids(sets->pps[0])->pps != set_id || sets->sps[0].size() < 4
        || sets->sps[0][1] > source_profile_idc)
        throw Declined {QStringLiteral("the encoder's parameter sets do not fit the source")};
    return *sets;
}

// A re-encoded stretch held in memory: packets in decode order, with presentation times but no
// decode times or durations yet, and the parameter sets they refer to.
struct Piece
{
    std::vector<OutPacket> packets;
    h264::ParameterSets sets;
};

void receive_encoded(AVCodecContext *enc, AVPacket *packet, Piece &piece)
{
    for (;;) {
        const int got = avcodec_receive_packet(enc, packet);
        // Both are normal ends: the encoder wants more frames, or it has been flushed and is
        // empty.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        if (got < 0)
            throw Declined {QStringLiteral("encoding failed (%1)").arg(av_error_text(got))};
        // Packets may come with start codes, passed as length size 0, or with 4-byte lengths; both
        // leave this function length-prefixed, as MP4 stores them.
        const auto nals
            = h264::split_nals(h264::ByteView(packet->data, std::size_t(packet->size)),
                               h264::is_annex_b({packet->data, std::size_t(packet->size)}) ? 0 : 4);
        std::vector<h264::ByteView> kept;
        for (h264::ByteView nal : nals) {
            const int type = h264::nal_type(nal);
            // Parameter sets go into the file's configuration record instead, so the packets keep
            // only what belongs to the picture.
            if (type != h264::SPS && type != h264::PPS && type != h264::AUD)
                kept.push_back(nal);
        }
        if (kept.empty())
            throw Declined {QStringLiteral("the encoder wrote an empty picture")};
        OutPacket out;
        out.data = h264::length_prefixed(kept);
        out.pts = packet->pts;
        out.key = packet->flags & AV_PKT_FLAG_KEY;
        piece.packets.push_back(std::move(out));
        av_packet_unref(packet);
    }
}

// Decodes the source packets [from, to) of the scan and re-encodes the kept frames among
// them, on the result's time line.
Piece reencode(AVFormatContext *input, PacketReader &reader, const Scan &scan, std::size_t from,
               std::size_t to, int set_id, Progress &progress)
{
    AVStream *st = input->streams[scan.stream];
    std::vector<std::int64_t> expected;
    for (std::size_t i = from; i < to; ++i) {
        if (scan.kept(scan.packets[i].pts))
            expected.push_back(scan.packets[i].pts);
    }
    // The scan lists packets in decode order while the decoder gives frames in presentation order.
    // Packets with times 0, 3, 1, 2 must come out as 0, 1, 2, 3.
    std::sort(expected.begin(), expected.end());

    CodecPtr dec = open_decoder(st->codecpar);
    CodecPtr enc = open_encoder(input, st, set_id);
    Piece piece;
    piece.sets = encoder_sets(enc.get(), set_id, scan.sets.sps.front().at(1));
    FramePtr frame(av_frame_alloc());
    PacketPtr encoded(av_packet_alloc());
    std::size_t next_expected = 0;

    // Empties the decoder of the frames it has ready and passes the kept ones to the encoder.
    // Frames outside the range are decoded too, since kept frames may refer to them, and are then
    // dropped.
    auto take_frames = [&] {
        for (;;) {
            const int got = avcodec_receive_frame(dec.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0)
                throw Declined {QStringLiteral("decoding failed (%1)").arg(av_error_text(got))};
            const std::int64_t pts
                = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            if (frame->interlaced_frame)
                throw Declined {QStringLiteral("it is interlaced")};
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                throw Declined {QStringLiteral("a source frame is damaged")};
            if (scan.kept(pts)) {
                // Catches lost frames as well as swapped ones: if 3 is expected and the decoder
                // skips it, 4 arrives and does not match.
                if (next_expected >= expected.size() || expected[next_expected] != pts)
                    throw Declined {QStringLiteral("the decoder gave frames out of order")};
                ++next_expected;
                // The same offset is taken off the copied packets in smart_trim(), which puts
                // pieces and copies on one time line.
                frame->pts = pts - scan.first;
                // The type left by the decoder would be taken as a request for the same type in
                // the new stream; clearing it lets the encoder choose.
                frame->pict_type = AV_PICTURE_TYPE_NONE;
                if (avcodec_send_frame(enc.get(), frame.get()) < 0)
                    throw Declined {QStringLiteral("encoding failed")};
                receive_encoded(enc.get(), encoded.get(), piece);
            }
            av_frame_unref(frame.get());
            // Dropped frames count too, because the total is reckoned from packets and not from
            // kept frames.
            progress.add(COST_CODED_FRAME);
        }
    };

    reader.find(scan.packets[from].pos, scan.packets[from].pts);
    for (std::size_t i = from; i < to; ++i) {
        AVPacket *p = reader.next();
        // The plan's indexes hold only if the second reading gives the same packets as the scan.
        if (!p || !scan.packets[i].is(*p))
            throw Declined {QStringLiteral("the source read differently the second time")};
        for (;;) {
            const int sent = avcodec_send_packet(dec.get(), p);
            // The decoder is full and has not taken the packet. Its frames are fetched and the
            // same packet is sent again, so nothing is skipped.
            if (sent == AVERROR(EAGAIN)) {
                take_frames();
                continue;
            }
            if (sent < 0)
                throw Declined {QStringLiteral("decoding failed (%1)").arg(av_error_text(sent))};
            break;
        }
        take_frames();
    }
    // A null packet and later a null frame start the draining. The decoder goes first, since the
    // frames it still holds have to reach the encoder before that is flushed.
    avcodec_send_packet(dec.get(), nullptr);
    take_frames();
    avcodec_send_frame(enc.get(), nullptr);
    receive_encoded(enc.get(), encoded.get(), piece);
    // Each kept frame must have come out of the decoder once and have become exactly one packet,
    // or the times worked out later would not line up.
    if (next_expected != expected.size() || piece.packets.size() != expected.size())
        throw Declined {QStringLiteral("a re-encoded piece lacks frames")};
    return piece;
}

// Writes one packet, its times given on the result's time line in the source's time base.
void write_packet(AVFormatContext *output, AVPacket *packet, const OutPacket &times,
                  AVRational time_base)
{
    packet->pts = times.pts;
    packet->dts = times.dts;
    packet->duration = times.duration;
    packet->stream_index = 0;
    // The position in the source means nothing in the new file.
    packet->pos = -1;
    // The flag is set or cleared outright, because a copied packet brings the source's flag along.
    // For copies only IDR pictures count as key, so another packet marked as key loses the mark.
    if (times.key)
        packet->flags |= AV_PKT_FLAG_KEY;
    else
        packet->flags &= ~AV_PKT_FLAG_KEY;
    // The muxer may have replaced the stream's time base while writing the header, so the times
    // are converted to whatever it settled on.
    av_packet_rescale_ts(packet, time_base, output->streams[0]->time_base);
    const int written = av_write_frame(output, packet);
    if (written < 0)
        throw Declined {QStringLiteral("writing failed (%1)").arg(av_error_text(written))};
}

void write_bytes(AVFormatContext *output, AVPacket *packet, const OutPacket &out,
                 AVRational time_base)
{
    // The same packet object serves for call after call, so its former data is let go first.
    av_packet_unref(packet);
    if (av_new_packet(packet, int(out.data.size())) < 0)
        throw Declined {QStringLiteral("out of memory")};
    std::copy(out.data.begin(), out.data.end(), packet->data);
    write_packet(output, packet, out, time_base);
}

OutputPtr open_output(const QString &path, const AVStream *source, const h264::Bytes &config)
{
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || !raw)
        throw Declined {QStringLiteral("the MP4 writer is not available")};
    // Owned from here on, so each later throw frees the context and closes the file if it was
    // opened.
    OutputPtr output(raw);
    AVStream *st = avformat_new_stream(output.get(), nullptr);
    if (!st)
        throw Declined {QStringLiteral("out of memory")};
    st->time_base = source->time_base;
    st->avg_frame_rate = source->avg_frame_rate;
    const AVCodecParameters *in = source->codecpar;
    AVCodecParameters *par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = in->width;
    par->height = in->height;
    par->format = in->format;
    par->profile = in->profile;
    par->level = in->level;
    par->sample_aspect_ratio = in->sample_aspect_ratio;
    par->color_range = in->color_range;
    par->color_primaries = in->color_primaries;
    par->color_trc = in->color_trc;
    par->color_space = in->color_space;
    par->chroma_location = in->chroma_location;
    par->field_order = AV_FIELD_PROGRESSIVE;
    // libav frees this buffer itself, so it must come from libav's allocator. Its parsers may read
    // past the end, which the zeroed padding allows.
    par->extradata
        = static_cast<std::uint8_t *>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        throw Declined {QStringLiteral("out of memory")};
    std::copy(config.begin(), config.end(), par->extradata);
    par->extradata_size = int(config.size());
    const int opened = avio_open(&output->pb, path.toUtf8().constData(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        throw Declined {
            QStringLiteral("the output could not be opened (%1)").arg(av_error_text(opened))};
    }
    const int header = avformat_write_header(output.get(), nullptr);
    if (header < 0)
        throw Declined {QStringLiteral("writing failed (%1)").arg(av_error_text(header))};
    return output;
}

} // namespace

SmartTrimResult smart_trim(const SmartTrimRequest &request, const SmartTrimHooks &hooks)
{
    // libav's informative lines (the encoder's statistics of every piece) are no use on
    // the application's console; warnings and errors still show.
    if (av_log_get_level() > AV_LOG_WARNING)
        av_log_set_level(AV_LOG_WARNING);
    SmartTrimResult result;
    try {
        // Given to the scan, which runs before there is a total and hence a Progress to do the
        // polling.
        const auto poll = [&hooks] {
            if (hooks.cancelled && hooks.cancelled())
                throw Cancelled {};
        };
        InputPtr input = open_input(request.source);
        const int stream = video_stream(input.get());
        AVStream *st = input->streams[stream];
        check_source(st);
        const Scan scan = scan_source(
            input.get(), stream,
            range_ticks(input.get(), st->time_base, request.start, request.end), poll);
        const Plan plan = make_plan(scan);
        const std::size_t count = scan.packets.size();
        // Without a copied middle both bounds are the packet count: the head then runs to the end
        // and the tail is empty.
        const std::size_t head_to = plan.copies() ? plan.copy_begin : count;
        const std::size_t tail_from = plan.copies() ? plan.copy_end : count;

        // The joints decoded by the check: the head with the first copied group, and the
        // last copied group with the tail.
        std::size_t first_group_end = plan.copy_end;
        std::size_t last_group_begin = plan.copy_begin;
        // With copies from 10 to 40 and IDR pictures at 10, 20 and 30, the first group ends at 20
        // and the last begins at 30. The search starts after copy_begin; with a single group the
        // bounds keep their initial values and both span the whole copy.
        for (std::size_t i = plan.copy_begin + 1; i < plan.copy_end; ++i) {
            if (scan.packets[i].idr) {
                first_group_end = std::min(first_group_end, i);
                last_group_begin = i;
            }
        }
        const double checked = plan.copies()
            ? double(first_group_end - head_to + plan.copy_end - last_group_begin)
            : double(count);
        Progress progress(hooks,
                          COST_CODED_FRAME * double(head_to - plan.head_from + count - tail_from)
                              + COST_COPIED_PACKET * double(plan.copy_end - plan.copy_begin)
                              + COST_CHECKED_FRAME * checked);

        const int set_id = free_set_id(scan.sets);
        PacketReader reader(input.get(), stream);
        Piece tail;
        // The pieces stay in memory until the output is written, so encoding the tail before the
        // head does not affect the order in the file.
        if (tail_from < count)
            tail = reencode(input.get(), reader, scan, tail_from, count, set_id, progress);
        Piece head;
        if (plan.head_from < head_to)
            head = reencode(input.get(), reader, scan, plan.head_from, head_to, set_id, progress);
        // Both pieces use the same set id, and the file holds one set under it. If the sets
        // differed, one piece would be decoded with the wrong parameters.
        if (!head.sets.sps.empty() && !tail.sets.sps.empty()
            && (head.sets.sps != tail.sets.sps || head.sets.pps != tail.sets.pps))
            throw Declined {QStringLiteral("the two pieces got different parameter sets")};
        const h264::ParameterSets &pieces = head.sets.sps.empty() ? tail.sets : head.sets;

        // Every packet of the result, in decode order, with its times.
        std::vector<OutPacket> times;
        // These entries carry no data. The write loops below walk them with one running index, so
        // they must keep the order used here: head, copies, tail.
        for (const OutPacket &p : head.packets)
            times.push_back({{}, p.pts, 0, 0, p.key});
        for (std::size_t i = plan.copy_begin; i < plan.copy_end; ++i)
            times.push_back({{}, scan.packets[i].pts - scan.first, 0, 0, scan.packets[i].idr});
        for (const OutPacket &p : tail.packets)
            times.push_back({{}, p.pts, 0, 0, p.key});
        std::vector<std::int64_t> pts;
        for (const OutPacket &p : times)
            pts.push_back(p.pts);
        // Decode times are worked out anew over the whole result, since those of the source and of
        // two separate encoders need not fit together at the joints.
        const std::vector<std::int64_t> dts = decode_times(pts);
        std::vector<std::int64_t> sorted = pts;
        std::sort(sorted.begin(), sorted.end());
        // Each frame lasts until the next one; the last until the source's next frame.
        std::int64_t last_duration
            = sorted.size() > 1 ? sorted.back() - sorted[sorted.size() - 2] : std::int64_t(1);
        // With scan.first at 1000, the source's next frame at 1400 and the last kept frame at 300
        // on the result's time line, the last frame lasts 1400 - 1000 - 300 = 100. Without a next
        // frame the gap before the last one is repeated, or 1 tick is used for a single frame.
        if (scan.following)
            last_duration = *scan.following - scan.first - sorted.back();
        for (std::size_t i = 0; i < times.size(); ++i) {
            times[i].dts = dts[i];
            // The next frame is looked up in presentation order, while the loop runs in decode
            // order. For times 0, 300, 100, 200 the frame at 0 lasts until 100, and the one at 300
            // finds no successor and takes last_duration.
            const auto next = std::upper_bound(sorted.begin(), sorted.end(), times[i].pts);
            times[i].duration = next == sorted.end() ? last_duration : *next - times[i].pts;
        }

        // The source's sets and the pieces' sets go into one record side by side; their distinct
        // ids let copied and re-encoded slices each find their own.
        std::vector<h264::Bytes> sps = scan.sets.sps;
        std::vector<h264::Bytes> pps = scan.sets.pps;
        sps.insert(sps.end(), pieces.sps.begin(), pieces.sps.end());
        pps.insert(pps.end(), pieces.pps.begin(), pieces.pps.end());
        OutputPtr output
            = open_output(request.output, st, h264::avcc_record(sps, pps, scan.sets.sps.front()));
        PacketPtr packet(av_packet_alloc());
        std::size_t index = 0;
        for (const OutPacket &p : head.packets) {
            OutPacket timed = times[index++];
            timed.data = p.data;
            write_bytes(output.get(), packet.get(), timed, st->time_base);
        }
        if (plan.copies()) {
            // Encoding the pieces left the reader elsewhere in the source, so it is moved back to
            // the first copied packet.
            reader.find(scan.packets[plan.copy_begin].pos, scan.packets[plan.copy_begin].pts);
            for (std::size_t i = plan.copy_begin; i < plan.copy_end; ++i) {
                AVPacket *p = reader.next();
                if (!p || !scan.packets[i].is(*p))
                    throw Declined {QStringLiteral("the source read differently the second time")};
                // Packets that already have 4-byte lengths go through unchanged. Others are split
                // and rewritten, as one track can declare only one length size.
                if (scan.sets.length_size == 4) {
                    av_packet_unref(packet.get());
                    // A second reference to the same data, so that write_packet() can change times
                    // and flags without touching the reader's own packet.
                    av_packet_ref(packet.get(), p);
                    write_packet(output.get(), packet.get(), times[index++], st->time_base);
                } else {
                    OutPacket converted = times[index++];
                    converted.data = h264::length_prefixed(h264::split_nals(
                        h264::ByteView(p->data, std::size_t(p->size)), scan.sets.length_size));
                    write_bytes(output.get(), packet.get(), converted, st->time_base);
                }
                progress.add(COST_COPIED_PACKET);
            }
        }
        for (const OutPacket &p : tail.packets) {
            OutPacket timed = times[index++];
            timed.data = p.data;
            write_bytes(output.get(), packet.get(), timed, st->time_base);
        }
        const int trailer = av_write_trailer(output.get());
        if (trailer < 0)
            throw Declined {QStringLiteral("writing failed (%1)").arg(av_error_text(trailer))};
        // Closes the file after its trailer, which holds the MP4 index, so that the check below
        // opens a complete file.
        output.reset();

        Expected expected;
        expected.pts = pts;
        expected.duration = sorted.back() + last_duration;
        expected.time_base = st->time_base;
        if (plan.copies()) {
            const std::size_t head_n = head.packets.size();
            const std::size_t copied = plan.copy_end - plan.copy_begin;
            // Ranges are packet indexes in the result, end excluded. With 5 head packets, copies
            // from 10 to 40, groups at 10, 20 and 30 and 4 tail packets they are 0 to 15 and 25 to
            // 39, so only the middle group goes undecoded.
            expected.decode_ranges = {{0, head_n + first_group_end - plan.copy_begin},
                                      {head_n + last_group_begin - plan.copy_begin,
                                       head_n + copied + tail.packets.size()}};
        }
        // Since add() throws on a cancel, the check can be interrupted as well.
        check_result(request.output, expected, [&progress] { progress.add(COST_CHECKED_FRAME); });

        result.outcome = SmartTrimResult::Outcome::Done;
        result.frames = (long long)pts.size();
        result.copied_frames = (long long)(plan.copy_end - plan.copy_begin);
        result.encoded_frames = result.frames - result.copied_frames;
    } catch (const Declined &declined) {
        result.outcome = SmartTrimResult::Outcome::Declined;
        result.reason = declined.reason;
    } catch (const Cancelled &) {
        result.outcome = SmartTrimResult::Outcome::Cancelled;
    } catch (const std::exception &e) {
        // Running out of memory and other standard exceptions count as a refusal too, which lets
        // the caller go on to the full re-encode.
        result.outcome = SmartTrimResult::Outcome::Declined;
        result.reason = QString::fromUtf8(e.what());
    }
    return result;
}

} // namespace tvm
