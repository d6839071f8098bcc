#pragma once

#include "analysis_table.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace tvm {

// The modifier entry that means "no modifier filter".
inline constexpr const char *ALL_CASES = "All Cases";

// The global filters of the analysis: a modifier (absent or "All Cases": every case),
// inclusive date bounds as "yyyy-MM-dd" text (absent: unbounded), and whether the times the
// surgeon marked as atypical count (by default they do not).
struct CaseFilter
{
    std::optional<QString> modifier;
    std::optional<QString> date_from;
    std::optional<QString> date_to;
    bool include_atypical = false;
};

// The cases that the analysis tabs work on: `df` filtered with
// AnalysisDataManager::get_filtered_data, then ordered by "Date" text, ascending and stable
// (cases sharing a date keep their order in `df`), rows without a date last. Shared by the
// analysis window and the command-line tool so that both count the same cases. Unless the
// filter includes them, atypical times are then left out (without_atypical_times).
AnalysisTable filter_in_date_order(const AnalysisTable &df, const CaseFilter &filter);

// The table as statistics see it by default: the cases marked atypical as a whole dropped,
// and the times of marked steps (and the totals that contain them) made missing.
AnalysisTable without_atypical_times(const AnalysisTable &df);

// The window's lower bound from its start-date control: none for a date in 2000 or earlier
// (the control's "Any"), otherwise the date as "yyyy-MM-dd".
std::optional<QString> start_date_bound(const QDate &date);
// The window's upper bound from its end-date control: always the date as "yyyy-MM-dd".
QString end_date_bound(const QDate &date);

// The items of the modifier filter: "All Cases", then every distinct non-empty trimmed
// "Modifiers" text in ascending code-point order.
QStringList modifier_choices(const AnalysisTable &df);

} // namespace tvm
