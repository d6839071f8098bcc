#include "analysis_filter.h"

#include "analysis_data_manager.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace tvm {

namespace {

// Code-point order (QString's own operator< compares UTF-16 units).
bool code_point_less(const QString &a, const QString &b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

AnalysisTable filter_in_date_order(const AnalysisTable &df, const CaseFilter &filter)
{
    if (df.empty())
        return df;
    std::vector<int> order = AnalysisDataManager::get_filtered_rows(
        df, filter.modifier, filter.date_from, filter.date_to);
    const int date = df.column_index(QStringLiteral("Date"));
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
            if (da.isNull() || db.isNull())
                return !da.isNull() && db.isNull();
            return da < db;
        });
    }
    return df.rows_at(order);
}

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
    modifiers.prepend(QString::fromLatin1(ALL_CASES));
    return modifiers;
}

} // namespace tvm
