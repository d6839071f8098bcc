/*
 * Lays out the header and the rows of case tables. Both row builders start from identity_row and
 * append their own columns, so the order of the calls is the column order. Step names go through
 * step_to_csv_col in the template as well as in the row, which is what makes a saved case land in
 * the columns the template created.
 */
#include "case_columns.h"

#include "step_columns.h"

#include <map>

namespace tvm {

namespace case_columns {

const QStringList &identity_columns()
{
    static const QStringList columns {NAME, DATE, EYE, MODIFIERS, SURGICAL_MODE};
    return columns;
}

QStringList template_columns(const QStringList &steps)
{
    QStringList columns {NAME, DATE, EYE, MODIFIERS, TOTAL_TIME};
    for (const QString &step : steps) {
        const QString column = step_to_csv_col(step);
        // Several steps can map to one column; the first one fixes its position.
        if (!columns.contains(column))
            columns << column;
    }
    return columns;
}

} // namespace case_columns

namespace {

RowValues identity_row(const CaseIdentity &identity)
{
    return {{case_columns::NAME, Cell::of_text(identity.mrn)},
            {case_columns::DATE, Cell::of_text(identity.date)},
            {case_columns::EYE, Cell::of_text(identity.eye)},
            {case_columns::MODIFIERS, Cell::of_text(identity.modifier)}};
}

} // namespace

RowValues video_case_row(const CaseIdentity &identity, const QStringList &steps,
                         const std::vector<std::pair<QString, double>> &durations)
{
    double total = 0.0;
    std::map<QString, double> by_column;
    for (const auto &[step, seconds] : durations) {
        // The total adds every duration, while the map keeps the last one per column: two entries
        // of 10 and 15 for one step give a total of 25 and a cell of 15.
        total += seconds;
        by_column[step_to_csv_col(step)] = seconds;
    }
    RowValues row = identity_row(identity);
    row.emplace_back(case_columns::TOTAL_TIME, Cell::fixed(total, 2));
    for (const QString &step : steps) {
        const QString column = step_to_csv_col(step);
        const auto it = by_column.find(column);
        // A step that was not timed gets an empty cell rather than 0, so it is not taken for a
        // time of zero seconds.
        Cell cell = it == by_column.end() ? Cell::empty() : Cell::fixed(it->second, 2);
        // A step listed twice (or two steps sharing a column) keeps one column.
        bool replaced = false;
        // The row is searched because it is a plain list that would accept a column twice. Steps
        // sharing a column look up the same duration, so replacing writes an equal cell.
        for (auto &existing : row) {
            if (existing.first == column) {
                existing.second = cell;
                replaced = true;
            }
        }
        if (!replaced)
            row.emplace_back(column, cell);
    }
    return row;
}

RowValues no_video_case_row(const CaseIdentity &identity, const QString &surgical_mode,
                            double total_seconds,
                            const std::vector<std::pair<QString, qint64>> &skill_counts)
{
    RowValues row = identity_row(identity);
    // Here the mode stands between the identity and the total, a place the template header does
    // not have.
    row.emplace_back(case_columns::SURGICAL_MODE, Cell::of_text(surgical_mode));
    row.emplace_back(case_columns::TOTAL_TIME, Cell::fixed(total_seconds, 2));
    // Counts are written as whole numbers even in a column with empty cells.
    for (const auto &[skill, count] : skill_counts)
        row.emplace_back(case_columns::SKILL_PREFIX + skill, Cell::fixed(double(count), 0));
    return row;
}

} // namespace tvm
