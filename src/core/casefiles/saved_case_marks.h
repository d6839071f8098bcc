#pragma once

#include "case_folder.h"
#include "core/cases/atypical_marks.h"

#include <QString>

namespace tvm {

class CaseStorage;

// The fields a saved case file names its case by (trimmed; "OD" for a missing eye), which
// find its row in the case table of its procedure. Throws tvm::Error when the file is not
// readable.
CaseFields saved_case_fields(const CaseStorage &storage, const QString &case_file);

// Puts atypical marks changed on a case that is already saved into every file that holds
// them, at once: its case file (so that reloading the case brings them back and a later save
// keeps them), its row in the case table of its procedure (so that the statistics leave the
// marked times out now), and the one-row table of a case logged without video. Nothing is
// written when the case file or the case table cannot be read. Gives the case table's path
// when its row was written, empty when the table holds no row of the case. Throws tvm::Error.
QString write_saved_case_marks(const CaseStorage &storage, const QString &case_file,
                               const AtypicalMarks &marks);

} // namespace tvm
