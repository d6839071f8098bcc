#pragma once

#include <QLockFile>
#include <QString>

namespace tvm {

// One running application per data directory: the lock file "tavimora.lock" in the data
// directory, held from before the main window is built to the end of the process. Two
// processes on one directory would interleave audit rows and overwrite each other's
// "users.json". A lock left behind by a process that no longer runs (a crash, a kill) is
// taken over. Owned by the process entry.
class InstanceLock final
{
public:
    static inline const QString FILE_NAME = QStringLiteral("tavimora.lock");

    explicit InstanceLock(const QString &data_dir);
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this process now holds the lock; false while another running process does.
    // Never waits.
    bool try_lock();
    bool is_locked() const { return lock_.isLocked(); }
    QString lock_file() const { return path_; }
    // What the user is told when try_lock fails.
    QString refusal_message() const;

private:
    QString data_dir_;
    QString path_;
    QLockFile lock_;
};

} // namespace tvm
