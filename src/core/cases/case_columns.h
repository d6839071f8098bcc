#pragma once

#include "case_table.h"

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace tvm {

// The columns of a case table and the rows written into it: the one place that spells the
// fixed column names and knows the order in which a template and a saved case lay them out.
namespace case_columns {

inline constexpr QLatin1String NAME("Name");
inline constexpr QLatin1String DATE("Date");
inline constexpr QLatin1String EYE("Eye");
inline constexpr QLatin1String MODIFIERS("Modifiers");
inline constexpr QLatin1String TOTAL_TIME("Total time");
// Written by cases logged without video only.
inline constexpr QLatin1String SURGICAL_MODE("Surgical Mode");
inline constexpr QLatin1String SKILL_PREFIX("Skill - ");
// Text columns after all others, written once a case of the table is marked atypical: the
// reason for the whole case, and a JSON object of step column -> reason (AtypicalMarks).
inline constexpr QLatin1String ATYPICAL("Atypical");
inline constexpr QLatin1String ATYPICAL_STEPS("Atypical steps");

// "Name", "Date", "Eye", "Modifiers", "Surgical Mode": text, kept exactly as read.
const QStringList &identity_columns();
// The header of an empty table: "Name", "Date", "Eye", "Modifiers", "Total time", then the
// column of each step (mapped through step_to_csv_col), each once.
QStringList template_columns(const QStringList &steps);

} // namespace case_columns

// One row to be written into a case table: column names with their cells, in column order.
using RowValues = std::vector<std::pair<QString, Cell>>;

// What identifies a case in its table, trimmed as written.
struct CaseIdentity
{
    QString mrn;
    QString date; // "yyyy-MM-dd"
    QString eye;
    QString modifier;
};

// The row of a case timed on its video: the identity, "Total time" (the sum of `durations`)
// and one column per step of `steps`, durations with two decimals, empty for a step without
// one. `durations` are (step, seconds) in marking order; when several map to one column the
// last one counts.
RowValues video_case_row(const CaseIdentity &identity, const QStringList &steps,
                         const std::vector<std::pair<QString, double>> &durations);

// The row of a case logged without video: the identity, "Surgical Mode", "Total time" with
// two decimals and one "Skill - " column per (skill, count), counts as whole numbers.
RowValues no_video_case_row(const CaseIdentity &identity, const QString &surgical_mode,
                            double total_seconds,
                            const std::vector<std::pair<QString, qint64>> &skill_counts);

} // namespace tvm
