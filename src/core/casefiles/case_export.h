#pragma once

#include "core/cases/case_table.h"
#include "core/timing/annotation_list.h"
#include "core/timing/step_statistics.h"
#include "core/timing/timing_session.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <vector>

// Research exports of one saved case: the step running at every frame of the saved video, an
// annotation document for ELAN-style annotation tools and a table of the splits. The texts are
// pure functions of the case and the video's frame times; only probe_frame_times runs a
// program (ffprobe).
namespace tvm {

enum class CaseExportFormat { Phases, Eaf, Csv };

// "phases", "eaf" or "csv"; nothing for any other name.
std::optional<CaseExportFormat> case_export_format(const QString &name);

// A step as it runs on the video: from `start` up to, not including, `end` (seconds).
struct StepSegment
{
    QString step;
    double start = 0.0;
    double end = 0.0;

    bool operator==(const StepSegment &) const = default;
};

// The steps of the records as they run on the video, in time order and never overlapping:
// a step that runs into the start of a later-starting one ends there (the later one has
// taken over), and a record that ends at or before its start (scrubbed back) runs nowhere.
std::vector<StepSegment> step_segments(const std::vector<StepRecord> &records);

// Phase of every frame of the video: a header "Frame\tPhase", then "N\tSTEP" for frame N =
// 0, 1, ... The frame times are the video's presentation times in seconds from its first
// frame; a frame belongs to the segment holding its time, frames outside every segment are
// "idle". Tabs and line breaks in step names become spaces.
QByteArray phases_text(const std::vector<StepRecord> &records,
                       const std::vector<double> &frame_times);

// What the annotation document is made of.
struct EafInput
{
    std::vector<StepRecord> records;
    std::vector<Annotation> annotations; // notes without a time are left out
    QString video_path; // the saved video; empty for a case logged without video
    QDateTime created; // the document's DATE
};

// Length in milliseconds a note spans on the "Notes" tier, unless the next note comes sooner.
inline constexpr qint64 NOTE_SPAN_MS = 1000;

// An annotation document of the EAF 3.0 layout (UTF-8 XML): times in milliseconds, the tier
// "Steps" with one annotation per step segment, the tier "Notes" with one per note (notes of
// the same millisecond joined by line breaks), both of one time-alignable linguistic type,
// and a media descriptor for the video.
QByteArray eaf_document(const EafInput &input);

// The word of the judgement column for a verdict: "new best", "faster", "slower", or empty
// without a comparison value.
QString verdict_word(SplitVerdict verdict);

// The surgeon's history of each step as it stood before a case: average and best of the
// step's column (step_to_csv_col) over the rows of `table` dated strictly before `date`
// ("yyyy-MM-dd"). Rows without a readable date, and every row when `date` is absent, are
// left out; a step without values has an empty entry.
std::map<QString, StepStats> history_before(const CaseTable &table,
                                            const std::optional<QString> &date,
                                            const std::vector<StepRecord> &records);

// The splits as CSV: "step,start,end,duration,judgement", one row per record in marking
// order, times in seconds with three decimals, the judgement of each split against its
// step's average and best in `history` (as the timer judges it).
QByteArray steps_csv(const std::vector<StepRecord> &records,
                     const std::map<QString, StepStats> &history, const QByteArray &line_end);

// Frame times from ffprobe's packet listing (lines "PTS_TIME,FLAGS" of the video stream):
// packets flagged for discarding ('D') are no frames; the rest, sorted and counted from the
// first. Nothing when a packet lacks a time (the caller then asks for decoded frames).
std::optional<std::vector<double>> frame_times_from_packets(const QByteArray &listing);

// Frame times from ffprobe's frame listing (one time per line, blank lines ignored), sorted
// and counted from the first. Throws tvm::Error for a frame without a time.
std::vector<double> frame_times_from_frames(const QByteArray &listing);

// The presentation times of every frame of the first video stream of `video`, in seconds from
// its first frame, read with `ffprobe` from the packets (no decoding) or, when those lack
// times, from the decoded frames. Throws tvm::Error when ffprobe fails or finds no frame.
// Blocks while ffprobe runs.
std::vector<double> probe_frame_times(const QString &video, const QString &ffprobe);

} // namespace tvm
