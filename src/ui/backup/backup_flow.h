#pragma once

#include <QString>

class QWidget;

namespace tvm {

class AppSettings;
class AuditLogger;
class EncryptionHandler;
class Prompts;

// "File > Back Up Data..." and "File > Restore...": asks what to back up and where, or which
// archive to restore with which password into which folder, runs the archive work of
// core/backup on a worker thread behind a cancellable progress dialog and says how it went.
// The settings store it is lent (if any) goes into every backup, and comes back from a
// restore only when the surgeon says Yes. Every question goes through the Prompts it is
// handed; it keeps no state between calls. Owned by the main window's menu handler.
class BackupFlow final
{
public:
    BackupFlow(Prompts &prompts, QWidget *parent, AppSettings *settings = nullptr);

    // Backs up `data_dir` and the settings with the logged-in user's key; the audit log
    // records a backup written. True when an archive was written.
    bool back_up(const QString &data_dir, const EncryptionHandler &key, AuditLogger *audit,
                 const QString &username);
    // Restores an archive into an empty or new folder (never the running data directory,
    // which is not empty), then offers to put the settings it carries in place of the
    // current ones. True when something was restored.
    bool restore();

private:
    Prompts &prompts_;
    QWidget *parent_;
    AppSettings *settings_;
};

} // namespace tvm
