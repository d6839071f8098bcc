/*
 * Picks the columns that can be treated as series and adds up the best step times for each
 * procedure. Rows are first grouped by their trimmed modifier text, then each group becomes a
 * table of its own whose columns are chosen afresh and passed to StatisticsEngine. Both steps read
 * cells through AnalysisTable, so they share its rule for what counts as a number.
 */
#include "case_series.h"

#include "analysis_data_manager.h"
#include "core/cases/case_columns.h"

#include <algorithm>
#include <map>

namespace tvm {

namespace {

const QString TOTAL_TIME = case_columns::TOTAL_TIME;

// QString's own < compares UTF-16 units, which puts characters above U+FFFF before those from
// U+E000 to U+FFFF. Comparing whole code points avoids that.
bool code_point_less(const QString &a, const QString &b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

bool has_number(const AnalysisTable &cases, int column)
{
    for (int row = 0; row < cases.row_count(); ++row)
        if (cases.number(row, column))
            return true;
    return false;
}

} // namespace

QStringList series_columns(const AnalysisTable &cases)
{
    static const QStringList NOT_A_SERIES = {
        case_columns::NAME,
        case_columns::DATE,
        case_columns::EYE,
        case_columns::MODIFIERS,
        QString::fromLatin1(AnalysisDataManager::SOURCE_FILE_COLUMN),
        TOTAL_TIME,
    };
    QStringList out;
    for (int c = 0; c < cases.column_count(); ++c) {
        const QString &column = cases.columns().at(c);
        if (!NOT_A_SERIES.contains(column) && has_number(cases, c))
            out.append(column);
    }
    return out;
}

std::vector<ProcedureSumOfBest> sum_of_best_by_procedure(const AnalysisTable &cases)
{
    // Rows by procedure; every row belongs to one.
    std::map<QString, std::vector<int>, decltype(&code_point_less)> groups(&code_point_less);
    const int modifiers = cases.column_index(QStringLiteral("Modifiers"));
    for (int row = 0; row < cases.row_count(); ++row) {
        QString procedure = modifiers < 0 ? QString() : cases.text(row, modifiers).trimmed();
        if (procedure.isEmpty())
            procedure = QString::fromLatin1(UNKNOWN_PROCEDURE);
        groups[procedure].push_back(row);
    }
    std::vector<ProcedureSumOfBest> out;
    for (const auto &[procedure, rows] : groups) {
        // Columns are chosen from this group alone, so a step timed only in other procedures adds
        // nothing here.
        const AnalysisTable group = cases.rows_at(rows);
        std::vector<std::vector<double>> steps;
        for (const QString &column : series_columns(group))
            if (!is_skill_count_column(column))
                steps.push_back(group.numbers(column));
        // No result means that no step has a time, and the procedure is left out.
        if (const auto stats = StatisticsEngine::sum_of_best(steps, group.numbers(TOTAL_TIME)))
            out.push_back({procedure, *stats});
    }
    return out;
}

} // namespace tvm
