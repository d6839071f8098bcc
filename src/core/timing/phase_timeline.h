#pragma once

#include "step_statistics.h"
#include "timing_session.h"

#include <QColor>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace tvm {

// How the seek slider lays whole milliseconds minimum..maximum along its track, which starts
// at pixel `left` and is `length` pixels long. Everything maps to `left` while the range is
// empty.
struct TrackScale
{
    int minimum = 0;
    int maximum = 0;
    int left = 0;
    int length = 0;

    int ms_to_pixel(int ms) const;
    // The pixel is first clamped to the track; truncated toward zero.
    int pixel_to_ms(int pixel) const;
};

// One marked step as the seek bar shows it: where it ran and how its split was judged.
struct TimelineSegment
{
    QString step;
    double start = 0.0; // seconds on the video's time line, as recorded
    double end = 0.0;
    SplitVerdict verdict = SplitVerdict::NoComparison;

    bool operator==(const TimelineSegment &) const = default;
};

// A segment's pixels on a track: left <= right, both on the track.
struct SegmentSpan
{
    int left = 0;
    int right = 0;

    bool operator==(const SegmentSpan &) const = default;
};

// The marked steps of the case laid out along the seek bar, and the step boundaries the
// keyboard jumps between. Built from the step records by the timing controller each time
// they or their judgement change, and handed to the slider, which paints it.
class PhaseTimeline final
{
public:
    PhaseTimeline() = default;
    explicit PhaseTimeline(std::vector<TimelineSegment> segments);

    // One segment per record, judged as the step table judges the record's split: against
    // the step's average ("avg_best10" with `best10`) and best.
    // Splits marked atypical in `marks` are judged against nothing (grey).
    static PhaseTimeline from_records(const std::vector<StepRecord> &records,
                                      const StepStatistics &statistics, bool best10,
                                      const AtypicalMarks &marks = {});

    const std::vector<TimelineSegment> &segments() const { return segments_; }
    bool empty() const { return segments_.empty(); }

    // The colour of a judged split in the step table (grey without history); the same in
    // both themes.
    static QColor colour(SplitVerdict verdict);

    // One span per segment, in record order. A split recorded backwards (end before start,
    // after scrubbing back) spans the same pixels as its forward twin; parts beyond the
    // track are cut off.
    std::vector<SegmentSpan> spans(const TrackScale &scale) const;
    // The segment drawn at pixel `x`: the later one where two touch or overlap, as it is
    // painted over the earlier.
    std::optional<std::size_t> segment_at(int x, const TrackScale &scale) const;

    // Every start and end, ascending, each once.
    std::vector<double> boundaries() const;
    // The nearest boundary before / after `position`; a boundary within `tolerance` of it
    // counts as the one already reached (the frame shown after a jump may differ from the
    // boundary by less than a frame).
    std::optional<double> previous_boundary(double position, double tolerance) const;
    std::optional<double> next_boundary(double position, double tolerance) const;
    // What a boundary is: the step that starts there, else "end of" the step that ends
    // there; empty for a time that is no boundary.
    QString boundary_name(double seconds) const;

    // For screen readers: every segment's step, its times since `case_start` (m:ss) and its
    // judgement in words.
    QString description(double case_start) const;

private:
    std::vector<TimelineSegment> segments_;
};

} // namespace tvm
