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
    const AnalysisTable filtered = AnalysisDataManager::get_filtered_data(
        df, filter.modifier, filter.date_from, filter.date_to);
    const QString date = QStringLiteral("Date");
    if (filtered.empty() || !filtered.has_column(date))
        return filtered;

    std::vector<int> order(std::size_t(filtered.row_count()));
    std::iota(order.begin(), order.end(), 0);
    // Stable: cases of one date stay in the order of the combined table.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const bool a_missing = filtered.is_missing(a, date);
        const bool b_missing = filtered.is_missing(b, date);
        if (a_missing || b_missing)
            return !a_missing && b_missing;
        return filtered.text(a, date) < filtered.text(b, date);
    });
    return filtered.rows_at(order);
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
    if (df.has_column(column)) {
        QSet<QString> seen;
        for (int r = 0; r < df.row_count(); ++r) {
            const QString m = df.text(r, column).trimmed();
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
