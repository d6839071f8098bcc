#pragma once

#include "analysis_table.h"
#include "statistics_engine.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tvm {

// Which columns of a case table are series of times or counts, and how their best times add
// up. One home for these rules: the analysis window and the command-line tool both call them,
// so that both read the same cells and print the same figures.

// The procedure under which a case without a modifier is listed.
inline constexpr const char *UNKNOWN_PROCEDURE = "Unknown";

// The columns that form a series of their own: every column other than "Name", "Date",
// "Eye", "Modifiers", "source_file" and "Total time" that holds at least one cell reading as
// a number, in column order. A column with some text cells ("n/a") is read for its numbers,
// like every other use of a column in the analysis.
QStringList series_columns(const AnalysisTable &cases);

// The sum of best of the cases of one procedure.
struct ProcedureSumOfBest
{
    QString procedure; // the trimmed "Modifiers" text, UNKNOWN_PROCEDURE when empty
    SumOfBestStats stats;
};
// One entry per procedure among `cases` (ascending code-point order) whose cases have a time
// for at least one step: the sum of the best time of each of its step columns (counts
// of "Skill - " columns left out) beside its fastest "Total time". Best times of different
// procedures are never added together.
std::vector<ProcedureSumOfBest> sum_of_best_by_procedure(const AnalysisTable &cases);

} // namespace tvm
