#pragma once

#include "annotation_list.h"
#include "core/cases/atypical_marks.h"
#include "step_statistics.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tvm {

// One marked split, in the order the case file stores it.
struct StepRecord
{
    QString date; // "yyyy-MM-dd"
    QString eye;
    QString modifier;
    QString step;
    double start = 0.0; // seconds on the video file's time line
    double end = 0.0;
    double duration = 0.0; // end - start; negative after scrubbing back is kept as is

    bool operator==(const StepRecord &) const = default;
};

// How a split compares with the surgeon's history.
enum class SplitVerdict { NoComparison, NewBest, Faster, Slower };

// Gold strictly below the best, green below the comparison value, red otherwise; no verdict
// without a comparison value.
SplitVerdict judge_split(double duration, std::optional<double> comparison,
                         std::optional<double> best);

// Colours of the split rule. `neutral` is the table's item colour (white at night).
namespace split_colours {
inline const QColor GOLD {0xFF, 0xD7, 0x00};
inline const QColor GREEN {0x40, 0xff, 0x40};
inline const QColor RED {0xff, 0x40, 0x40};
inline const QColor GREY {0xcc, 0xcc, 0xcc};
inline const QColor NEUTRAL_NIGHT {0xff, 0xff, 0xff};
inline const QColor NEUTRAL_LIGHT {0x33, 0x33, 0x33};
} // namespace split_colours

QColor verdict_colour(SplitVerdict verdict, bool completed, const QColor &neutral);

// The verdict of a split of the case on screen: a time the surgeon marked as atypical (the
// step's own mark, or the whole case's) is judged against nothing, so it is drawn grey and
// never gold.
SplitVerdict judge_case_split(double duration, const QString &step, const StepStatistics &stats,
                              bool best10, const AtypicalMarks &marks);
// Whether `step`'s time in this case is marked atypical (by its own mark or the case's).
bool is_atypical_step(const AtypicalMarks &marks, const QString &step);

// The delta cell: the difference from the comparison value, or the duration as m:ss
// without one.
QString delta_cell_text(double duration, std::optional<double> comparison);

// Case folding for comparing step names: Qt's simple folding plus the full (multi-character)
// foldings of Latin letters and ligatures, e.g. "Straße" -> "strasse".
QString full_case_fold(const QString &text);

// The splits of the case being timed: the step list, the records (record i belongs to step i),
// the running step and the handoff count. Pure bookkeeping; the timing controller owns it.
class TimingSession final
{
public:
    static const QStringList DEFAULT_STEPS;

    enum class AddResult { Added, Empty, Duplicate };

    TimingSession();

    const QStringList &steps() const { return steps_; }
    // Replaces the step list and starts the timing over (records emptied).
    void set_steps(const QStringList &steps);
    const std::vector<StepRecord> &records() const { return records_; }
    int current_step() const { return int(records_.size()); }
    double step_start() const { return step_start_; }
    void set_step_start(double seconds) { step_start_ = seconds; }
    int handoff_count() const { return handoff_count_; }
    void set_handoff_count(int count) { handoff_count_ = count; }
    bool all_done() const { return current_step() >= steps_.size(); }
    // Name of the running step, empty when all are done.
    QString running_step() const;

    // Closes the running step at `end`. Precondition: not all_done().
    const StepRecord &mark(const QString &date, const QString &eye, const QString &modifier,
                           double end);
    // Removes the last record; the running step restarts at its start.
    std::optional<StepRecord> undo();
    // Appends a step unless the name is blank or already present; names compare with full
    // case folding (full_case_fold), so "rhexis" matches "Rhexis".
    AddResult add_step(const QString &name);
    static bool same_name(const QString &a, const QString &b);
    // Takes a new order of the same number of names; records keep their slots and take the
    // names now at their positions. False (nothing changed) for another count or same order.
    bool reorder(const QStringList &new_order);
    // Restarts timing at `start`: no records, first step running. Handoffs stay.
    void reset(double start);
    // Replaces the whole state (a loaded case).
    void restore(const QStringList &steps, std::vector<StepRecord> records, double step_start);
    int increment_handoff() { return ++handoff_count_; }

    // The case's atypical marks (steps keyed by their table column). A new step list, a
    // reset and a restore forget them; a loaded case sets them again.
    const AtypicalMarks &atypical() const { return atypical_; }
    void set_atypical(const AtypicalMarks &marks) { atypical_ = marks; }

    double total_duration() const;
    // reference / (total + 2 s per handoff) x 100, at most 100; absent while total <= 0.
    std::optional<double> efficiency_score(const StepStatistics &stats) const;
    // "Efficiency Score: 89.1% | Total Time: 10:00", absent while total <= 0.
    std::optional<QString> efficiency_text(const StepStatistics &stats) const;

    // The summary dialog's text, and the one spreadsheet row of "Copy for Spreadsheet".
    QString summary_text(const std::vector<Annotation> &annotations, double crop_start) const;
    QString spreadsheet_text() const;

private:
    QStringList steps_;
    std::vector<StepRecord> records_;
    double step_start_ = 0.0;
    int handoff_count_ = 0;
    AtypicalMarks atypical_;
};

} // namespace tvm
