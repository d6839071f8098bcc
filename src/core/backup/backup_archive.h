#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

namespace tvm {

class EncryptionHandler;

// One archive of a whole data directory (case tables, case files, drawings, audit log, salt,
// accounts and settings files; the case videos when asked for), encrypted with the user's
// key. The archive starts with a short clear header (a magic line, the salt the key was
// derived from, and a checksum of the salt and the first part) followed by parts, each one
// Fernet token under that key holding its sequence number, so that a part that is altered,
// lost, repeated or moved is noticed. The last part is the manifest: every file's path, size
// and SHA-256. Reading checks all of it before a restore writes anything.
namespace backup {

// What the user chooses for an archive's name.
inline constexpr const char *FILE_SUFFIX = ".tvmbackup";

// The application's settings travel at the archive's root under this name (an INI export of
// the settings store, which lives outside the data directory). A file of this name in the
// data directory itself is not carried: it is what an earlier restore left there.
inline constexpr const char *SETTINGS_FILE = "tavimora_settings.ini";

// Why an archive was refused; the message says it to the user.
enum class Problem {
    Unreadable, // the archive cannot be read at all
    NotABackup, // the file is not an archive of this kind
    WrongPassword, // the header is intact but its key check fails
    Damaged, // a part does not match its checksum or its place
    Incomplete, // the archive ends before its manifest (an interrupted backup)
    TargetNotEmpty, // a restore into a folder that holds something
    CheckFailed, // the restored files did not pass the data check
    WriteFailed, // the archive or the restored files could not be written
    Cancelled, // the caller asked the work to stop; nothing was kept
};

class BackupError final : public Error
{
public:
    BackupError(Problem problem, const QString &message)
        : Error(message)
        , problem_(problem)
    { }
    Problem problem() const { return problem_; }

private:
    Problem problem_;
};

struct ManifestEntry
{
    QString path; // relative to the data directory, with "/" separators
    qint64 size = 0;
    QByteArray sha256; // raw 32 bytes
};

struct Manifest
{
    QString created; // local ISO date-time of the backup
    bool includes_videos = false;
    QList<ManifestEntry> files;

    qint64 total_bytes() const;
    // Whether the archive carries the application's settings (SETTINGS_FILE).
    bool has_settings() const;
};

// Bytes handled so far and in all; called now and then on the calling thread. The work
// below checks its stop token as often and ends with Problem::Cancelled when asked to.
using Progress = std::function<void(qint64 done, qint64 total)>;

// Whether `name` is a video a case keeps (left out of a backup unless asked for).
bool is_video_file(const QString &name);

// The files of `data_dir` a backup holds, relative and sorted: everything but symbolic links,
// the temporary files of writes and trims in progress, the running instance's lock file and
// the update staging folder and a settings file an earlier restore left at its root; videos
// only when `include_videos`.
QStringList files_to_back_up(const QString &data_dir, bool include_videos);

// Writes the archive of `data_dir` to `archive_path` through a temporary file that replaces
// the target only when complete, so an interrupted backup leaves no archive behind. The key
// is the logged-in user's; its salt goes into the header. Refuses an archive inside the data
// directory. `settings_file`, when given, is carried as SETTINGS_FILE after the data.
// Throws BackupError.
Manifest write_backup(const QString &data_dir, const QString &archive_path,
                      const EncryptionHandler &key, bool include_videos,
                      const Progress &progress = {}, const QString &settings_file = {},
                      std::stop_token stop = {});

// Reads the whole archive and checks every part, every file's size and checksum and the
// manifest; writes nothing. Throws BackupError.
Manifest verify_backup(const QString &archive_path, const QString &password,
                       const Progress &progress = {});

struct RestoreResult
{
    Manifest manifest;
    int encrypted_files_checked = 0;
};

// Restores the archive into `target_dir`, which must not exist or be an empty folder. The
// archive is verified completely first; the files are then written into a temporary folder
// beside the target, read back against the manifest and checked as "tavimora-data check"
// does (every encrypted file must open with the key), and only then is that folder moved into
// place in one step. On any refusal the target is as it was. A carried settings file is
// restored into the folder like the rest; applying it to the settings store is the caller's
// choice. Throws BackupError.
RestoreResult restore_backup(const QString &archive_path, const QString &password,
                             const QString &target_dir, const Progress &progress = {},
                             std::stop_token stop = {});

} // namespace backup
} // namespace tvm
