#pragma once

#include "data_tool.h"

#include <QString>

namespace tvm {
class EncryptionHandler;
}

// The backup commands of tavimora-data: "backup" writes the archive of a data directory,
// "verify-backup" checks one completely, "restore" puts one into an empty or new folder.
namespace tvm::data_tool {

// Refuses (EXIT_FAILED) when the data directory holds encrypted files and none opens with
// the key: a backup under a mistyped password could never be restored with the right one.
int backup_data(const QString &data_dir, const QString &archive, const EncryptionHandler &key,
                bool include_videos, Streams &s);
// EXIT_FAILED for a damaged or incomplete archive or a wrong password, EXIT_USAGE for one
// that cannot be read or a target that is not empty.
int verify_data_backup(const QString &archive, const QString &password, Streams &s);
int restore_data(const QString &archive, const QString &password, const QString &target,
                 Streams &s);

} // namespace tvm::data_tool
