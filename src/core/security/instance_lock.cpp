#include "instance_lock.h"

#include <QDir>

namespace tvm {

InstanceLock::InstanceLock(const QString &data_dir)
    : data_dir_(data_dir)
    , path_(QDir(data_dir).filePath(FILE_NAME))
    , lock_(path_)
{
    // Never stale by age: a running instance keeps its lock however long it runs. A lock whose
    // process is gone is still recognised and taken over.
    lock_.setStaleLockTime(0);
}

bool InstanceLock::try_lock()
{
    return lock_.isLocked() || lock_.tryLock(0);
}

QString InstanceLock::refusal_message() const
{
    return QStringLiteral("Tavimora is already running with the data directory %1.\n\nSwitch to "
                          "the window that is open, or close it before starting Tavimora again.")
        .arg(QDir::toNativeSeparators(data_dir_));
}

} // namespace tvm
