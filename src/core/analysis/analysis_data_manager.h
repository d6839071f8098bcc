#pragma once

#include "analysis_table.h"

#include "core/cases/table_twin.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tvm {

class EncryptionHandler;

// The steps that several procedure presets share: step name -> the names of the presets whose
// "base_steps" list holds it, only for steps named two or more times, in the order in which
// the steps were first met.
using SharedSteps = std::vector<std::pair<QString, QStringList>>;

// One case's time for one step, for comparing that step across procedures.
struct StepTimeRow
{
    double time = 0.0; // seconds
    QString procedure; // the case's "Modifiers", trimmed; "Unknown" when empty or absent
    QString date; // as stored; "" when absent
    QString name; // as stored; "" when absent

    bool operator==(const StepTimeRow &other) const = default;
};
using StepTimeTable = std::vector<StepTimeRow>;

// Gives the analysis one table of every saved case: finds the case tables ("all_cases*.csv"
// and their ".enc" twins) in the case-totals folder, reads each one by the twin rule of
// table_twin.h (the twin decrypted in memory only), stacks them and drops copies of a case that
// stands in more than one table. It only reads: it never writes, moves or deletes a file. Owned by
// the analysis window (and by the command-line tool); it holds a cache of single tables read with
// load_master_file and nothing else between calls.
class AnalysisDataManager final
{
public:
    // Column added to every row of the combined table: the plain file name of its table.
    static constexpr const char *SOURCE_FILE_COLUMN = "source_file";

    // A case table left out of the last load_all_procedure_data: the file whose reading
    // failed last (the plain file, or its twin when that was tried too) and the error.
    struct ReadFailure
    {
        QString path;
        QString message;
    };

    // The key may be null: encrypted tables are then skipped without a message. Without the
    // encryption setting, encryption counts as off.
    explicit AnalysisDataManager(TwinAccess access = {});

    void set_encryption_handler(std::shared_ptr<const EncryptionHandler> encryption_handler);
    // Where the case tables are looked for. By default the application's case-totals folder
    // (app_paths::totals_dir, whose refusals reach the caller of load_all_procedure_data);
    // the command-line tool gives a folder that it never creates.
    void set_totals_dir(std::function<QString()> totals_dir);
    // Where the one-line diagnostics ("Error reading ...") go; standard output by default.
    void set_message_sink(std::function<void(const QString &line)> sink);

    // Every case table read afresh and combined: the union of their columns in order of first
    // appearance, then `source_file` last; duplicates of "Name", "Date", "Eye" and
    // "Total time" removed, the last copy in read order kept. Empty when no table has a row.
    // `force_reload` empties the cache of load_master_file first.
    AnalysisTable load_all_procedure_data(bool force_reload = false);
    // The tables that the last load_all_procedure_data (or get_step_data_across_procedures)
    // could not read. Encrypted tables skipped for want of a handler are not listed.
    const std::vector<ReadFailure> &last_read_failures() const { return failures_; }

    // One case table by its plain path (its twin is found by appending ".enc"), from the
    // cache when read before. Absent when it cannot be read.
    std::optional<AnalysisTable> load_master_file(const QString &path);

    // Rows whose trimmed "Modifiers" text equals `modifier` (none or "All Cases": no modifier
    // filter) and whose "Date" text lies within the inclusive bounds; a row without a date
    // fails every bound. Rows keep their order.
    static AnalysisTable get_filtered_data(const AnalysisTable &table,
                                           const std::optional<QString> &modifier,
                                           const std::optional<QString> &date_start,
                                           const std::optional<QString> &date_end);
    // The positions of the rows that get_filtered_data keeps, ascending.
    static std::vector<int> get_filtered_rows(const AnalysisTable &table,
                                              const std::optional<QString> &modifier,
                                              const std::optional<QString> &date_start,
                                              const std::optional<QString> &date_end);

    // `presets`: the procedure presets mapping (preset name -> preset object).
    static SharedSteps find_shared_steps(const nlohmann::ordered_json &presets);

    // Every case that has a number for the step (read from the step's column), over all case
    // tables read afresh, in the combined table's order. Empty when no case has one.
    StepTimeTable get_step_data_across_procedures(const QString &step);

    // The plain paths of the case tables in `folder`, in read order (ascending full path):
    // "all_cases*.csv", and "all_cases*.csv.enc" without ".enc", each once; "_old.csv" dropped.
    static QStringList case_table_paths(const QString &folder);

private:
    // Reads one table by the twin rule. Absent when nothing reads; then `failure` holds the
    // last error, or stays empty when there was nothing to try.
    std::optional<CaseTable> read_case_table(const QString &plain_path,
                                             std::optional<ReadFailure> &failure) const;
    void message(const QString &line) const;

    TwinAccess access_;
    std::function<QString()> totals_dir_;
    std::function<void(const QString &)> sink_;
    std::map<QString, AnalysisTable> cache_;
    std::vector<ReadFailure> failures_;
};

} // namespace tvm
