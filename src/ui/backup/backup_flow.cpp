#include "backup_flow.h"

#include "base/prompts.h"
#include "core/backup/backup_archive.h"
#include "core/security/audit_logger.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLocale>

namespace tvm {

namespace {

const QString BACKUP_TITLE = QStringLiteral("Back Up Data");
const QString RESTORE_TITLE = QStringLiteral("Restore Data");
const QString FILTER = QStringLiteral("Tavimora backup (*.tvmbackup)");

// The wait cursor while the archive is read or written on the GUI thread.
class BusyCursor final
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

QString size_text(qint64 bytes)
{
    return QLocale::system().formattedDataSize(bytes);
}

} // namespace

BackupFlow::BackupFlow(Prompts &prompts, QWidget *parent)
    : prompts_(prompts)
    , parent_(parent)
{ }

bool BackupFlow::back_up(const QString &data_dir, const EncryptionHandler &key, AuditLogger *audit,
                         const QString &username)
{
    const int videos = prompts_.choose(
        parent_, Box::Question, BACKUP_TITLE,
        QStringLiteral("Back up the whole data directory (case tables, case files, drawings, "
                       "audit log and settings), encrypted with your password.\n\nInclude the "
                       "case videos? They can make the backup very large."),
        {QStringLiteral("Without Videos"), QStringLiteral("With Videos"),
         QStringLiteral("Cancel")});
    if (videos != 0 && videos != 1)
        return false;
    const QString suggested = QDir::home().filePath(
        QStringLiteral("Tavimora-backup-%1%2")
            .arg(QDate::currentDate().toString(Qt::ISODate), QLatin1String(backup::FILE_SUFFIX)));
    QString path = prompts_.save_file(parent_, BACKUP_TITLE, suggested, FILTER);
    if (path.isEmpty())
        return false;
    if (!path.endsWith(QLatin1String(backup::FILE_SUFFIX)))
        path += QLatin1String(backup::FILE_SUFFIX);

    backup::Manifest manifest;
    try {
        BusyCursor busy;
        manifest = backup::write_backup(data_dir, path, key, videos == 1);
    } catch (const std::exception &e) {
        prompts_.critical(parent_, QStringLiteral("Backup Failed"),
                          QStringLiteral("The backup was not written."), error_text(e));
        return false;
    }
    if (audit)
        audit->log_export(username, QStringLiteral("Data backup"), path);
    prompts_.information(
        parent_, QStringLiteral("Backup Complete"),
        QStringLiteral("Backed up %1 files (%2) to %3.\n\nThe backup opens only with your "
                       "current password; keep it with the backup.")
            .arg(manifest.files.size())
            .arg(size_text(manifest.total_bytes()), QDir::toNativeSeparators(path)));
    return true;
}

bool BackupFlow::restore()
{
    const QString path = prompts_.open_file(parent_, RESTORE_TITLE, QDir::homePath(), FILTER);
    if (path.isEmpty())
        return false;
    const std::optional<QString> password
        = prompts_.get_text(parent_, RESTORE_TITLE,
                            QStringLiteral("Password the backup was made with:"), Box::Password);
    if (!password)
        return false;
    const QString target = prompts_.existing_directory(
        parent_, QStringLiteral("Choose an empty folder for the restored data"), QDir::homePath());
    if (target.isEmpty())
        return false;

    backup::RestoreResult result;
    try {
        BusyCursor busy;
        result = backup::restore_backup(path, *password, target);
    } catch (const std::exception &e) {
        prompts_.critical(parent_, QStringLiteral("Restore Failed"),
                          QStringLiteral("%1\n\nNothing was changed.").arg(error_text(e)));
        return false;
    }
    prompts_.information(
        parent_, QStringLiteral("Restore Complete"),
        QStringLiteral("Restored %1 files (%2), backed up %3, into %4; all %5 encrypted files "
                       "open with the password.\n\nTo work with the restored data, start "
                       "Tavimora with the environment variable TAVIMORA_DATA_DIR set to this "
                       "folder.")
            .arg(result.manifest.files.size())
            .arg(size_text(result.manifest.total_bytes()), result.manifest.created,
                 QDir::toNativeSeparators(target))
            .arg(result.encrypted_files_checked));
    return true;
}

} // namespace tvm
