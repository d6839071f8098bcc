/*
 * Gathers what the one-page case report shows from a case snapshot, the step statistics and the
 * procedure's case table, and names its file. Both public builders end in build_report(): one
 * passes the timed records as they are, the other finds the case's saved row and passes its total
 * with the records emptied. Steps, notes and total are filled first, then the history, and last
 * the learning curve, which needs the total and the case's place in the history.
 */
#include "case_report.h"

#include "core/casefiles/case_file.h"
#include "core/casefiles/case_saver_rows.h"
#include "core/cases/atypical_marks.h"
#include "core/cases/case_columns.h"
#include "core/cases/step_columns.h"
#include "core/timing/step_statistics.h"

#include <algorithm>

namespace tvm {

namespace {

QString text_cell(const CaseTable &table, int row, const QString &column)
{
    const Cell &c = table.cell(row, column);
    return c.kind == Cell::Kind::Text ? c.text.trimmed() : QString();
}

// The report of either kind: `saved_total` stands for the sum of the records when the case
// was logged without video (its records are then empty).
CaseReport build_report(const CaseSnapshot &snapshot, const StepStatistics &stats, bool best10,
                        const std::optional<CaseTable> &table, bool include_mrn,
                        const std::vector<std::optional<double>> &targets,
                        const QStringList &goal_lines, std::optional<double> saved_total)
{
    const CaseFields fields = snapshot.fields.trimmed();
    CaseReport report;
    report.date = fields.date;
    report.eye = fields.eye;
    report.procedure = fields.modifier;
    report.surgery_mode = snapshot.surgery_mode;
    if (include_mrn)
        report.mrn = fields.mrn;
    report.avg_total = stats.avg_total_time();
    report.best_total = stats.best_total_time();
    report.goal_lines = goal_lines;
    const AtypicalMarks &marks = snapshot.atypical;
    report.case_atypical_reason = marks.case_reason.trimmed();

    for (std::size_t i = 0; i < snapshot.records.size(); ++i) {
        const StepRecord &r = snapshot.records[i];
        const StepStats s = stats.get(r.step);
        CaseReportStep step;
        step.step = r.step;
        step.start = r.start - snapshot.crop_start;
        step.duration = r.duration;
        step.avg = s.avg;
        step.best = s.best;
        // Targets go with records by index; a list shorter than the records leaves the remaining
        // steps without a target.
        step.target = i < targets.size() ? targets[i] : std::nullopt;
        step.verdict = judge_case_split(r.duration, r.step, stats, best10, marks);
        step.atypical_reason = marks.step_reasons.value(step_to_csv_col(r.step));
        report.total += r.duration;
        report.steps.push_back(step);
    }
    if (saved_total)
        report.total = *saved_total;

    std::vector<Annotation> notes = snapshot.annotations;
    // A note without a timestamp sorts as 0, and one from before the crop start is shown at 0
    // instead of at a negative time.
    std::stable_sort(notes.begin(), notes.end(), [](const Annotation &a, const Annotation &b) {
        return a.timestamp.value_or(0.0) < b.timestamp.value_or(0.0);
    });
    for (const Annotation &a : notes)
        report.notes.emplace_back(std::max(0.0, a.timestamp.value_or(0.0) - snapshot.crop_start),
                                  a.text);

    if (table) {
        // The history as the statistics see it, without this case's own saved row.
        const CaseTable kept = without_atypical_times(*table);
        std::vector<std::pair<QString, double>> dated;
        for (int row = 0; row < kept.row_count(); ++row) {
            const std::optional<double> total = kept.cell(row, case_columns::TOTAL_TIME).value();
            if (!total)
                continue;
            // All four fields must agree for a row to be this case's own; left in, its total could
            // enter the curve twice.
            const bool same = text_cell(kept, row, case_columns::NAME) == fields.mrn
                && text_cell(kept, row, case_columns::DATE) == fields.date
                && text_cell(kept, row, case_columns::EYE) == fields.eye
                && text_cell(kept, row, case_columns::MODIFIERS) == fields.modifier;
            if (!same)
                dated.emplace_back(text_cell(kept, row, case_columns::DATE), *total);
        }
        // Dates are compared as text, here and in the count below, so the order relies on a
        // year-first form such as 2024-05-01.
        std::stable_sort(dated.begin(), dated.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        // With history dates 2024-01-10, 2024-03-05 and 2024-06-01 and a case of 2024-03-05, the
        // position is 2: after the row of the same day, before the later one.
        for (const auto &[date, total] : dated) {
            report.history.push_back(total);
            if (date <= fields.date)
                ++report.case_position;
        }
    }
    std::vector<double> curve_times = report.history;
    // Because the history is sorted, case_position is a valid insertion index; without a table it
    // is 0 in an empty list. A mark on the case or on a single step keeps the case out of the
    // curve.
    if (!marks.is_case_marked() && marks.step_reasons.isEmpty() && report.total > 0)
        curve_times.insert(curve_times.begin() + report.case_position, report.total);
    report.curve = StatisticsEngine::calculate_learning_curve(curve_times);
    return report;
}

} // namespace

CaseReport build_case_report(const CaseSnapshot &snapshot, const StepStatistics &stats, bool best10,
                             const std::optional<CaseTable> &table, bool include_mrn,
                             const std::vector<std::optional<double>> &targets,
                             const QStringList &goal_lines)
{
    return build_report(snapshot, stats, best10, table, include_mrn, targets, goal_lines,
                        std::nullopt);
}

std::optional<CaseReport> build_saved_case_report(const CaseSnapshot &snapshot,
                                                  const StepStatistics &stats, bool best10,
                                                  const CaseTable &table, bool include_mrn)
{
    const std::optional<int> row = find_duplicate(table, snapshot.fields.trimmed());
    if (!row)
        return std::nullopt;
    const std::optional<double> total = table.cell(*row, case_columns::TOTAL_TIME).value();
    if (!total)
        return std::nullopt;
    CaseSnapshot saved = snapshot;
    // Without records the report has no steps, and the saved total replaces their sum; a crop
    // start of 0 leaves the note times unshifted.
    saved.records.clear();
    saved.crop_start = 0.0;
    return build_report(saved, stats, best10, table, include_mrn, {}, {}, *total);
}

QString case_report_file_name(const CaseReport &report)
{
    QStringList parts {QStringLiteral("case_report")};
    for (const QString &part : {report.date, report.eye, report.procedure}) {
        // Characters other than letters, digits and hyphens become underscores, so "CC/IOL" gives
        // "CC_IOL" and no path separator gets into the name. An empty part is left out.
        QString clean;
        for (const QChar c : part)
            clean += c.isLetterOrNumber() || c == QLatin1Char('-') ? c : QLatin1Char('_');
        if (!clean.isEmpty())
            parts << clean;
    }
    return parts.join(QLatin1Char('_')) + QStringLiteral(".pdf");
}

} // namespace tvm
