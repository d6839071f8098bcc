#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tvm {

class EncryptionHandler;

// One saved case as the case browser lists it, read from its case file.
struct SavedCase
{
    QString case_file; // path of the case file (plain name, or its ".enc" twin)
    QString date; // "yyyy-MM-dd", as stored
    QString mrn;
    QString eye;
    QString procedure; // the modifier; "" for the standard procedure
    std::optional<double> total_seconds; // the sum of the step durations, or the logged total

    // True when `text` (any case, surrounding blanks ignored) occurs in the date, MRN, eye or
    // procedure; an empty text matches every case.
    bool matches(const QString &text) const;
};

// The saved cases of the data directory's "Surgery_Analyses": every case folder's case file
// (its ".enc" twin decrypted in memory with `handler`), newest date first, then by MRN. A
// case file that cannot be read is left out and counted in `unreadable`.
std::vector<SavedCase> list_saved_cases(const EncryptionHandler *handler,
                                        int *unreadable = nullptr);

} // namespace tvm
