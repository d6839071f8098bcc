#pragma once

#include "case_folder.h"
#include "core/cases/case_columns.h"
#include "core/cases/case_table.h"
#include "core/timing/timing_session.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tvm {

class CaseStorage;

// The identity of a case in its table, from trimmed fields.
CaseIdentity case_identity(const CaseFields &trimmed);

// The per-case table: one row per step record in marking order, times on the loaded video's
// time line, "Delta vs Avg" against the step's all-cases average (empty without one).
CaseTable per_case_table(const std::vector<StepRecord> &records,
                         const std::function<std::optional<double>(const QString &)> &average_of);

// The master-table row of a saved case: the trimmed fields, "Total time" and one column per
// step of `steps` (mapped through step_to_csv_col), durations with two decimals; when
// several records map to one column the last one counts.
RowValues case_row(const CaseFields &trimmed, const QStringList &steps,
                   const std::vector<StepRecord> &records);

// The first row whose "Name", "Eye", "Modifiers" and "Date" equal the given values (cells
// compared as trimmed text). A table lacking one of these columns has no duplicate.
std::optional<int> find_duplicate(const CaseTable &table, const CaseFields &trimmed);

// Appends the columns of `row` the table lacks, then writes its values into `target` or, when
// absent, into a new row at the end. Gives the row written.
int put_row(CaseTable &table, const RowValues &row, std::optional<int> target);

// A case table as found on disk.
struct TableRead
{
    enum class State { Missing, Read, Unreadable };
    State state = State::Missing;
    CaseTable table;
    QString error; // Unreadable: why each existing form could not be read
};

// Reads a case table through the storage, by the twin rule. A table that exists (plain or
// twin) but whose copy in force does not read is Unreadable, with the reading errors; it
// must not be replaced.
TableRead read_case_table(const CaseStorage &storage, const QString &path);

} // namespace tvm
