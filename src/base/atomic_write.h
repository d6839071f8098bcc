#pragma once

#include <QByteArray>
#include <QString>

namespace tvm {

// Replaces the file at `path` with `bytes` in one step: the bytes go to a new owner-only
// file named ".tvm-" plus random characters beside the target, are synced to the storage
// device, and the file is renamed over the target. Readers see the old file or the new one,
// never a half-written one. Throws tvm::Error on failure; the target is then unchanged and
// no temporary file is left behind. A temporary file left by a writer that died before its
// rename (killed, a power cut) is removed by the next write into the same folder.
void atomic_write_bytes(const QString &path, const QByteArray &bytes);

} // namespace tvm
