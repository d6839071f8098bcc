#pragma once

#include <QString>

namespace tvm::app_paths {

// The folder that may be remembered (in settings, as a dialog's starting folder) for
// `folder`: the data directory itself in place of any folder inside it, whose names may
// identify patients; any other folder as it is.
QString folder_to_remember(const QString &folder);

} // namespace tvm::app_paths
