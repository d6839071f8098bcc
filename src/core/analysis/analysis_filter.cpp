/*
 * Prepares the combined case table for the analysis views. Rows are chosen by AnalysisDataManager,
 * put in date order, and then, unless the filter asks for them, stripped of times marked atypical.
 * The helpers around this turn date controls into text bounds and list the modifiers that can be
 * chosen. Each function builds a new result and leaves its input table unchanged.
 */
#include "analysis_filter.h"

#include "analysis_data_manager.h"

#include "core/cases/atypical_marks.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace tvm {

namespace {

// Code-point order (QString's own operator< compares UTF-16 units).
bool code_point_less(const QString &a, const QString &b)
{
    // The two orders differ beyond the BMP: U+1F600 starts with the unit D83D, so by UTF-16 units
    // it sorts before U+FF21, but by code point after it.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

// Sorts row positions rather than rows, so the table is copied once, in its final order.
AnalysisTable filter_in_date_order(const AnalysisTable &df, const CaseFilter &filter)
{
    if (df.empty())
        return df;
    std::vector<int> order = AnalysisDataManager::get_filtered_rows(
        df, filter.modifier, filter.date_from, filter.date_to);
    const int date = df.column_index(QStringLiteral("Date"));
    // The vector is indexed by position in df, not in order, so it needs a slot for each row of df
    // although only the kept rows are filled.
    if (date >= 0) {
        // Each row's date text once (null for a missing date), rather than per comparison.
        std::vector<QString> dates(std::size_t(df.row_count()));
        for (const int r : order) {
            if (!df.is_missing(r, date))
                dates[std::size_t(r)] = df.text(r, date);
        }
        // Stable: cases of one date stay in the order of the combined table.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const QString &da = dates[std::size_t(a)];
            const QString &db = dates[std::size_t(b)];
            // Two missing dates must compare as equal, giving false both ways, because stable_sort
            // requires a strict weak ordering.
            if (da.isNull() || db.isNull())
                return !da.isNull() && db.isNull();
            return da < db;
        });
    }
    AnalysisTable ordered = df.rows_at(order);
    return filter.include_atypical ? ordered : without_atypical_times(ordered);
}

// Rebuilds the table row by row with the same columns and kinds, so callers can use the result
// like the input. A table with neither mark column is returned as it is.
AnalysisTable without_atypical_times(const AnalysisTable &df)
{
    const int case_column = df.column_index(AtypicalMarks::CASE_COLUMN);
    const int steps_column = df.column_index(AtypicalMarks::STEPS_COLUMN);
    if (case_column < 0 && steps_column < 0)
        return df;
    std::vector<AnalysisTable::ColumnKind> kinds;
    for (int c = 0; c < df.column_count(); ++c)
        kinds.push_back(df.column_kind(c));
    AnalysisTable kept(df.columns(), kinds);
    for (int r = 0; r < df.row_count(); ++r) {
        const AtypicalMarks marks
            = AtypicalMarks::from_cells(case_column < 0 ? QString() : df.text(r, case_column),
                                        steps_column < 0 ? QString() : df.text(r, steps_column));
        if (marks.is_case_marked())
            continue;
        std::vector<Cell> cells;
        cells.reserve(std::size_t(df.column_count()));
        for (int c = 0; c < df.column_count(); ++c) {
            const QString &name = df.columns().at(c);
            // Identity columns are tested first, so a mark cannot blank the cells that tell which
            // case a row is.
            cells.push_back(!CaseTable::is_identity_column(name) && marks.excludes(name)
                                ? Cell::empty()
                                : df.cell(r, c));
        }
        kept.append_row(cells);
    }
    return kept;
}

// The cut is by year: 2000-12-31 gives no bound, while 2001-01-01 gives "2001-01-01".
std::optional<QString> start_date_bound(const QDate &date)
{
    if (!date.isValid() || date.year() <= 2000)
        return std::nullopt;
    return date.toString(Qt::ISODate);
}

QString end_date_bound(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

QStringList modifier_choices(const AnalysisTable &df)
{
    QStringList modifiers;
    const QString column = QStringLiteral("Modifiers");
    if (const int index = df.column_index(column); index >= 0) {
        QSet<QString> seen;
        for (int r = 0; r < df.row_count(); ++r) {
            const QString m = df.text(r, index).trimmed();
            if (!m.isEmpty() && !seen.contains(m)) {
                seen.insert(m);
                modifiers.append(m);
            }
        }
        std::sort(modifiers.begin(), modifiers.end(), code_point_less);
    }
    // Added after the sort so that it stays first whatever the modifiers are; it is the sole entry
    // when the table has no modifier text.
    modifiers.prepend(QString::fromLatin1(ALL_CASES));
    return modifiers;
}

} // namespace tvm
