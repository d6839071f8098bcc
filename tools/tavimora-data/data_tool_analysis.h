#pragma once

#include "data_tool.h"

#include "core/analysis/analysis_filter.h"
#include "core/analysis/analysis_table.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

namespace tvm {
class EncryptionHandler;
}

// The analysis commands of tavimora-data: the combined case table ("export") and the
// statistics of its series ("stats"), filtered as the analysis window filters them.
namespace tvm::data_tool {

// Whether the application keeps the data directory's patient data encrypted: its security
// settings as the application reads them (the defaults when the file is missing or damaged).
// Decides, by the twin rule, which copy of a case table the commands read.
bool keeps_patient_data_encrypted(const QString &data_dir);

// The series of a filtered, date-ordered case table as the "stats" command prints them:
// {"cases": rows, "series": [{"name", "times", "summary", "possible_time_save",
// "milestones", "learning_curve", "outliers"}, ...], "sum_of_best": [...]}. "Total time"
// comes first, then every column of series_columns (the columns the analysis window's
// "Totals" tab lists: each read for its numbers, text cells left out); a series without a
// number is left out. "possible_time_save" is the mean minus the best (null for a "Skill - "
// count); "sum_of_best" holds one entry per procedure, {"procedure", "steps", "sum_of_best",
// "best_total", "difference"}, as sum_of_best_by_procedure gives them.
nlohmann::ordered_json case_statistics(const AnalysisTable &cases);

// True when the case-totals folder of `data_dir` holds an encrypted case table, so that the
// key (salt and password) is needed to read the cases.
bool case_tables_need_key(const QString &data_dir);

// Reads every case table of the data directory's case-totals folder (never creating it),
// filters and orders the cases, and writes CSV ("export") or JSON ("stats") to `s.out`.
// `handler` may be null when no case table is encrypted. A case table that cannot be read
// stops the command: nothing goes to `s.out`, the table is named on `s.err` and the status
// is EXIT_USAGE.
int export_cases(const QString &data_dir, std::shared_ptr<const EncryptionHandler> handler,
                 const CaseFilter &filter, Streams &s);
int case_stats(const QString &data_dir, std::shared_ptr<const EncryptionHandler> handler,
               const CaseFilter &filter, Streams &s);

} // namespace tvm::data_tool
