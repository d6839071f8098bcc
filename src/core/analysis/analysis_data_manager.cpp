/*
 * Collects the saved case tables of a folder into one table and answers queries on it. A full load
 * lists plain paths, reads each through the twin rule, converts it to a typed table, stacks the
 * results and removes repeated cases. The filters and the shared-step search are static and work
 * on what they are handed, while the step query starts a full load of its own. Single tables go
 * through a cache that the full load may empty but does not read. The sorted path order matters,
 * because it decides which copy of a repeated case survives.
 */
#include "analysis_data_manager.h"

#include "analysis_filter.h"

#include "base/app_paths.h"
#include "base/console.h"
#include "base/error.h"
#include "core/cases/case_columns.h"
#include "core/cases/step_columns.h"
#include "core/crypto/encryption_handler.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>

namespace tvm {

namespace {

const QString ENC_SUFFIX = QStringLiteral(".enc");
const QString OLD_SUFFIX = QStringLiteral("_old.csv");
// The columns that identify one case across tables ("Modifiers" is deliberately not one).
const QStringList DUPLICATE_KEYS
    = {case_columns::NAME, case_columns::DATE, case_columns::EYE, case_columns::TOTAL_TIME};

QString trimmed_modifier(const AnalysisTable &table, int row)
{
    return table.text(row, QStringLiteral("Modifiers")).trimmed();
}

// The cell's text, trimmed, by column position (-1: the table lacks the column, ""). The
// text lives in `scratch`; trimming a view copies nothing.
QStringView trimmed_text(const AnalysisTable &table, int row, int column, QString &scratch)
{
    if (column < 0)
        return {};
    scratch = table.text(row, column);
    return QStringView(scratch).trimmed();
}

} // namespace

AnalysisDataManager::AnalysisDataManager(TwinAccess access)
    : access_(std::move(access))
{ }

void AnalysisDataManager::set_encryption_handler(
    std::shared_ptr<const EncryptionHandler> encryption_handler)
{
    access_.handler = std::move(encryption_handler);
}

void AnalysisDataManager::set_totals_dir(std::function<QString()> totals_dir)
{
    totals_dir_ = std::move(totals_dir);
}

void AnalysisDataManager::set_message_sink(std::function<void(const QString &)> sink)
{
    sink_ = std::move(sink);
}

void AnalysisDataManager::message(const QString &line) const
{
    if (sink_)
        sink_(line);
    else
        print_line(line);
}

// Works on names alone and opens no file. A plain file and its twin collapse into one entry:
// "all_cases_a.csv" and "all_cases_a.csv.enc" both give "all_cases_a.csv", and a twin without a
// plain file still gives the plain path, which need not exist.
QStringList AnalysisDataManager::case_table_paths(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    QSet<QString> paths;
    const QStringList names
        = dir.entryList({QStringLiteral("all_cases*.csv"), QStringLiteral("all_cases*.csv.enc")},
                        QDir::Files | QDir::CaseSensitive);
    for (QString name : names) {
        // The suffix has to go before the "_old" test, or "all_cases_old.csv.enc" would slip past
        // it.
        if (name.endsWith(ENC_SUFFIX))
            name.chop(ENC_SUFFIX.size());
        // An "_old" table is a kept-aside copy: reading it would count its cases twice.
        if (name.endsWith(OLD_SUFFIX))
            continue;
        paths.insert(dir.filePath(name));
    }
    // QSet has no dependable order, so the paths are sorted to make the read order, and with it
    // the surviving duplicates, the same on each run.
    QStringList sorted(paths.begin(), paths.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Reports problems in two ways: as lines through message() and as the failure handed back. The
// failure is filled whether or not a value was read, so a caller must test the returned table
// first.
std::optional<CaseTable>
AnalysisDataManager::read_case_table(const QString &plain_path,
                                     std::optional<ReadFailure> &failure) const
{
    failure.reset();
    TwinRead<CaseTable> read = read_by_twin_rule<CaseTable>(
        plain_path, access_, [](const QByteArray &bytes) { return CaseTable::parse(bytes); });
    if (!read.leftover.isEmpty())
        message(QStringLiteral("Ignoring the plain copy left beside an encrypted CSV: %1")
                    .arg(read.leftover));
    // Each failure is reported, but each pass overwrites the one before, so the caller receives
    // the last.
    for (const auto &f : read.failures) {
        failure = ReadFailure {f.copy.path, f.message};
        message(QStringLiteral("Error reading %1%2: %3")
                    .arg(f.copy.encrypted ? QStringLiteral("encrypted ") : QString(), f.copy.path,
                         f.message));
    }
    return std::move(read.value);
}

// Starts a new failure list on each call, so last_read_failures() describes the latest load alone.
// A table that cannot be read is left out and the others still load.
AnalysisTable AnalysisDataManager::load_all_procedure_data(bool force_reload)
{
    failures_.clear();
    if (force_reload)
        cache_.clear();
    const QString folder = totals_dir_ ? totals_dir_() : app_paths::totals_dir();

    // Each table typed as soon as it is read, so that the memory of one parse serves the
    // next; the typed tables are then stacked by moving their columns.
    std::vector<std::pair<AnalysisTable, QString>> tables;
    for (const QString &path : case_table_paths(folder)) {
        std::optional<ReadFailure> failure;
        std::optional<CaseTable> table = read_case_table(path, failure);
        if (!table) {
            // No table and no failure means there was nothing to report, so the path is passed
            // over silently.
            if (failure)
                failures_.push_back(*failure);
            continue;
        }
        // A table without rows is not a failure; skipping it also keeps its columns out of the
        // combined table.
        if (table->row_count() == 0)
            continue;
        tables.emplace_back(AnalysisTable::from_case_table(*table), QFileInfo(path).fileName());
    }
    if (tables.empty())
        return {};
    AnalysisTable combined
        = AnalysisTable::stack(std::move(tables), QString::fromLatin1(SOURCE_FILE_COLUMN));
    // This must follow the stacking, since copies of a case may stand in different tables. With
    // "all_cases_a.csv" and "all_cases_b.csv" holding the same name, date, eye and total time, the
    // row from the second stays, even if the modifiers differ.
    combined.drop_duplicates_keep_last(DUPLICATE_KEYS);
    return combined;
}

// Caches under the path exactly as given. A failed read is not cached, so the next call tries the
// files again, and it is not added to last_read_failures(). A cached table is returned without
// looking at the file, so later changes on disk show only after a load with force_reload.
std::optional<AnalysisTable> AnalysisDataManager::load_master_file(const QString &path)
{
    if (const auto it = cache_.find(path); it != cache_.end())
        return it->second;
    std::optional<ReadFailure> failure;
    const std::optional<CaseTable> table = read_case_table(path, failure);
    if (!table)
        return std::nullopt;
    return cache_.emplace(path, AnalysisTable::from_case_table(*table)).first->second;
}

AnalysisTable AnalysisDataManager::get_filtered_data(const AnalysisTable &table,
                                                     const std::optional<QString> &modifier,
                                                     const std::optional<QString> &date_start,
                                                     const std::optional<QString> &date_end)
{
    if (table.empty())
        return table;
    return table.rows_at(get_filtered_rows(table, modifier, date_start, date_end));
}

// Compares dates as text, which matches calendar order for year-first, zero-padded dates. With
// bounds "2025-01-01" and "2025-01-31", "2025-01-31" is kept and "2025-02-01" is dropped. If the
// table has no "Modifiers" column, each row counts as having empty text, so a named modifier keeps
// none.
std::vector<int> AnalysisDataManager::get_filtered_rows(const AnalysisTable &table,
                                                        const std::optional<QString> &modifier,
                                                        const std::optional<QString> &date_start,
                                                        const std::optional<QString> &date_end)
{
    std::vector<int> kept;
    if (table.empty())
        return kept;
    const int date = table.column_index(QStringLiteral("Date"));
    const int modifiers = table.column_index(QStringLiteral("Modifiers"));
    const bool by_modifier = modifier && *modifier != QLatin1String(ALL_CASES);
    const bool by_date = date >= 0 && (date_start || date_end);

    // One buffer serves all rows; each trimmed view into it is compared before the next row
    // overwrites it.
    QString scratch;
    kept.reserve(std::size_t(table.row_count()));
    for (int r = 0; r < table.row_count(); ++r) {
        if (by_modifier && trimmed_text(table, r, modifiers, scratch) != *modifier)
            continue;
        if (by_date) {
            // Tested before the text comparison, so that a missing date cannot pass an upper bound
            // by sorting as empty text.
            if (table.is_missing(r, date))
                continue;
            const QString d = table.text(r, date);
            if ((date_start && d < *date_start) || (date_end && d > *date_end))
                continue;
        }
        kept.push_back(r);
    }
    return kept;
}

// Gathers every step with its presets first, then keeps those with at least two entries. If preset
// A lists x and y, and preset B lists y and z, the result is y with A and B. A step listed twice
// within one preset also reaches two entries.
SharedSteps AnalysisDataManager::find_shared_steps(const nlohmann::ordered_json &presets)
{
    SharedSteps all;
    if (!presets.is_object())
        return all;
    for (const auto &[preset_name, preset] : presets.items()) {
        // The contains() test must come before the subscript, because reading a missing key from a
        // const JSON object is undefined. Malformed presets are skipped rather than reported.
        if (!preset.is_object() || !preset.contains("base_steps")
            || !preset["base_steps"].is_array())
            continue;
        const QString preset_text = QString::fromStdString(preset_name);
        for (const auto &step : preset["base_steps"]) {
            if (!step.is_string())
                continue;
            const QString step_name = QString::fromStdString(step.get<std::string>());
            // The linear search over a vector keeps the steps in the order they were first met,
            // which a hash map would lose.
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const auto &entry) { return entry.first == step_name; });
            if (it == all.end())
                all.emplace_back(step_name, QStringList {preset_text});
            else
                it->second.append(preset_text);
        }
    }
    SharedSteps shared;
    for (auto &entry : all) {
        if (entry.second.size() >= 2)
            shared.push_back(std::move(entry));
    }
    return shared;
}

// Reads all the tables again on each call, which also replaces the list of read failures. Repeated
// cases are already gone, so a case contributes at most one row.
StepTimeTable AnalysisDataManager::get_step_data_across_procedures(const QString &step)
{
    const AnalysisTable df = load_all_procedure_data();
    const QString column = step_to_csv_col(step);
    StepTimeTable out;
    if (df.empty() || !df.has_column(column))
        return out;
    for (int r = 0; r < df.row_count(); ++r) {
        // A case without a number for the step is left out instead of counting as zero seconds.
        const std::optional<double> time = df.number(r, column);
        if (!time)
            continue;
        StepTimeRow row;
        row.time = *time;
        row.procedure = trimmed_modifier(df, r);
        if (row.procedure.isEmpty())
            row.procedure = QStringLiteral("Unknown");
        row.date = df.text(r, QStringLiteral("Date"));
        row.name = df.text(r, QStringLiteral("Name"));
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace tvm
