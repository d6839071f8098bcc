#pragma once

#include <QString>

// Where the application keeps what it writes for its user (the data directory) and where
// it finds what is installed with it (the resource folder). Plain functions, no state:
// every call looks at the file system afresh. Refusals throw tvm::Error with the message
// the user sees.
namespace tvm::app_paths {

// File names copied from the resource folder the first time they are asked for.
inline constexpr const char *DEFAULTS[] = {"procedure_presets.json", "security_config.json"};

// Name of the case-totals folder inside the data directory.
inline constexpr const char *TOTALS_FOLDER = "Total_Cases";

// The data directory's path (not created).
QString storage_dir();

// The data directory's path, after creating it with any missing parents.
QString initialize_storage();

// The case-totals folder "Total_Cases", created, with old case tables moved into it.
QString totals_dir();

// Absolute path of `name` inside the data directory; case-table names go to the
// case-totals folder, missing parents are created, default files copied once.
QString data_path(const QString &name);

// Path of `name` in the read-only resource folder (existence not tested).
QString resource_path(const QString &name);

// The resource folder: TAVIMORA_RESOURCE_DIR when set, else the installed
// "<executable dir>/../share/tavimora" when it exists, else the source tree's resources.
QString resource_dir();
// The same search for an executable living in `executable_dir` (empty: none known).
QString resource_dir_for(const QString &executable_dir);
// Where an installed build keeps its resources relative to `executable_dir`, whether or not
// that folder exists (no environment override, no fallback).
QString installed_resource_dir_for(const QString &executable_dir);

// `path` made absolute with every symbolic link, "." and ".." resolved. Components that do
// not exist yet are kept as written (the longest existing prefix is resolved).
QString resolved_path(const QString &path);

// True when `path` is `root` or lies below it (both taken as already resolved).
bool lies_within(const QString &path, const QString &root);

} // namespace tvm::app_paths
