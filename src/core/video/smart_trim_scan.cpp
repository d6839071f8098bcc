// Reading the source for the smart trim: the packets around the range, the checks that decide
// whether copying is safe, and the plan of what is copied and what is re-encoded.
#include "smart_trim_internal.h"

#include "smart_trim.h"

extern "C" {
#include <libavutil/parseutils.h>
}

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tvm::trim {

namespace {

// Seconds back from a target that a seek tries, in turn, when it lands too late; a negative
// entry seeks to the start of the file.
constexpr std::array<double, 5> SEEK_MARGINS {0.0, 2.0, 10.0, 60.0, -1.0};

// Microseconds as ffmpeg reads a number given on its command line (shortest decimal form).
std::int64_t command_microseconds(double seconds)
{
    // Fixed notation of a double can run to more than 300 characters. One byte is held back
    // because to_chars writes no terminator.
    std::array<char, 400> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1, seconds,
                                      std::chars_format::fixed);
    *result.ptr = '\0';
    std::int64_t us = 0;
    // Infinity and NaN are refused before their text reaches the parser. The last argument makes
    // the text a duration: 1.5 becomes "1.5" and then 1500000.
    if (!std::isfinite(seconds) || av_parse_time(&us, buffer.data(), 1) < 0)
        throw Declined {QStringLiteral("the trim range cannot be read")};
    return us;
}

// Cuts to whole microseconds, then rounds to ticks: 2.0 seconds at 1/90000 gives 180000. That is
// precise enough for seek targets; the range itself goes through command_microseconds.
std::int64_t seconds_ticks(double seconds, AVRational time_base)
{
    return av_rescale_q(std::int64_t(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, time_base);
}

} // namespace

QString av_error_text(int code)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text {};
    av_strerror(code, text.data(), text.size());
    return QString::fromUtf8(text.data());
}

InputPtr open_input(const QString &path)
{
    AVFormatContext *raw = nullptr;
    // On failure avformat_open_input frees the context itself, so ownership is taken only after
    // success. From then on a throw closes the file.
    const int opened = avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr);
    if (opened < 0)
        throw Declined {QStringLiteral("it could not be opened (%1)").arg(av_error_text(opened))};
    InputPtr input(raw);
    const int info = avformat_find_stream_info(input.get(), nullptr);
    if (info < 0)
        throw Declined {QStringLiteral("it could not be read (%1)").arg(av_error_text(info))};
    return input;
}

PacketReader::PacketReader(AVFormatContext *input, int stream)
    : input_(input)
    , stream_(stream)
    , packet_(av_packet_alloc())
{ }

// Every call reuses the one packet_, so a caller must copy what it wants to keep. unread() may
// only follow a call that returned a packet, because the next call hands back whatever packet_
// holds.
AVPacket *PacketReader::next()
{
    if (again_) {
        again_ = false;
        return packet_.get();
    }
    for (;;) {
        av_packet_unref(packet_.get());
        const int read = av_read_frame(input_, packet_.get());
        if (read == AVERROR_EOF)
            return nullptr;
        if (read < 0)
            throw Declined {QStringLiteral("reading it failed (%1)").arg(av_error_text(read))};
        if (packet_->stream_index == stream_)
            return packet_.get();
    }
}

void PacketReader::seek(std::int64_t ts)
{
    // A packet held back by unread() belongs to the old position and must not come out after the
    // seek.
    again_ = false;
    if (av_seek_frame(input_, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0)
        return;
    // Some demuxers refuse a time before their first frame: go to the first byte instead.
    if (av_seek_frame(input_, stream_, 0, AVSEEK_FLAG_BYTE) < 0)
        throw Declined {QStringLiteral("it cannot be searched")};
}

// Seeks to the time stamp, then walks forward to the exact packet. If a seek lands beyond the byte
// position, the next margin goes further back. The walk relies on positions that rise in reading
// order, which scan_source enforces for the packets it records.
void PacketReader::find(std::int64_t pos, std::int64_t pts)
{
    const AVStream *st = input_->streams[stream_];
    const std::int64_t origin = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    for (double margin : SEEK_MARGINS) {
        // The last entry aims one second before the stream's start, so that it lands on the first
        // packet.
        seek(margin < 0 ? origin - seconds_ticks(1.0, st->time_base)
                        : pts - seconds_ticks(margin, st->time_base));
        AVPacket *p = next();
        if (!p || p->pos > pos)
            continue;
        while (p && p->pos <= pos && !(p->pts == pts && p->pos == pos))
            p = next();
        if (p && p->pts == pts && p->pos == pos) {
            unread();
            return;
        }
        // The walk began at or before the position and did not meet the packet; starting earlier
        // would only pass the same place again.
        break;
    }
    throw Declined {QStringLiteral("a packet could not be found again")};
}

// With a start of 2.0 in a file that begins at 0.5 seconds, the offset is 2500000 microseconds, or
// 225000 ticks at 1/90000. The length is rounded on its own, not as the difference of two rounded
// ends.
RangeTicks range_ticks(const AVFormatContext *input, AVRational time_base, double start, double end)
{
    // ffmpeg counts "-ss" from the file's start time and rounds to the stream's time base.
    std::int64_t offset = command_microseconds(start);
    if (input->start_time != AV_NOPTS_VALUE)
        offset += input->start_time;
    return {av_rescale_q(offset, AV_TIME_BASE_Q, time_base),
            av_rescale_q(command_microseconds(end - start), AV_TIME_BASE_Q, time_base)};
}

namespace {

// Keeps the first set seen for each id, ignores identical repeats and declines when the bytes
// differ. This lets one list of sets serve every packet, and makes it harmless to inspect the same
// packet twice.
void take_parameter_set(h264::ParameterSets &sets, h264::ByteView nal)
{
    // The lists are a handful of entries long: a linear look-up is enough.
    if (h264::nal_type(nal) == h264::SPS) {
        const auto id = h264::sps_id(nal);
        if (!id)
            throw Declined {QStringLiteral("a sequence parameter set could not be parsed")};
        for (const auto &known : sets.sps) {
            if (h264::sps_id(known) == id) {
                if (!std::equal(known.begin(), known.end(), nal.begin(), nal.end()))
                    throw Declined {QStringLiteral("its parameter sets change within the video")};
                return;
            }
        }
        // Stored as a copy, because the view points into data that the next read replaces.
        sets.sps.emplace_back(nal.begin(), nal.end());
    } else if (h264::nal_type(nal) == h264::PPS) {
        const auto ids = h264::pps_ids(nal);
        if (!ids)
            throw Declined {QStringLiteral("a picture parameter set could not be parsed")};
        for (const auto &known : sets.pps) {
            const auto known_ids = h264::pps_ids(known);
            if (known_ids && known_ids->pps == ids->pps) {
                if (!std::equal(known.begin(), known.end(), nal.begin(), nal.end()))
                    throw Declined {QStringLiteral("its parameter sets change within the video")};
                return;
            }
        }
        sets.pps.emplace_back(nal.begin(), nal.end());
    }
}

} // namespace

bool inspect_packet(const AVPacket &packet, h264::ParameterSets &sets)
{
    const h264::ByteView data(packet.data, std::size_t(packet.size));
    // The length size must already be set from the decoder configuration; scan_source does so
    // before it reads a packet.
    const auto nals = h264::split_nals(data, sets.length_size);
    if (nals.empty())
        throw Declined {QStringLiteral("an access unit could not be parsed")};
    bool idr = false;
    for (h264::ByteView nal : nals) {
        const int type = h264::nal_type(nal);
        // The loop goes on after an IDR is found, so parameter sets anywhere in the packet are
        // still collected.
        if (type == h264::IDR)
            idr = true;
        else if (type == h264::SPS || type == h264::PPS)
            take_parameter_set(sets, nal);
    }
    return idr;
}

// Works in three steps: take the configured parameter sets, find an IDR at or before the start,
// then record packets until an IDR at or after the end. Recording begins at an IDR because
// decoding can start there without earlier pictures.
Scan scan_source(AVFormatContext *input, int stream, RangeTicks range,
                 const std::function<void()> &poll)
{
    Scan scan;
    scan.stream = stream;
    const AVStream *st = input->streams[stream];
    scan.time_base = st->time_base;
    const AVCodecParameters *par = st->codecpar;
    if (par->extradata_size > 0) {
        const auto sets
            = h264::parse_config(h264::ByteView(par->extradata, std::size_t(par->extradata_size)));
        if (!sets)
            throw Declined {QStringLiteral("its decoder configuration could not be parsed")};
        // Every set checked as if it came in-band: ids parse, no id is used twice.
        scan.sets.length_size = sets->length_size;
        for (const auto *list : {&sets->sps, &sets->pps}) {
            for (const auto &nal : *list)
                take_parameter_set(scan.sets, nal);
        }
    }

    PacketReader reader(input, stream);
    const std::int64_t origin = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    bool positioned = false;
    for (double margin : SEEK_MARGINS) {
        reader.seek(margin < 0 ? origin - seconds_ticks(1.0, scan.time_base)
                               : range.start - seconds_ticks(margin, scan.time_base));
        AVPacket *p = nullptr;
        // A seek may land on a packet that is no IDR, so reading goes on to the first one. If that
        // one is later than the start, the next margin seeks further back.
        while ((p = reader.next())) {
            if (inspect_packet(*p, scan.sets))
                break;
        }
        if (p && p->pts != AV_NOPTS_VALUE && p->pts <= range.start) {
            // The IDR was consumed by the search; handing it back makes it the first recorded
            // packet, as make_plan requires.
            reader.unread();
            positioned = true;
            break;
        }
    }
    if (!positioned)
        throw Declined {QStringLiteral("no IDR picture precedes the trim start")};

    std::optional<std::int64_t> first;
    // Packets come in decode order, so a later one may still be shown earlier. The candidate
    // becomes final only at an IDR past the start, or at the end of the file.
    std::optional<std::int64_t> candidate; // smallest pts at or after the start so far
    std::optional<std::int64_t> stop_pts;
    std::optional<std::int64_t> last_dts;
    while (AVPacket *p = reader.next()) {
        // poll returns nothing, so it can end the scan only by throwing. It runs before the first
        // packet and then once per 64 recorded.
        if (scan.packets.size() % 64 == 0)
            poll();
        if (p->pts == AV_NOPTS_VALUE)
            throw Declined {QStringLiteral("some frames have no time stamp")};
        // find() depends on rising positions to know when it has gone past a packet.
        if (p->pos < 0 || (!scan.packets.empty() && p->pos <= scan.packets.back().pos))
            throw Declined {QStringLiteral("its packets have no increasing positions")};
        // Matroska gives no decode time stamps at all; where there are some they must rise.
        if (p->dts != AV_NOPTS_VALUE && last_dts && p->dts <= *last_dts)
            throw Declined {QStringLiteral("its decode time stamps do not increase")};
        if (p->flags & AV_PKT_FLAG_DISCARD)
            throw Declined {QStringLiteral("an edit list drops frames in the range")};
        if (p->dts != AV_NOPTS_VALUE)
            last_dts = p->dts;
        const bool idr = inspect_packet(*p, scan.sets);
        // Pictures after a key frame that is not an IDR may refer to pictures before it, so the
        // groups could not be cut apart there.
        if ((p->flags & AV_PKT_FLAG_KEY) && !idr)
            throw Declined {QStringLiteral("it has open groups of pictures")};
        if (idr) {
            // With a start of 100 and packets 90 (IDR), 120, 105, 130 (IDR), the candidate is 105
            // and is settled at 130. With a length of 50 the range ends at 155, so 130 does not
            // stop the scan but an IDR at 160 does, and it is not recorded.
            if (!first && p->pts > range.start)
                first = candidate ? std::min(*candidate, p->pts) : p->pts;
            if (first && p->pts >= *first + range.length) {
                stop_pts = p->pts;
                break;
            }
        }
        if (p->pts >= range.start && (!candidate || p->pts < *candidate))
            candidate = p->pts;
        scan.packets.push_back({p->pts, p->pos, idr});
    }
    // The file ended without an IDR past the start; all packets have been seen, so the candidate
    // is final.
    if (!first)
        first = candidate;
    if (!first)
        throw Declined {QStringLiteral("the trim range holds no frame")};
    scan.first = *first;
    scan.end = *first + range.length;
    scan.following = stop_pts;
    // The last group may hold frames past the end that are shown before the stopping IDR. With an
    // end of 155, a frame at 158 and an IDR at 160, the following frame is 158. It stays empty
    // when the file ends with the range.
    for (const SourcePacket &p : scan.packets) {
        if (p.pts >= scan.end && (!scan.following || p.pts < *scan.following))
            scan.following = p.pts;
    }
    // Tested only now, since the sets may come from the packets and not from the configuration.
    if (scan.sets.sps.empty() || scan.sets.pps.empty())
        throw Declined {QStringLiteral("it carries no parameter sets")};
    return scan;
}

// Splits the recorded packets at their IDRs, marks the groups whose frames are all kept, and
// copies the run of marked groups if it is long enough. It relies on the scan's first packet being
// an IDR.
Plan make_plan(const Scan &scan)
{
    const auto &packets = scan.packets;
    if (packets.empty() || !packets.front().idr)
        throw Declined {QStringLiteral("the range does not start after an IDR picture")};
    std::vector<std::int64_t> sorted;
    sorted.reserve(packets.size());
    for (const SourcePacket &p : packets)
        sorted.push_back(p.pts);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw Declined {QStringLiteral("two frames share a time stamp")};

    // Groups of pictures: [IDR, next IDR) in decode order. Each must own one interval of
    // presentation times starting at its IDR, or copying it whole would reorder frames.
    std::vector<std::size_t> idrs;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].idr)
            idrs.push_back(i);
    }
    struct Group
    {
        std::size_t begin, end;
        bool whole;
    };
    std::vector<Group> groups;
    for (std::size_t g = 0; g < idrs.size(); ++g) {
        const std::size_t begin = idrs[g];
        const std::size_t end = g + 1 < idrs.size() ? idrs[g + 1] : packets.size();
        bool whole = true;
        for (std::size_t i = begin; i < end; ++i) {
            // With IDRs at 0 and 100, a frame at 104 in the first group declines the cut. The last
            // group has no next IDR here, so only its lower bound is tested.
            if (packets[i].pts < packets[begin].pts
                || (end < packets.size() && packets[i].pts >= packets[end].pts))
                throw Declined {QStringLiteral("a group of pictures shows frames of another")};
            whole = whole && scan.kept(packets[i].pts);
        }
        groups.push_back({begin, end, whole});
    }

    Plan plan;
    for (const Group &g : groups) {
        // Groups ascend in presentation time after the test above, so the last match is the
        // nearest IDR from which the first kept frame can be decoded.
        if (packets[g.begin].pts <= scan.first)
            plan.head_from = g.begin;
    }
    std::optional<std::size_t> first_whole;
    std::size_t last_whole = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].whole) {
            if (!first_whole)
                first_whole = g;
            last_whole = g;
        }
    }
    // Kept frames form one interval and groups ascend, so no partial group can lie between two
    // whole ones. If groups 2 to 4 are whole, 4 + 1 - 2 = 3 are copied.
    if (first_whole && last_whole + 1 - *first_whole >= std::size_t(MIN_COPIED_GROUPS)) {
        plan.copy_begin = groups[*first_whole].begin;
        plan.copy_end = groups[last_whole].end;
        plan.groups = last_whole + 1 - *first_whole;
    } else {
        // An empty range at the end of the list makes copies() false and leaves groups at 0.
        plan.copy_begin = plan.copy_end = packets.size();
    }
    return plan;
}

// For times {0, 120, 40, 80} the step is 40. The packets at indices 2 and 3 have ranks 1 and 2, so
// the delay is 1 and the result is {-40, 0, 40, 80}.
std::vector<std::int64_t> decode_times(const std::vector<std::int64_t> &pts)
{
    std::vector<std::int64_t> sorted = pts;
    std::sort(sorted.begin(), sorted.end());
    std::int64_t step = 0; // the shortest frame interval
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const std::int64_t gap = sorted[i] - sorted[i - 1];
        if (gap > 0 && (step == 0 || gap < step))
            step = gap;
    }
    step = std::max<std::int64_t>(step, 1);
    std::size_t delay = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // The rank counts the packets shown before this one. A packet decoded later than its rank
        // forces all decode times back by the difference.
        const auto rank
            = std::size_t(std::lower_bound(sorted.begin(), sorted.end(), pts[i]) - sorted.begin());
        if (i > rank)
            delay = std::max(delay, i - rank);
    }
    std::vector<std::int64_t> dts(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // The first packets have no earlier presentation time to borrow, so they are laid out
        // before the smallest one, a step apart. Empty input never gets here, so sorted[0] exists.
        dts[i] = i >= delay ? sorted[i - delay] : sorted[0] - std::int64_t(delay - i) * step;
    }
    return dts;
}

} // namespace tvm::trim
