#include "data_tool_analysis.h"

#include "base/app_paths.h"
#include "base/line_end.h"
#include "core/analysis/analysis_data_manager.h"
#include "core/analysis/case_series.h"
#include "core/analysis/statistics_engine.h"
#include "core/cases/case_columns.h"
#include "core/security/security_config.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace tvm::data_tool {

namespace {

std::ostream &operator<<(std::ostream &os, const QString &text)
{
    return os << text.toStdString();
}

nlohmann::ordered_json series_entry(const QString &name, const std::vector<double> &times)
{
    nlohmann::ordered_json entry;
    entry["name"] = name.toStdString();
    entry["times"] = times.size();
    entry["summary"] = StatisticsEngine::comprehensive_stats(times)->to_json();
    // A skill column counts; what could be saved is a time.
    entry["possible_time_save"] = is_skill_count_column(name)
        ? nlohmann::ordered_json(nullptr)
        : nlohmann::ordered_json(StatisticsEngine::time_save(times)->possible_time_save);
    nlohmann::ordered_json milestones = nlohmann::ordered_json::array();
    for (const Milestone &m : StatisticsEngine::detect_milestones(times))
        milestones.push_back({m.position, m.earlier_avg, m.later_avg, m.drop_pct});
    entry["milestones"] = std::move(milestones);
    const std::optional<LearningCurve> curve = StatisticsEngine::calculate_learning_curve(times);
    entry["learning_curve"] = curve ? curve->to_json() : nlohmann::ordered_json(nullptr);
    entry["outliers"] = StatisticsEngine::outlier_detection(times);
    return entry;
}

// The combined case table of the data directory, filtered and in date order; absent (after
// naming the tables on s.err) when a case table cannot be read.
QString totals_folder(const QString &data_dir)
{
    return data_dir + QLatin1Char('/') + QString::fromLatin1(app_paths::TOTALS_FOLDER);
}

std::optional<AnalysisTable> load_cases(const QString &data_dir,
                                        std::shared_ptr<const EncryptionHandler> handler,
                                        const CaseFilter &filter, Streams &s)
{
    const QString folder = totals_folder(data_dir);
    // The application refuses a linked folder; so does this tool, rather than follow it.
    if (QFileInfo(folder).isSymLink()) {
        s.err << "tavimora-data: the case totals folder must not be a symbolic link: "
              << QDir::toNativeSeparators(folder) << '\n';
        return std::nullopt;
    }

    // The manager only reads. Which copy of a table counts follows the directory's own
    // encryption setting; without an encrypted table there is no key to give.
    const bool encryption_on = keeps_patient_data_encrypted(data_dir);
    AnalysisDataManager manager(
        TwinAccess(std::move(handler), [encryption_on] { return encryption_on; }));
    manager.set_totals_dir([folder] { return folder; });
    QStringList notes;
    manager.set_message_sink([&notes](const QString &line) { notes.append(line); });
    const AnalysisTable df = manager.load_all_procedure_data();

    if (!manager.last_read_failures().empty()) {
        for (const auto &failure : manager.last_read_failures()) {
            s.err << "tavimora-data: cannot read case table "
                  << QDir::toNativeSeparators(failure.path) << ": " << failure.message << '\n';
        }
        return std::nullopt;
    }
    // A plain table that failed while its twin was read: worth knowing, not fatal.
    for (const QString &note : std::as_const(notes))
        s.err << "tavimora-data: " << note << '\n';
    return filter_in_date_order(df, filter);
}

// A text that a spreadsheet would run as a formula (or as the start of one) gets a leading
// apostrophe, which spreadsheets show as text and never evaluate.
QString neutralised(const QString &text)
{
    static const QString FORMULA_STARTS = QStringLiteral("=+-@\t\r");
    return !text.isEmpty() && FORMULA_STARTS.contains(text.front()) ? QLatin1Char('\'') + text
                                                                    : text;
}

// The table with every header and text cell neutralised; numbers (negative ones included)
// stay numbers.
AnalysisTable for_spreadsheets(const AnalysisTable &table)
{
    QStringList columns;
    std::vector<AnalysisTable::ColumnKind> kinds;
    for (int c = 0; c < table.column_count(); ++c) {
        columns << neutralised(table.columns().at(c));
        kinds.push_back(table.column_kind(c));
    }
    AnalysisTable out(columns, kinds);
    for (int r = 0; r < table.row_count(); ++r) {
        std::vector<Cell> cells;
        for (int c = 0; c < table.column_count(); ++c) {
            Cell cell = table.cell(r, c);
            if (table.column_kind(c) == AnalysisTable::ColumnKind::Text
                && cell.kind == Cell::Kind::Text)
                cell = Cell::of_text(neutralised(cell.text));
            cells.push_back(std::move(cell));
        }
        out.append_row(cells);
    }
    return out;
}

} // namespace

bool keeps_patient_data_encrypted(const QString &data_dir)
{
    const QString path = data_dir + QStringLiteral("/security_config.json");
    return SecurityConfig::encrypt_patient_data(
        SecurityConfig::read_only(path).value_or(SecurityConfig::default_config()));
}

nlohmann::ordered_json case_statistics(const AnalysisTable &cases)
{
    nlohmann::ordered_json result;
    result["cases"] = cases.row_count();
    nlohmann::ordered_json series = nlohmann::ordered_json::array();

    const QString total = case_columns::TOTAL_TIME;
    const std::vector<double> totals = cases.numbers(total);
    if (!totals.empty())
        series.push_back(series_entry(total, totals));
    for (const QString &column : series_columns(cases))
        series.push_back(series_entry(column, cases.numbers(column)));
    result["series"] = std::move(series);
    nlohmann::ordered_json sums = nlohmann::ordered_json::array();
    for (const ProcedureSumOfBest &p : sum_of_best_by_procedure(cases)) {
        nlohmann::ordered_json entry;
        entry["procedure"] = p.procedure.toStdString();
        entry.update(p.stats.to_json());
        sums.push_back(std::move(entry));
    }
    result["sum_of_best"] = std::move(sums);
    return result;
}

bool case_tables_need_key(const QString &data_dir)
{
    const QString folder = totals_folder(data_dir);
    for (const QString &plain : AnalysisDataManager::case_table_paths(folder))
        if (QFileInfo::exists(plain + QStringLiteral(".enc")))
            return true;
    return false;
}

int export_cases(const QString &data_dir, std::shared_ptr<const EncryptionHandler> handler,
                 const CaseFilter &filter, Streams &s)
{
    const std::optional<AnalysisTable> cases = load_cases(data_dir, std::move(handler), filter, s);
    if (!cases)
        return EXIT_USAGE;
    // No case table at all has no columns either: nothing to write, not even a header.
    if (cases->column_count() > 0) {
        const QByteArray csv = for_spreadsheets(*cases).to_csv(platform_line_end());
        s.out.write(csv.constData(), csv.size());
    }
    s.out.flush();
    return EXIT_OK;
}

int case_stats(const QString &data_dir, std::shared_ptr<const EncryptionHandler> handler,
               const CaseFilter &filter, Streams &s)
{
    const std::optional<AnalysisTable> cases = load_cases(data_dir, std::move(handler), filter, s);
    if (!cases)
        return EXIT_USAGE;
    s.out << case_statistics(*cases).dump(2) << '\n' << std::flush;
    return EXIT_OK;
}

} // namespace tvm::data_tool
