#pragma once

#include "data_tool.h"

#include <QString>

#include <functional>
#include <optional>

namespace tvm {
class EncryptionHandler;
}

// The "export-case" command of tavimora-data: one saved case as the step running at every
// frame of its video, as an annotation document, or as a table of its splits.
namespace tvm::data_tool {

// Opens the encryption handler of a data directory (reads the password); nothing after
// printing why it could not.
using HandlerOpener = std::function<std::optional<EncryptionHandler>(const QString &data_dir)>;

// Writes the export of `case_file` in `format` ("phases", "eaf" or "csv") to `s.out`. The data
// directory (salt, case tables) is `data_dir` when given, else the one holding the case file's
// "Surgery_Analyses" folder, else the application's own. The password is asked for only when
// something encrypted must be read. On failure one line goes to `s.err`, nothing to `s.out`,
// and the status is EXIT_FAILED for a file that does not decrypt, EXIT_USAGE otherwise.
int export_case(const QString &case_file, const QString &format,
                const std::optional<QString> &data_dir, const HandlerOpener &open_handler,
                Streams &s);

} // namespace tvm::data_tool
