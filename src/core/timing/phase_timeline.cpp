/*
 * Lays timed steps along a slider track and answers where their boundaries lie. from_records()
 * judges each record's split and makes it a segment; spans() turns the segments into pixels
 * through TrackScale, and segment_at() searches those same spans, so a hit agrees with the spans a
 * painter gets. boundaries() is rebuilt from the segments on each call and feeds the previous and
 * next jumps, whose results boundary_name() can put into words.
 */
#include "phase_timeline.h"

#include "time_format.h"

#include <QStringList>

#include <algorithm>

namespace tvm {

int TrackScale::ms_to_pixel(int ms) const
{
    if (maximum <= minimum)
        return left;
    // Not limited to the track: a time past maximum lands beyond its end, and spans() cuts it off.
    // With 0 to 60000 ms on 300 pixels starting at 10, 15000 ms falls on pixel 85.
    return int(left + double(ms - minimum) / double(maximum - minimum) * length);
}

int TrackScale::pixel_to_ms(int pixel) const
{
    // Guards the division below for a track with no width.
    if (length <= 0)
        return minimum;
    const int clamped = std::max(left, std::min(pixel, left + length));
    return int(minimum + double(clamped - left) / double(length) * (maximum - minimum));
}

PhaseTimeline::PhaseTimeline(std::vector<TimelineSegment> segments)
    : segments_(std::move(segments))
{ }

PhaseTimeline PhaseTimeline::from_records(const std::vector<StepRecord> &records,
                                          const StepStatistics &statistics, bool best10,
                                          const AtypicalMarks &marks)
{
    std::vector<TimelineSegment> segments;
    segments.reserve(records.size());
    for (const StepRecord &record : records) {
        const SplitVerdict verdict
            = judge_case_split(record.duration, record.step, statistics, best10, marks);
        segments.push_back({record.step, record.start, record.end, verdict});
    }
    return PhaseTimeline(std::move(segments));
}

QColor PhaseTimeline::colour(SplitVerdict verdict)
{
    // A completed split never takes the neutral colour.
    return verdict_colour(verdict, true, split_colours::GREY);
}

std::vector<SegmentSpan> PhaseTimeline::spans(const TrackScale &scale) const
{
    const int first = scale.left;
    const int last = scale.left + std::max(0, scale.length);
    const auto on_track = [&](int x) {
        return std::max(first, std::min(x, last));
    };
    std::vector<SegmentSpan> out;
    out.reserve(segments_.size());
    for (const TimelineSegment &s : segments_) {
        // Milliseconds as the slider takes them (its handles and value are whole ms).
        const int a = scale.ms_to_pixel(int(s.start * 1000.0));
        const int b = scale.ms_to_pixel(int(s.end * 1000.0));
        out.push_back({on_track(std::min(a, b)), on_track(std::max(a, b))});
    }
    return out;
}

std::optional<std::size_t> PhaseTimeline::segment_at(int x, const TrackScale &scale) const
{
    const std::vector<SegmentSpan> all = spans(scale);
    // Walks back from the last segment. Both edges count as inside, so a step squeezed to zero
    // width can still be hit on its one pixel.
    for (std::size_t i = all.size(); i-- > 0;)
        if (x >= all[i].left && x <= all[i].right)
            return i;
    return std::nullopt;
}

std::vector<double> PhaseTimeline::boundaries() const
{
    std::vector<double> out;
    out.reserve(segments_.size() * 2);
    for (const TimelineSegment &s : segments_) {
        out.push_back(s.start);
        out.push_back(s.end);
    }
    std::sort(out.begin(), out.end());
    // unique() drops only equal neighbours, hence the sort first; times merge only when exactly
    // equal.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<double> PhaseTimeline::previous_boundary(double position, double tolerance) const
{
    const std::vector<double> all = boundaries();
    // Walking down, the first time far enough below is the nearest. With boundaries 10 and 20,
    // position 20.02 and tolerance 0.05, 20 is skipped and 10 returned.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (*it < position - tolerance)
            return *it;
    return std::nullopt;
}

std::optional<double> PhaseTimeline::next_boundary(double position, double tolerance) const
{
    for (const double b : boundaries())
        if (b > position + tolerance)
            return b;
    return std::nullopt;
}

// Compares times exactly, so pass a value just as boundaries() gave it; a rounded one may find no
// name.
QString PhaseTimeline::boundary_name(double seconds) const
{
    // The step that begins at a boundary names it: a jump there starts that step.
    for (const TimelineSegment &s : segments_)
        if (s.start == seconds)
            return s.step;
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it)
        if (it->end == seconds)
            return QStringLiteral("end of ") + it->step;
    return {};
}

namespace {
QString verdict_words(SplitVerdict verdict)
{
    switch (verdict) {
    case SplitVerdict::NewBest:
        return QStringLiteral("new best");
    case SplitVerdict::Faster:
        return QStringLiteral("faster than average");
    case SplitVerdict::Slower:
        return QStringLiteral("slower than average");
    case SplitVerdict::NoComparison:
        break;
    }
    return QStringLiteral("no history");
}
} // namespace

QString PhaseTimeline::description(double case_start) const
{
    if (segments_.empty())
        return QStringLiteral("No step marked yet.");
    QStringList parts;
    // The strings go into one arg() call, which fills all places at once, so a percent sign in a
    // step name is not taken for a placeholder.
    for (const TimelineSegment &s : segments_)
        parts << QStringLiteral("%1 %2 to %3, %4")
                     .arg(s.step, format_mmss(s.start - case_start),
                          format_mmss(s.end - case_start), verdict_words(s.verdict));
    return QStringLiteral("Step boundaries: ") + parts.join(QStringLiteral("; ")) + u'.';
}

} // namespace tvm
