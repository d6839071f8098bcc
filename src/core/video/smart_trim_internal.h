#pragma once

// Shared by the files of the smart trim only.

#include "h264_nal.h"

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tvm::trim {

// Thrown inside the trim when the source or the result does not fit; the message says why.
struct Declined
{
    QString reason;
};
struct Cancelled
{
};

QString av_error_text(int code);

struct InputCloser
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecFreer
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct PacketFreer
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FrameFreer
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

// Opens a file and reads its stream information; throws Declined.
InputPtr open_input(const QString &path);

// Reads the packets of one stream, and finds a packet again after a seek.
class PacketReader
{
public:
    PacketReader(AVFormatContext *input, int stream);
    // The next packet of the stream (valid until the next call), or null at the end.
    AVPacket *next();
    // Positions the reader so that next() returns the packet at this byte position with this
    // presentation time stamp, seeking back further when a seek lands after it. Throws
    // Declined.
    void find(std::int64_t pos, std::int64_t pts);
    // The next call of next() returns the last packet again.
    void unread() { again_ = true; }
    // Seeks to the key frame at or before `ts` (stream time base).
    void seek(std::int64_t ts);

private:
    AVFormatContext *input_;
    int stream_;
    PacketPtr packet_;
    bool again_ = false;
};

// One source packet as the scan saw it.
struct SourcePacket
{
    std::int64_t pts = 0;
    std::int64_t pos = 0; // byte position: with pts, finds the packet again after a seek
    bool idr = false;

    bool is(const AVPacket &p) const { return p.pts == pts && p.pos == pos; }
};

// What the scan learnt about the source around the range.
struct Scan
{
    int stream = -1;
    AVRational time_base {1, 1};
    // In decode order, from an IDR at or before the first kept frame to the last packet
    // before the first IDR after the range (or the end of the file).
    std::vector<SourcePacket> packets;
    std::int64_t first = 0; // pts of the first kept frame
    std::int64_t end = 0; // kept frames have first <= pts < end
    std::optional<std::int64_t> following; // pts of the source frame right after the range
    h264::ParameterSets sets; // every parameter set of the source, and its length size

    bool kept(std::int64_t pts) const { return pts >= first && pts < end; }
};

// Which packets are re-encoded and which are copied. Index ranges into Scan::packets.
struct Plan
{
    std::size_t head_from = 0; // decoding of the head starts at this IDR
    std::size_t copy_begin = 0; // [copy_begin, copy_end): copied whole groups
    std::size_t copy_end = 0;
    std::size_t groups = 0; // groups copied

    bool copies() const { return copy_end > copy_begin; }
};

// Stream start, range start and length in the stream's time base, as ffmpeg's "-ss" before
// the input and "-t" after it read the same numbers.
struct RangeTicks
{
    std::int64_t start = 0;
    std::int64_t length = 0;
};
RangeTicks range_ticks(const AVFormatContext *input, AVRational time_base, double start,
                       double end);

// Reads the source from an IDR before the range to the first IDR after it. Throws Declined.
Scan scan_source(AVFormatContext *input, int stream, RangeTicks range,
                 const std::function<void()> &poll);
Plan make_plan(const Scan &scan);

// Whether a packet holds an IDR picture; collects in-band parameter sets into `sets`.
// Throws Declined when a parameter set differs from an earlier one with the same id.
bool inspect_packet(const AVPacket &packet, h264::ParameterSets &sets);

// A packet written to the result: access unit with four-byte lengths, and its times on the
// result's time line (the source's time base).
struct OutPacket
{
    h264::Bytes data;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool key = false;
};

// Decode time stamps for packets in decode order with unique presentation time stamps: the
// presentation times in order, shifted by the deepest reordering any packet needs, so that
// each packet is decoded no later than it is shown and decode times strictly increase.
std::vector<std::int64_t> decode_times(const std::vector<std::int64_t> &pts);

// What the check of a written result compares against.
struct Expected
{
    std::vector<std::int64_t> pts; // result time line, source time base, decode order
    std::int64_t duration = 0; // source time base
    AVRational time_base {1, 1};
    // Packets to decode for the joints (decode order indices); all when empty.
    std::vector<std::pair<std::size_t, std::size_t>> decode_ranges;
};
// Throws Declined with what is wrong.
void check_result(const QString &path, const Expected &expected, const std::function<void()> &poll);

} // namespace tvm::trim
