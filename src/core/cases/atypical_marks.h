#pragma once

#include "case_columns.h"

#include <QMap>
#include <QString>

namespace tvm {

class CaseTable;

// A case, or single steps of it, that the surgeon marked as atypical (a torn capsule, a
// dropped nucleus) with a short reason. Marked times stay in the tables but are left out of
// every average, best, best-ten, learning curve, trend, consistency and sum of best unless
// the surgeon asks to include them. Stored in two text columns after all others, so that a
// table without them (or a reader that does not know them) means "nothing marked":
// - "Atypical": the reason for the whole case (empty: not marked);
// - "Atypical steps": a JSON object mapping step columns ("Quads", not "Phaco") to reasons.
struct AtypicalMarks
{
    static inline const QString CASE_COLUMN = case_columns::ATYPICAL;
    static inline const QString STEPS_COLUMN = case_columns::ATYPICAL_STEPS;

    QString case_reason; // empty: the case as a whole is not marked
    QMap<QString, QString> step_reasons; // step column -> reason (never empty)

    bool is_case_marked() const { return !case_reason.trimmed().isEmpty(); }
    bool empty() const { return !is_case_marked() && step_reasons.isEmpty(); }
    // Whether the time in `column` ("Total time" or a step column) is left out of statistics:
    // every time of a marked case; a marked step's time; and the total of a case with a
    // marked step, since that total contains the marked time.
    bool excludes(const QString &column) const;

    // The cells as stored ("" for no step marks) and back. A steps cell that is not a JSON
    // object of texts reads as no marks (and is written back as read by the table itself).
    QString steps_cell() const;
    static AtypicalMarks from_cells(const QString &case_cell, const QString &steps_cell);

    bool operator==(const AtypicalMarks &) const = default;
};

// The marks of one row of a case table (nothing marked when the columns are absent).
AtypicalMarks atypical_marks_of(const CaseTable &table, int row);
// Writes the marks into a row, adding the two columns at the end when a mark needs them.
void set_atypical_marks(CaseTable &table, int row, const AtypicalMarks &marks);
// The table as statistics see it: rows of marked cases dropped, marked times emptied.
CaseTable without_atypical_times(const CaseTable &table);

} // namespace tvm
