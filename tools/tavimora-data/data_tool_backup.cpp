/*
 * Runs the three backup commands as thin layers over the backup library: each makes one library
 * call, prints a line built from the returned manifest, and turns a thrown BackupError into a
 * message and an exit status through one shared mapping. Only the backup command does work of its
 * own first: it tries the key on the encrypted files and exports the settings to a temporary
 * folder. Exceptions of other types are not caught here.
 */
#include "data_tool_backup.h"

#include "base/app_settings.h"
#include "core/backup/backup_archive.h"
#include "core/backup/data_check.h"

#include <QDir>
#include <QTemporaryDir>

#include <ostream>

namespace tvm::data_tool {

namespace {

std::ostream &operator<<(std::ostream &os, const QString &text)
{
    return os << text.toStdString();
}

// A wrong password or a bad archive gives EXIT_FAILED; a problem with reading, writing or the
// target gives EXIT_USAGE. The switch has no default, so a compiler that warns about unhandled
// enumerators points out a new Problem, which would otherwise end as EXIT_USAGE.
int status_for(const backup::BackupError &e)
{
    switch (e.problem()) {
    case backup::Problem::WrongPassword:
    case backup::Problem::Damaged:
    case backup::Problem::Incomplete:
    case backup::Problem::NotABackup:
    case backup::Problem::CheckFailed:
        return EXIT_FAILED;
    case backup::Problem::Unreadable:
    case backup::Problem::TargetNotEmpty:
    case backup::Problem::WriteFailed:
        break;
    }
    return EXIT_USAGE;
}

QString summary(const backup::Manifest &m)
{
    // The last three texts go in through one arg() call, which replaces them in a single pass, so
    // a percent sign inside m.created is not taken for a placeholder.
    return QStringLiteral("%1 files, %2 bytes, made %3%4%5")
        .arg(m.files.size())
        .arg(m.total_bytes())
        .arg(m.created,
             m.includes_videos ? QStringLiteral(", with videos")
                               : QStringLiteral(", without videos"),
             m.has_settings() ? QStringLiteral(", with the settings") : QString());
}

} // namespace

int backup_data(const QString &data_dir, const QString &archive, const EncryptionHandler &key,
                bool include_videos, Streams &s)
{
    const QList<data_check::FileResult> checked = data_check::check_encrypted_files(data_dir, key);
    qsizetype failed = 0;
    for (const data_check::FileResult &r : checked)
        failed += r.error.isEmpty() ? 0 : 1;
    // With three encrypted files, three failures stop here, while one or two only lead to the
    // warnings below, because a file that opens shows the key fits. An empty list says nothing
    // against the key, so the backup goes on.
    if (!checked.isEmpty() && failed == checked.size()) {
        s.err << "tavimora-data: the password opens none of the encrypted files; no backup "
                 "written\n";
        return EXIT_FAILED;
    }
    for (const data_check::FileResult &r : checked)
        if (!r.error.isEmpty())
            s.err << "warning: " << r.relative << " does not decrypt; it is kept as it is\n";
    try {
        // The user's settings travel with the data, as from the window; restoring never
        // applies them here (the window asks first).
        QTemporaryDir scratch;
        // Stays empty when the export fails. Otherwise it names a file in the scratch folder,
        // which QTemporaryDir deletes at the end of its scope, so that folder has to outlive the
        // write_backup call.
        QString settings_file;
        const QString exported = scratch.filePath(QLatin1String(backup::SETTINGS_FILE));
        if (scratch.isValid() && AppSettings().export_to(exported))
            settings_file = exported;
        else
            s.err << "warning: the settings could not be exported; the backup goes on without "
                     "them\n";
        const backup::Manifest m
            = backup::write_backup(data_dir, archive, key, include_videos, {}, settings_file);
        s.out << "backed up " << summary(m) << " to " << QDir::toNativeSeparators(archive) << '\n'
              << std::flush;
        return EXIT_OK;
    } catch (const backup::BackupError &e) {
        s.err << "tavimora-data: " << e.message() << '\n';
        return status_for(e);
    }
}

int verify_data_backup(const QString &archive, const QString &password, Streams &s)
{
    try {
        const backup::Manifest m = backup::verify_backup(archive, password);
        s.out << "ok  " << summary(m) << '\n' << std::flush;
        return EXIT_OK;
    } catch (const backup::BackupError &e) {
        // The verdict is the result of this command, so a failed one goes to standard output like
        // the "ok" line.
        s.out << "FAILED  " << QDir::toNativeSeparators(archive) << ": " << e.message() << '\n'
              << std::flush;
        return status_for(e);
    }
}

int restore_data(const QString &archive, const QString &password, const QString &target, Streams &s)
{
    try {
        const backup::RestoreResult r = backup::restore_backup(archive, password, target);
        s.out << "restored " << summary(r.manifest) << " into " << QDir::toNativeSeparators(target)
              << "; " << r.encrypted_files_checked << " encrypted files checked\n"
              << std::flush;
        return EXIT_OK;
    } catch (const backup::BackupError &e) {
        s.err << "tavimora-data: " << e.message() << " Nothing was restored.\n";
        return status_for(e);
    }
}

} // namespace tvm::data_tool
