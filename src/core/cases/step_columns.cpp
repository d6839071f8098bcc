/*
 * Maps a step name to its case-table column through a fixed lookup; unlisted names come back
 * unchanged.
 */
#include "step_columns.h"

namespace tvm {

const QHash<QString, QString> STEP_TO_CSV_COLUMN = {
    {QStringLiteral("Phaco"), QStringLiteral("Quads")},
    {QStringLiteral("Hydrate/Check wounds"), QStringLiteral("Check wounds")},
};

QString step_to_csv_col(const QString &step_name)
{
    return STEP_TO_CSV_COLUMN.value(step_name, step_name);
}

} // namespace tvm
