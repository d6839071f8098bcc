#pragma once

#include "case_file.h"
#include "case_saver_rows.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace tvm {

class CaseStorage;

// The case-table row of a case logged without video: the trimmed fields, "Surgical Mode",
// "Total time" with two decimals and, in vitreoretinal mode, one "Skill - " column per entry
// of the skills document's "counts" holding the whole count.
RowValues no_video_summary_row(const CaseSnapshot &snapshot, double total_seconds);

// The case file of a case without video (the case file's keys with "without_video", no
// video and "total_time").
nlohmann::ordered_json no_video_case_document(const CaseSnapshot &snapshot, const QString &csv_file,
                                              double total_seconds, const QString &saved_at);

// Where a logged case went.
struct NoVideoCaseFiles
{
    QString table; // the case table of the modifier (plain name)
    QString case_folder;
    QString per_case_table; // path written (plain or twin)
    QString case_file; // path written (plain or twin)
};

// What logging a case without video needs from its caller.
struct NoVideoCaseHooks
{
    // Asked when a row of the same MRN, date, eye and modifier exists; false keeps everything.
    std::function<bool()> confirm_overwrite;
    // The case table of the case became the master case table (the window reloads its stats).
    std::function<void(const QString &table)> master_table_changed;
    // The audit event of the new case, with its case id.
    std::function<void(const QString &case_id)> log_create;
};

// Writes a case without video: the summary row into the case table of the modifier (a
// duplicate overwritten in place only when confirmed), the case folder with a one-row
// per-case table and the no-video case file. Gives nothing when the overwrite was declined.
// Throws tvm::Error on any failure, also when the case table exists but cannot be read (it
// is then left as it is and nothing is written).
std::optional<NoVideoCaseFiles> log_no_video_case(const CaseStorage &storage,
                                                  const CaseSnapshot &snapshot,
                                                  double total_seconds,
                                                  const NoVideoCaseHooks &hooks);

} // namespace tvm
