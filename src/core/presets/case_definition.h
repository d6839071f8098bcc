#pragma once

#include <QString>
#include <QStringList>

namespace tvm {

// What the case on screen is timed against: its step list, the procedure modifier in force
// ("" is the standard procedure) and the master case table its statistics come from.
struct CaseDefinition
{
    QStringList steps;
    QString current_modifier;
    QString master_file; // plain path; the storage finds its encrypted twin

    // The standard procedure: the default steps and the table "all_cases.csv".
    static CaseDefinition standard();
};

} // namespace tvm
