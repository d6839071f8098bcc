#pragma once

#include "core/cases/atypical_marks.h"

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace tvm {

class Prompts;

// Longest reason kept: a mark is a note for the surgeon's own tables, not a report.
inline constexpr int ATYPICAL_REASON_MAX = 80;

// What the choice of "Mark Atypical" offers before the case's steps.
inline constexpr QLatin1String WHOLE_CASE_ITEM("Whole case");

// Asks through `prompts` which part of the case is atypical (the whole case or one of
// `steps`, unless `step` names it already) and a short reason; an empty reason clears that
// mark. Gives the case's marks after the answer, or nothing when the surgeon cancelled.
std::optional<AtypicalMarks> ask_atypical_mark(Prompts &prompts, QWidget *parent,
                                               const AtypicalMarks &current,
                                               const QStringList &steps,
                                               const std::optional<QString> &step = std::nullopt);

// The marks as lines for the summary and the Results tab, steps in `steps` order (a marked
// column no step maps to any more comes last under its column name):
// "Atypical case: torn capsule", "Atypical step Phaco: dropped nucleus". Empty without marks.
QStringList atypical_lines(const AtypicalMarks &marks, const QStringList &steps);

} // namespace tvm
