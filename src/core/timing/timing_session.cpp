/*
 * Keeps the splits of one timed case and turns them into verdicts, colours and text. The running
 * step is not stored: it is the number of records, so mark moves on by appending a record and undo
 * goes back by removing one. step_start_ links the splits, as the end of one becomes the start of
 * the next. The free functions judge a duration against StepStatistics, looking at the atypical
 * marks first. Score and text exports are computed from the records on each call.
 */
#include "timing_session.h"

#include "core/cases/step_columns.h"

#include "time_format.h"

#include <algorithm>
#include <numeric>

namespace tvm {

const QStringList TimingSession::DEFAULT_STEPS {
    QStringLiteral("Main wound"), QStringLiteral("Rhexis"), QStringLiteral("Hydro"),
    QStringLiteral("Cracks"),     QStringLiteral("Phaco"),  QStringLiteral("Cortex"),
    QStringLiteral("IOL"),        QStringLiteral("Visco"),  QStringLiteral("Hydrate/Check wounds")};

// The best is tested first, since a time below it would usually pass as Faster too. With a best of
// 40 and a comparison of 50, 38 is NewBest, 45 is Faster and 50 is Slower, as a tie is no gain.
SplitVerdict judge_split(double duration, std::optional<double> comparison,
                         std::optional<double> best)
{
    if (!comparison)
        return SplitVerdict::NoComparison;
    if (best && duration < *best)
        return SplitVerdict::NewBest;
    if (duration - *comparison < 0)
        return SplitVerdict::Faster;
    return SplitVerdict::Slower;
}

// The reasons are keyed by table column, so the step name has to go through step_to_csv_col before
// the lookup.
bool is_atypical_step(const AtypicalMarks &marks, const QString &step)
{
    return marks.is_case_marked() || marks.step_reasons.contains(step_to_csv_col(step));
}

SplitVerdict judge_case_split(double duration, const QString &step, const StepStatistics &stats,
                              bool best10, const AtypicalMarks &marks)
{
    if (is_atypical_step(marks, step))
        return SplitVerdict::NoComparison;
    return judge_split(duration, stats.comparison_value(step, best10), stats.get(step).best);
}

// completed matters just for NoComparison: a finished split is then grey, while an open one keeps
// the neutral colour.
QColor verdict_colour(SplitVerdict verdict, bool completed, const QColor &neutral)
{
    switch (verdict) {
    case SplitVerdict::NoComparison:
        return completed ? split_colours::GREY : neutral;
    case SplitVerdict::NewBest:
        return split_colours::GOLD;
    case SplitVerdict::Faster:
        return split_colours::GREEN;
    case SplitVerdict::Slower:
        break;
    }
    return split_colours::RED;
}

QString delta_cell_text(double duration, std::optional<double> comparison)
{
    if (!comparison)
        return format_mmss(duration);
    return format_delta(duration - *comparison);
}

TimingSession::TimingSession()
    : steps_(DEFAULT_STEPS)
{ }

void TimingSession::set_steps(const QStringList &steps)
{
    steps_ = steps;
    records_.clear();
    atypical_ = {};
}

QString TimingSession::running_step() const
{
    return all_done() ? QString() : steps_.at(current_step());
}

// The new record's index equals current_step() before the call, which ties record i to step i. The
// returned reference is valid until records_ next changes.
const StepRecord &TimingSession::mark(const QString &date, const QString &eye,
                                      const QString &modifier, double end)
{
    records_.push_back(StepRecord {date, eye, modifier, steps_.at(current_step()), step_start_, end,
                                   end - step_start_});
    step_start_ = end;
    return records_.back();
}

std::optional<StepRecord> TimingSession::undo()
{
    if (records_.empty())
        return std::nullopt;
    StepRecord removed = records_.back();
    records_.pop_back();
    step_start_ = removed.start;
    return removed;
}

QString full_case_fold(const QString &text)
{
    // QString::toCaseFolded applies Unicode's simple (one-to-one) folding. The multi-character
    // foldings of Latin text are added here so that, as with full case folding, "Straße"
    // matches "STRASSE" and ligatures match their letters.
    static const std::pair<char16_t, const char16_t *> FULL[] = {
        {u'\u00DF', u"ss"},  {u'\u1E9E', u"ss"}, {u'\u0130', u"i\u0307"}, {u'\u0149', u"\u02BCn"},
        {u'\uFB00', u"ff"},  {u'\uFB01', u"fi"}, {u'\uFB02', u"fl"},      {u'\uFB03', u"ffi"},
        {u'\uFB04', u"ffl"}, {u'\uFB05', u"st"}, {u'\uFB06', u"st"}};
    QString folded;
    folded.reserve(text.size());
    for (const QChar c : text) {
        const auto it = std::find_if(std::begin(FULL), std::end(FULL),
                                     [&](const auto &f) { return f.first == c.unicode(); });
        if (it != std::end(FULL))
            folded += QString::fromUtf16(it->second);
        else
            folded += c;
    }
    // Folding comes last, so replacements and untouched letters are folded alike: "Straße" becomes
    // "Strasse", then "strasse".
    return folded.toCaseFolded();
}

bool TimingSession::same_name(const QString &a, const QString &b)
{
    return full_case_fold(a) == full_case_fold(b);
}

TimingSession::AddResult TimingSession::add_step(const QString &name)
{
    // Trimmed before both tests, so " Rhexis " is refused when "Rhexis" is there. On a finished
    // case the appended step becomes the running one.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return AddResult::Empty;
    for (const QString &existing : steps_)
        if (same_name(existing, trimmed))
            return AddResult::Duplicate;
    steps_.append(trimmed);
    return AddResult::Added;
}

bool TimingSession::reorder(const QStringList &new_order)
{
    if (new_order.size() != steps_.size() || new_order == steps_)
        return false;
    steps_ = new_order;
    // Times stay in their slots: if A took 10 s and B 20 s, the order B, A leaves 10 s in slot 0,
    // now named B.
    for (std::size_t i = 0; i < records_.size() && i < std::size_t(steps_.size()); ++i)
        records_[i].step = steps_.at(qsizetype(i));
    return true;
}

void TimingSession::reset(double start)
{
    records_.clear();
    step_start_ = start;
    atypical_ = {};
}

// handoff_count_ keeps its value here, and marks set before this call are lost, so set_atypical
// has to come after it.
void TimingSession::restore(const QStringList &steps, std::vector<StepRecord> records,
                            double step_start)
{
    steps_ = steps;
    records_ = std::move(records);
    step_start_ = step_start;
    atypical_ = {};
}

double TimingSession::total_duration() const
{
    return std::accumulate(records_.begin(), records_.end(), 0.0,
                           [](double sum, const StepRecord &r) { return sum + r.duration; });
}

std::optional<double> TimingSession::efficiency_score(const StepStatistics &stats) const
{
    const double total = total_duration();
    // Negative durations can pull the sum to zero or below; a case without records ends here too.
    if (total <= 0)
        return std::nullopt;
    double reference = 0.0;
    for (const QString &step : steps_) {
        const std::optional<double> best = stats.get(step).best;
        // A step without a best, or with a best of 0, counts as 30 s. Three steps with bests 40,
        // none and 50 give a reference of 120; a total of 126 with two handoffs then scores 120 /
        // 130, or 92.3.
        reference += (!best || *best == 0.0) ? 30.0 : *best;
    }
    const double penalty = 2.0 * handoff_count_;
    return std::min(100.0, reference / (total + penalty) * 100.0);
}

std::optional<QString> TimingSession::efficiency_text(const StepStatistics &stats) const
{
    const std::optional<double> score = efficiency_score(stats);
    if (!score)
        return std::nullopt;
    return QStringLiteral("Efficiency Score: %1% | Total Time: %2")
        .arg(QString::asprintf("%.1f", *score), format_mmss(total_duration()));
}

QString TimingSession::summary_text(const std::vector<Annotation> &annotations,
                                    double crop_start) const
{
    QStringList lines;
    lines << QStringLiteral("Total surgery time: ") + format_floor_mmss(total_duration());
    lines << QString();
    for (const StepRecord &r : records_)
        lines << r.step + QStringLiteral(": ") + QString::asprintf("%.2fs", r.duration);
    if (!annotations.empty()) {
        std::vector<const Annotation *> sorted;
        for (const Annotation &a : annotations)
            sorted.push_back(&a);
        // Stable, so annotations with the same time stay in the order given; one without a time
        // sorts as 0.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Annotation *x, const Annotation *y) {
                             return x->timestamp.value_or(0.0) < y->timestamp.value_or(0.0);
                         });
        lines << QString() << QStringLiteral("--- Annotations ---");
        for (const Annotation *a : sorted) {
            lines << QString();
            // The time shown counts from crop_start: 95 with a crop at 30 shows 65 seconds. One
            // arg call fills both places, so a "%1" in the annotation's text is left alone.
            lines << QStringLiteral("[%1] %2").arg(
                format_mmss(a->timestamp.value_or(0.0) - crop_start), a->text);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString TimingSession::spreadsheet_text() const
{
    // The number of cells follows the records, not the step list: the total, then one duration per
    // record.
    QString row = format_floor_mmss(total_duration());
    for (const StepRecord &r : records_)
        row += QLatin1Char('\t') + QString::asprintf("%.1f", r.duration);
    return row;
}

} // namespace tvm
