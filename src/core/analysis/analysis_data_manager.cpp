#include "analysis_data_manager.h"

#include "analysis_filter.h"

#include "base/app_paths.h"
#include "base/console.h"
#include "base/error.h"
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
const QStringList DUPLICATE_KEYS = {QStringLiteral("Name"), QStringLiteral("Date"),
                                    QStringLiteral("Eye"), QStringLiteral("Total time")};

// The key of one cell for finding copies of a case: two missing cells are equal, numbers
// compare by value (83.20 and 83.2 are one time), text by its characters.
void append_key(QString &key, const AnalysisTable &table, int row, const QString &column)
{
    if (table.is_missing(row, column)) {
        key += QStringLiteral("M;");
        return;
    }
    QString part;
    if (table.is_numeric(column)) {
        const double v = *table.number(row, column);
        part = QStringLiteral("N") + QString::number(v == 0.0 ? 0.0 : v, 'g', 17);
    } else {
        part = QStringLiteral("T") + table.text(row, column);
    }
    key += QString::number(part.size()) + QLatin1Char(':') + part;
}

// The rows of `table` without the earlier copies of a case: of the rows that agree in every
// key column the table has, only the last remains, in its place.
AnalysisTable drop_duplicates(const AnalysisTable &table)
{
    QStringList keys;
    for (const QString &k : DUPLICATE_KEYS) {
        if (table.has_column(k))
            keys.append(k);
    }
    if (keys.isEmpty())
        return table;

    QSet<QString> seen;
    std::vector<int> kept;
    for (int r = table.row_count() - 1; r >= 0; --r) {
        QString key;
        for (const QString &k : std::as_const(keys))
            append_key(key, table, r, k);
        if (!seen.contains(key)) {
            seen.insert(key);
            kept.push_back(r);
        }
    }
    std::reverse(kept.begin(), kept.end());
    return table.rows_at(kept);
}

// The tables stacked in read order: the union of their columns in order of first appearance,
// then the source file's name, last. Cells of columns a table lacks are empty.
CaseTable stack(const std::vector<std::pair<CaseTable, QString>> &tables)
{
    const QString source = QString::fromLatin1(AnalysisDataManager::SOURCE_FILE_COLUMN);
    QStringList columns;
    for (const auto &entry : tables) {
        for (const QString &c : entry.first.columns()) {
            if (c != source && !columns.contains(c))
                columns.append(c);
        }
    }
    columns.append(source);

    CaseTable combined(columns);
    const int source_index = combined.column_index(source);
    for (const auto &[table, file_name] : tables) {
        std::vector<int> target(std::size_t(table.column_count()), -1);
        for (int c = 0; c < table.column_count(); ++c) {
            if (table.columns().at(c) != source)
                target[std::size_t(c)] = combined.column_index(table.columns().at(c));
        }
        for (int r = 0; r < table.row_count(); ++r) {
            const int row = combined.add_row();
            for (int c = 0; c < table.column_count(); ++c) {
                if (target[std::size_t(c)] >= 0)
                    combined.set_cell(row, target[std::size_t(c)], table.cell(r, c));
            }
            combined.set_cell(row, source_index, Cell::of_text(file_name));
        }
    }
    return combined;
}

QString trimmed_modifier(const AnalysisTable &table, int row)
{
    return table.text(row, QStringLiteral("Modifiers")).trimmed();
}

} // namespace

AnalysisDataManager::AnalysisDataManager(
    std::shared_ptr<const EncryptionHandler> encryption_handler)
    : handler_(std::move(encryption_handler))
{ }

void AnalysisDataManager::set_encryption_handler(
    std::shared_ptr<const EncryptionHandler> encryption_handler)
{
    handler_ = std::move(encryption_handler);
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
        if (name.endsWith(ENC_SUFFIX))
            name.chop(ENC_SUFFIX.size());
        // An "_old" table is a kept-aside copy: reading it would count its cases twice.
        if (name.endsWith(OLD_SUFFIX))
            continue;
        paths.insert(dir.filePath(name));
    }
    QStringList sorted(paths.begin(), paths.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

std::optional<CaseTable>
AnalysisDataManager::read_case_table(const QString &plain_path,
                                     std::optional<ReadFailure> &failure) const
{
    failure.reset();
    if (QFileInfo::exists(plain_path)) {
        try {
            return CaseTable::parse(read_whole_file(plain_path));
        } catch (const std::exception &e) {
            failure = ReadFailure {plain_path, error_text(e)};
            message(QStringLiteral("Error reading %1: %2").arg(plain_path, failure->message));
        }
    }
    const QString twin = plain_path + ENC_SUFFIX;
    if (handler_ && QFileInfo::exists(twin)) {
        try {
            // The plaintext lives only in memory; it is never written anywhere.
            const QByteArray plain = handler_->decrypt_data(read_whole_file(twin));
            return CaseTable::parse(plain);
        } catch (const std::exception &e) {
            failure = ReadFailure {twin, error_text(e)};
            message(QStringLiteral("Error reading encrypted %1: %2").arg(twin, failure->message));
        }
    }
    return std::nullopt;
}

AnalysisTable AnalysisDataManager::load_all_procedure_data(bool force_reload)
{
    failures_.clear();
    if (force_reload)
        cache_.clear();
    const QString folder = totals_dir_ ? totals_dir_() : app_paths::totals_dir();

    std::vector<std::pair<CaseTable, QString>> tables;
    for (const QString &path : case_table_paths(folder)) {
        std::optional<ReadFailure> failure;
        std::optional<CaseTable> table = read_case_table(path, failure);
        if (!table) {
            if (failure)
                failures_.push_back(*failure);
            continue;
        }
        if (table->row_count() == 0)
            continue;
        tables.emplace_back(std::move(*table), QFileInfo(path).fileName());
    }
    if (tables.empty())
        return {};
    return drop_duplicates(AnalysisTable::from_case_table(stack(tables)));
}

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
    const QString date = QStringLiteral("Date");
    const bool by_modifier = modifier && *modifier != QLatin1String(ALL_CASES);
    const bool by_date = table.has_column(date) && (date_start || date_end);

    std::vector<int> kept;
    kept.reserve(std::size_t(table.row_count()));
    for (int r = 0; r < table.row_count(); ++r) {
        if (by_modifier && trimmed_modifier(table, r) != *modifier)
            continue;
        if (by_date) {
            if (table.is_missing(r, date))
                continue;
            const QString d = table.text(r, date);
            if (date_start && d < *date_start)
                continue;
            if (date_end && d > *date_end)
                continue;
        }
        kept.push_back(r);
    }
    return table.rows_at(kept);
}

SharedSteps AnalysisDataManager::find_shared_steps(const nlohmann::ordered_json &presets)
{
    SharedSteps all;
    if (!presets.is_object())
        return all;
    for (const auto &[preset_name, preset] : presets.items()) {
        if (!preset.is_object() || !preset.contains("base_steps")
            || !preset["base_steps"].is_array())
            continue;
        const QString preset_text = QString::fromStdString(preset_name);
        for (const auto &step : preset["base_steps"]) {
            if (!step.is_string())
                continue;
            const QString step_name = QString::fromStdString(step.get<std::string>());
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

StepTimeTable AnalysisDataManager::get_step_data_across_procedures(const QString &step)
{
    const AnalysisTable df = load_all_procedure_data();
    const QString column = step_to_csv_col(step);
    StepTimeTable out;
    if (df.empty() || !df.has_column(column))
        return out;
    for (int r = 0; r < df.row_count(); ++r) {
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
