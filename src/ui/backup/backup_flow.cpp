/*
 * Takes a backup or a restore from the first question to the closing message. Both flows collect
 * their answers first and return false as soon as one is dismissed, before any archive work
 * begins. run_in_worker() then runs the archive call on another thread and brings its exception
 * back, and was_cancelled() separates a stop the user asked for from a failure. Settings travel as
 * a file: back_up() exports them to a temporary folder for the worker to pick up, and restore()
 * imports them from the restored folder once the data is in place.
 */
#include "backup_flow.h"

#include "base/app_settings.h"
#include "base/console.h"
#include "base/prompts.h"
#include "core/backup/backup_archive.h"
#include "core/security/audit_logger.h"

#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QLocale>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <exception>
#include <memory>

namespace tvm {

namespace {

const QString BACKUP_TITLE = QStringLiteral("Back Up Data");
const QString RESTORE_TITLE = QStringLiteral("Restore Data");
const QString FILTER = QStringLiteral("Tavimora backup (*.tvmbackup)");
// The dialog counts in int, which a byte count can overflow, so progress is scaled to thousandths:
// 1.5 GB of 6 GB is shown as 250.
constexpr int PROGRESS_STEPS = 1000;

using Work = std::function<void(const backup::Progress &, std::stop_token)>;

// Runs `work` on a worker thread behind a cancellable progress dialog, waiting for it in a
// local event loop so the window keeps painting; Cancel asks the work to stop. The work's
// exception, if any, is thrown again here.
void run_in_worker(QWidget *parent, const QString &title, const QString &label, const Work &work)
{
    QProgressDialog dialog(label, QObject::tr("Cancel"), 0, PROGRESS_STEPS, parent);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    // With these left on, the dialog would reset and hide itself on reaching the maximum, while
    // the work may still be finishing.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    std::stop_source stop;
    // Cancel only raises the stop flag. The loop below goes on waiting until the work itself
    // returns, because the worker still uses this function's locals.
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog,
                     [&stop] { stop.request_stop(); });

    // The worker keeps only the latest figure and posts at most one update at a time: a modal
    // dialog's setValue processes events, and a queue of them would nest without end.
    struct Latest
    {
        std::atomic<int> value {0};
        std::atomic<bool> posted {false};
    };
    // Shared by the progress callback and the queued updates, each of which holds its own
    // reference, so neither depends on the other's lifetime.
    const auto latest = std::make_shared<Latest>();
    QProgressDialog *shown = &dialog;
    const backup::Progress progress = [latest, shown](qint64 done, qint64 total) {
        // Runs on the worker thread. An unknown or zero total gives 0 instead of a division by
        // zero; 300 of 1200 gives 250.
        latest->value = total > 0 ? int(done * PROGRESS_STEPS / total) : 0;
        // exchange() returns the earlier flag, so only the call that finds it false posts an
        // update. If 250, 251 and 252 arrive before the event loop runs, one update is posted and
        // it shows 252.
        if (latest->posted.exchange(true))
            return;
        // The dialog is the context object: the update runs on the dialog's thread, and one still
        // queued when the dialog is destroyed is dropped with it.
        QMetaObject::invokeMethod(
            shown,
            [latest, shown] {
                // Cleared before the value is read, so a figure that arrives during setValue() can
                // post its own update and the latest one is not lost.
                latest->posted = false;
                if (!shown->wasCanceled())
                    shown->setValue(latest->value);
            },
            Qt::QueuedConnection);
    };

    std::exception_ptr failure;
    // The references captured here stay valid because this function does not return before the
    // thread has ended. An exception must not leave the thread function, which would end the
    // program, so it is stored for the caller's thread.
    std::unique_ptr<QThread> thread(
        QThread::create([&work, &progress, &failure, token = stop.get_token()] {
            try {
                work(progress, token);
            } catch (...) {
                failure = std::current_exception();
            }
        }));
    QEventLoop loop;
    // Connected before the start so that the end of a very short job is not missed. The signal
    // comes from the worker thread and is queued, so a quit sent before exec() is entered is still
    // handled inside it.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    // Shown before the work starts, so a Cancel pressed at once stops it before its first step.
    dialog.show();
    thread->start();
    loop.exec();
    // finished is emitted shortly before the thread has really ended, and destroying a QThread
    // that is still running is fatal. After this wait, reading failure cannot race with the
    // worker.
    thread->wait();
    if (failure)
        std::rethrow_exception(failure);
}

// An exception of another type makes the cast give null and so counts as a failure, not as a
// cancel.
bool was_cancelled(const std::exception &e)
{
    const auto *refused = dynamic_cast<const backup::BackupError *>(&e);
    return refused && refused->problem() == backup::Problem::Cancelled;
}

QString size_text(qint64 bytes)
{
    return QLocale::system().formattedDataSize(bytes);
}

} // namespace

// Keeps only a reference and two pointers, so the prompts, the parent and the settings store must
// outlive this object.
BackupFlow::BackupFlow(Prompts &prompts, QWidget *parent, AppSettings *settings)
    : prompts_(prompts)
    , parent_(parent)
    , settings_(settings)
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
    // The answer is the index of the button: 0 leaves the videos out, 1 includes them, and Cancel
    // or anything else ends the backup here.
    if (videos != 0 && videos != 1)
        return false;
    const QString suggested = QDir::home().filePath(
        QStringLiteral("Tavimora-backup-%1%2")
            .arg(QDate::currentDate().toString(Qt::ISODate), QLatin1String(backup::FILE_SUFFIX)));
    QString path = prompts_.save_file(parent_, BACKUP_TITLE, suggested, FILTER);
    // Tested before the suffix is added; otherwise a dismissed dialog would turn into a path made
    // of the suffix alone.
    if (path.isEmpty())
        return false;
    if (!path.endsWith(QLatin1String(backup::FILE_SUFFIX)))
        path += QLatin1String(backup::FILE_SUFFIX);

    // The store is read here, on its own thread; the worker only copies the export.
    QTemporaryDir scratch;
    // Stays empty without a settings store or when the export fails, and the backup then runs
    // without settings. The scratch folder is declared in this scope, so it is deleted only after
    // the worker has finished with the exported file.
    QString settings_file;
    if (settings_) {
        settings_->sync();
        const QString exported = scratch.filePath(QLatin1String(backup::SETTINGS_FILE));
        if (scratch.isValid() && settings_->export_to(exported))
            settings_file = exported;
        else
            print_line(QStringLiteral("Backup: the settings could not be exported; the backup "
                                      "goes on without them"));
    }

    // Filled on the worker thread and read here only after run_in_worker() has returned, so it
    // needs no lock.
    backup::Manifest manifest;
    try {
        run_in_worker(parent_, BACKUP_TITLE, QStringLiteral("Backing up the data directory..."),
                      [&](const backup::Progress &progress, std::stop_token stop) {
                          manifest = backup::write_backup(data_dir, path, key, videos == 1,
                                                          progress, settings_file, stop);
                      });
    } catch (const std::exception &e) {
        if (was_cancelled(e))
            prompts_.information(parent_, QStringLiteral("Backup Cancelled"), error_text(e));
        else
            prompts_.critical(parent_, QStringLiteral("Backup Failed"),
                              QStringLiteral("The backup was not written."), error_text(e));
        return false;
    }
    // Reached only when the archive call did not throw. Without an audit log the entry is skipped
    // and the backup still counts as done.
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
    // Only a dismissed prompt ends the restore here; an empty password that was confirmed is
    // passed on to the archive check.
    if (!password)
        return false;
    const QString target = prompts_.existing_directory(
        parent_, QStringLiteral("Choose an empty folder for the restored data"), QDir::homePath());
    if (target.isEmpty())
        return false;

    // As in back_up(), the worker fills this and it is read only once the thread has ended.
    backup::RestoreResult result;
    try {
        run_in_worker(parent_, RESTORE_TITLE,
                      QStringLiteral("Checking and restoring the backup..."),
                      [&](const backup::Progress &progress, std::stop_token stop) {
                          result = backup::restore_backup(path, *password, target, progress, stop);
                      });
    } catch (const std::exception &e) {
        if (was_cancelled(e))
            prompts_.information(parent_, QStringLiteral("Restore Cancelled"), error_text(e));
        else
            prompts_.critical(parent_, QStringLiteral("Restore Failed"),
                              QStringLiteral("%1\n\nNothing was changed.").arg(error_text(e)));
        return false;
    }

    QString settings_note;
    // The data is already restored at this point, so declining the settings, or failing to import
    // them, changes only the closing message and the result stays true.
    if (settings_ && result.manifest.has_settings()) {
        const bool replace = prompts_.question(
            parent_, QStringLiteral("Restore Settings"),
            QStringLiteral("The backup also holds Tavimora's settings as they were on %1.\n\n"
                           "Replace the settings on this computer with them? The current "
                           "settings are then lost.")
                .arg(result.manifest.created));
        if (replace) {
            const QString saved = QDir(target).filePath(QLatin1String(backup::SETTINGS_FILE));
            settings_note = settings_->import_from(saved)
                ? QStringLiteral("\n\nThe settings were restored; some take effect when "
                                 "Tavimora starts again.")
                : QStringLiteral("\n\nThe settings could not be restored; the current ones "
                                 "were kept.");
        }
    }
    // settings_note is empty when no settings were offered or the answer was No. It is appended
    // after the placeholders are filled in.
    prompts_.information(
        parent_, QStringLiteral("Restore Complete"),
        QStringLiteral("Restored %1 files (%2), backed up %3, into %4; all %5 encrypted files "
                       "open with the password.\n\nTo work with the restored data, start "
                       "Tavimora with the environment variable TAVIMORA_DATA_DIR set to this "
                       "folder.")
                .arg(result.manifest.files.size())
                .arg(size_text(result.manifest.total_bytes()), result.manifest.created,
                     QDir::toNativeSeparators(target))
                .arg(result.encrypted_files_checked)
            + settings_note);
    return true;
}

} // namespace tvm
