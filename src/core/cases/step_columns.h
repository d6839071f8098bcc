#pragma once

#include <QHash>
#include <QString>

namespace tvm {

// Steps whose times are kept in a case-table column of another name. Every reader and
// writer of case tables maps step names through step_to_csv_col.
extern const QHash<QString, QString> STEP_TO_CSV_COLUMN;

// The case-table column of a step: "Phaco" -> "Quads", "Hydrate/Check wounds" ->
// "Check wounds", every other step under its own name.
QString step_to_csv_col(const QString &step_name);

} // namespace tvm
