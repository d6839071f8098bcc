/*
 * Asks for an atypical mark and turns a case's marks into readable lines. Both functions identify
 * a step by the column name that step_to_csv_col gives, not by its label, so two labels with the
 * same column share one mark. The caller's marks are never changed in place; it has to store the
 * returned copy.
 */
#include "atypical_prompts.h"

#include "base/prompts.h"
#include "core/cases/step_columns.h"

namespace tvm {

// The typed reason is reduced to single spaces and cut to the maximum length, then trimmed again
// because the cut can fall just after a space.
std::optional<AtypicalMarks> ask_atypical_mark(Prompts &prompts, QWidget *parent,
                                               const AtypicalMarks &current,
                                               const QStringList &steps,
                                               const std::optional<QString> &step)
{
    std::optional<QString> chosen = step;
    if (!chosen) {
        QStringList items {WHOLE_CASE_ITEM};
        items << steps;
        chosen = prompts.get_item(parent, QStringLiteral("Mark Atypical"),
                                  QStringLiteral("Mark as atypical:"), items, 0, false);
        if (!chosen)
            return std::nullopt;
    }
    // A step named by the caller is always treated as a step, even if its label reads like the
    // whole-case item.
    const bool whole = *chosen == WHOLE_CASE_ITEM && !step;
    const QString column = whole ? QString() : step_to_csv_col(*chosen);
    const QString previous = whole ? current.case_reason : current.step_reasons.value(column);
    const QString label = whole
        ? QStringLiteral("Why is this case atypical? (empty clears the mark)")
        : QStringLiteral("Why is step \"%1\" atypical? (empty clears the mark)").arg(*chosen);
    const std::optional<QString> answer
        = prompts.get_text(parent, QStringLiteral("Atypical Reason"), label, Box::Normal, previous);
    // Cancelling leaves here with no result, whereas an empty answer goes on and clears the mark.
    if (!answer)
        return std::nullopt;
    // One line: the reason lives in a table cell beside the times.
    const QString reason = answer->simplified().left(ATYPICAL_REASON_MAX).trimmed();
    // An emptied step reason is removed rather than stored as empty text, because atypical_lines()
    // prints a line for any column present.
    AtypicalMarks marks = current;
    if (whole)
        marks.case_reason = reason;
    else if (reason.isEmpty())
        marks.step_reasons.remove(column);
    else
        marks.step_reasons.insert(column, reason);
    return marks;
}

QStringList atypical_lines(const AtypicalMarks &marks, const QStringList &steps)
{
    QStringList lines;
    if (marks.is_case_marked())
        lines << QStringLiteral("Atypical case: %1").arg(marks.case_reason.trimmed());
    QStringList shown;
    // When two steps map to the same column, the first one's label is printed and the second is
    // skipped.
    for (const QString &step : steps) {
        const QString column = step_to_csv_col(step);
        if (marks.step_reasons.contains(column) && !shown.contains(column)) {
            lines << QStringLiteral("Atypical step %1: %2").arg(step, marks.step_reasons[column]);
            shown << column;
        }
    }
    for (auto it = marks.step_reasons.cbegin(); it != marks.step_reasons.cend(); ++it)
        if (!shown.contains(it.key()))
            lines << QStringLiteral("Atypical step %1: %2").arg(it.key(), it.value());
    return lines;
}

} // namespace tvm
