#pragma once

#include "core/cases/case_table.h"

#include <QString>

#include <functional>
#include <optional>

namespace tvm {

// The saved case whose video plays beside the running one in the "Fastest Video Ghost"
// comparison: the master table's row with the smallest "Total time" (the first of equal
// totals) among the cases of the modifier in force, looked up in its case folder.
struct FastestCase
{
    enum class Outcome { Found, NoRecords, NoData, NoMatchingCases, VideoNotFound };

    Outcome outcome = Outcome::NoRecords;
    QString name; // the case folder name (Found and VideoNotFound)
    QString video_path; // "{folder}/{name}.mp4" (Found)
    double crop_start = 0.0; // where the case starts in that video (Found)

    // The text for the comparison status line.
    QString status_text() const;
};

// `table` is the master case table as read (nothing when there is none); `modifier` the
// procedure modifier in force ("" for the standard procedure). The case folders lie in the
// data directory's "Surgery_Analyses", named by `stored_name` of their readable name (none:
// the readable name).
FastestCase find_fastest_case(const std::optional<CaseTable> &table, const QString &modifier,
                              const std::function<QString(const QString &)> &stored_name = {});

} // namespace tvm
