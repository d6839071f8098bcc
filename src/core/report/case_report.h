#pragma once

#include "core/analysis/statistics_engine.h"
#include "core/cases/case_table.h"
#include "core/timing/timing_session.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tvm {

struct CaseSnapshot;
class StepStatistics;

// One split of the case as the report shows it (seconds; start from the case's start).
struct CaseReportStep
{
    QString step;
    double start = 0.0;
    double duration = 0.0;
    std::optional<double> avg;
    std::optional<double> best;
    std::optional<double> target; // under a goal
    SplitVerdict verdict = SplitVerdict::NoComparison; // grey when marked atypical
    QString atypical_reason; // empty: not marked (a case's mark is in case_atypical_reason)
};

// Everything the one-page report of a case says, gathered from the case on screen, the step
// statistics and the procedure's case table; drawn by the report writer of the window.
struct CaseReport
{
    QString date;
    QString eye;
    QString procedure;
    QString surgery_mode;
    std::optional<QString> mrn; // only when the surgeon asked for it
    double total = 0.0;
    std::optional<double> avg_total;
    std::optional<double> best_total;
    QString case_atypical_reason;
    std::vector<CaseReportStep> steps;
    std::vector<std::pair<double, QString>> notes; // time from the case's start, text
    // The whole-case times of the procedure's other cases in date order (atypical ones left
    // out), and where this case falls among them by date.
    std::vector<double> history;
    int case_position = 0;
    // The power law fitted to the history with this case in its place (this case left out
    // when it is atypical); absent with fewer than the fit needs.
    std::optional<LearningCurve> curve;
    QStringList goal_lines;
};

// The report of the case in `snapshot` (timed on its video or saved), judged as the step
// table judges it (`best10`: against the best-ten average). `table` is the procedure's case
// table (none: no history); this case's own saved row is not counted in the history.
CaseReport build_case_report(const CaseSnapshot &snapshot, const StepStatistics &stats, bool best10,
                             const std::optional<CaseTable> &table, bool include_mrn,
                             const std::vector<std::optional<double>> &targets,
                             const QStringList &goal_lines);

// The report of a case logged without video (no step records on screen), from its saved row
// in `table` (the procedure's case table, found by the case's fields): the row's total time,
// the case's marks and the history. Nothing when the table has no row of the case or the
// row no total time.
std::optional<CaseReport> build_saved_case_report(const CaseSnapshot &snapshot,
                                                  const StepStatistics &stats, bool best10,
                                                  const CaseTable &table, bool include_mrn);

// The name offered for the report's file: never the MRN (the name may be seen by anyone):
// "case_report_2024-05-01_OD_CC.pdf".
QString case_report_file_name(const CaseReport &report);

} // namespace tvm
