#pragma once

#include <QByteArray>
#include <QString>

namespace tvm {

// Replaces the file at `path` with `bytes` in one step: the bytes go to a new owner-only
// file named ".tvm-" plus random characters beside the target, are synced to the storage
// device, and the file is renamed over the target. Readers see the old file or the new one,
// never a half-written one. Throws tvm::Error on failure; the target is then unchanged and
// no temporary file is left behind.
void atomic_write_bytes(const QString &path, const QByteArray &bytes);

} // namespace tvm
