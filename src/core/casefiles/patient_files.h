#pragma once

#include <QString>
#include <QStringList>

namespace tvm {

class CaseStorage;

// What bring_patient_files_into_form did. `problems` are console lines that name no patient.
struct PatientFilesReport
{
    int encrypted = 0; // plain files turned into their encrypted twins (plain copy removed)
    int renamed = 0; // case folders given their stored name
    QStringList problems;
};

// Brings the saved cases into the form the encryption setting asks for, case folder by case
// folder, so that a run cut short (the program killed) is finished by the next one:
// - while encryption is in force, every plaintext patient file of a case folder (case file,
//   per-case table, drawing), every plain autosave and every leftover temporary file of an
//   atomic write is encrypted into its twin or removed, and the plain copy securely deleted;
// - every case folder and the files in it get the name stored_case_name gives (the keyed
//   pseudonym while encryption is in force, the readable name otherwise). A case file whose
//   video lies in its own folder is rewritten to point at the renamed video before the folder
//   itself is renamed, the last step.
// Nothing is shown; the caller prints the report.
PatientFilesReport bring_patient_files_into_form(const CaseStorage &storage);

// Prints the report: the counts and each problem, one line each (no patient names).
void print_report(const PatientFilesReport &report);

// True for a name that stored_case_name makes while encryption is in force.
bool is_case_pseudonym(const QString &name);

} // namespace tvm
