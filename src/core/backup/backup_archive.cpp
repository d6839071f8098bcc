/*
 * Packs a folder's files into one encrypted archive and unpacks such an archive into a new or
 * empty folder. Writing lists the sources first, then sends each file as a start part and data
 * chunks through a part writer, hashing as it goes, and ends with a manifest built from those
 * hashes. Restoring reads the archive twice through the same reader: once only to check it, once
 * to fill a staging folder beside the target. The staged files are compared with the manifest and
 * the encrypted ones test-opened before a rename puts the folder in place. Failures and stops
 * travel as BackupError, and leaving early discards the unfinished archive or the staging folder.
 */
#include "backup_archive.h"

#include "backup_reader.h"
#include "data_check.h"

#include "base/app_paths.h"
#include "base/iso_time.h"
#include "core/crypto/encryption_handler.h"
#include "core/crypto/fernet.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tvm::backup {

namespace {

constexpr QFileDevice::Permissions OWNER_FILE = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions OWNER_DIR
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Names that belong to work in progress or to the running instance, never to the data.
bool is_transient(const QString &relative)
{
    // The prefix tests look at the last path component, so they apply in any subfolder; the tests
    // below compare the whole relative path and so match only at the root of the data directory.
    const QString name = relative.section(QLatin1Char('/'), -1);
    if (name.startsWith(QLatin1String(".tvm-")) || name.startsWith(QLatin1String(".trim-")))
        return true;
    if (relative == QLatin1String("tavimora.lock") || relative == QLatin1String(SETTINGS_FILE))
        return true;
    // ffmpeg's private work folder (links to videos, half-made joins): gone at the next start.
    return relative.startsWith(QLatin1String("updates/"))
        || relative.startsWith(QLatin1String(".tavimora-work/"));
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// One part: the sequence number, the kind, the payload, as one raw Fernet token.
QByteArray make_part(const EncryptionHandler &key, qint64 sequence, char kind,
                     const QByteArray &payload)
{
    // Bytes 0 to 7 hold the sequence number, byte 8 the kind, the payload follows. Big-endian
    // order makes sequence 258 end in 01 02 on every machine. The number is encrypted along with
    // the payload, so it cannot be changed without breaking the token.
    QByteArray plain(9, Qt::Uninitialized);
    qToBigEndian<qint64>(sequence, reinterpret_cast<uchar *>(plain.data()));
    plain[8] = kind;
    plain.append(payload);
    // encrypt_data gives the token as base64url text; storing the decoded bytes takes about a
    // quarter less room.
    const std::optional<QByteArray> raw = fernet::decode_base64url(key.encrypt_data(plain));
    return raw.value_or(QByteArray());
}

// dump() throws on text that is not UTF-8, so strings are put in through QString::toStdString,
// which yields UTF-8.
QByteArray json_bytes(const nlohmann::json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// Needs an open file, since it works on the handle. The flush comes first: it hands Qt's own
// buffer to the system, and the sync call can only push to disk what the system already has.
void sync_file(QFile &file)
{
    file.flush();
#ifdef Q_OS_WIN
    _commit(file.handle());
#else
    ::fsync(file.handle());
#endif
}

// A rename is recorded in the parent folder, not in the files moved, so that folder is synced by
// itself to make the rename last through a power cut. This is best effort: a folder that cannot be
// opened is passed over, and on Windows nothing is done.
void sync_folder(const QString &path)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

[[noreturn]] void write_failed(const QString &message)
{
    throw BackupError(Problem::WriteFailed, message);
}

// Cancelling is an exception, so it unwinds through the same cleanup as any failure. `what`
// becomes the message the user sees.
void stop_if_asked(const std::stop_token &stop, const QString &what)
{
    if (stop.stop_requested())
        throw BackupError(Problem::Cancelled, what);
}

const QString BACKUP_CANCELLED
    = QStringLiteral("The backup was cancelled; no archive was written.");
const QString RESTORE_CANCELLED
    = QStringLiteral("The restore was cancelled; nothing was restored.");

// Writes the archive's parts to an open device; each part is a length and a raw token.
class PartWriter final
{
public:
    // Keeps references only: the file and the key must outlive the writer, and the file must
    // already be open.
    PartWriter(QSaveFile &out, const EncryptionHandler &key)
        : out_(out)
        , key_(key)
    { }

    // Must be the first call, as the begin part takes sequence 0 and the header has to precede it.
    // The part is built before the header is written because the header's SHA-256 covers the salt
    // and this token, without its length prefix.
    void write_header_and_begin(const QByteArray &begin_payload)
    {
        const QByteArray first = make_part(key_, next_++, format::BEGIN, begin_payload);
        QCryptographicHash check(QCryptographicHash::Sha256);
        check.addData(key_.salt());
        check.addData(first);
        put(QByteArray(format::MAGIC, format::MAGIC_SIZE) + key_.salt() + check.result());
        put_part(first);
    }
    void write(char kind, const QByteArray &payload)
    {
        put_part(make_part(key_, next_++, kind, payload));
    }
    // The number of parts written so far, which is also the sequence number the next one will get.
    qint64 parts() const { return next_; }

private:
    // The length is four big-endian bytes counting the token alone, so a token of 300 bytes is
    // preceded by 00 00 01 2C.
    void put_part(const QByteArray &raw)
    {
        uchar length[4];
        qToBigEndian<quint32>(quint32(raw.size()), length);
        put(QByteArray(reinterpret_cast<const char *>(length), 4) + raw);
    }
    // A short write counts as a failure too: a gap would shift every later length prefix.
    void put(const QByteArray &bytes)
    {
        if (out_.write(bytes) != bytes.size())
            write_failed(QStringLiteral("Could not write the backup: %1").arg(out_.errorString()));
    }

    QSaveFile &out_;
    const EncryptionHandler &key_;
    qint64 next_ = 0;
};

void remove_tree(const QString &path)
{
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

} // namespace

// Counts the plain bytes of the files, not the archive's size on disk; 0 for an empty manifest.
qint64 Manifest::total_bytes() const
{
    qint64 sum = 0;
    for (const ManifestEntry &e : files)
        sum += e.size;
    return sum;
}

bool Manifest::has_settings() const
{
    return std::any_of(files.cbegin(), files.cend(), [](const ManifestEntry &e) {
        return e.path == QLatin1String(SETTINGS_FILE);
    });
}

// Judged by the text after the last dot, in any letter case: "a.b.MP4" is a video, "mp4" without a
// dot is not. The content is not looked at.
bool is_video_file(const QString &name)
{
    static const QStringList suffixes = {
        QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("mpg"), QStringLiteral("mpeg"),
        QStringLiteral("avi"), QStringLiteral("mkv"), QStringLiteral("m4v"), QStringLiteral("ts")};
    return suffixes.contains(QFileInfo(name).suffix().toLower());
}

QStringList files_to_back_up(const QString &data_dir, bool include_videos)
{
    QStringList found;
    const QDir root(data_dir);
    // Hidden is needed because the salt file's name starts with a dot. Links to folders are not
    // entered either, since the iterator follows them only when told to.
    QDirIterator it(data_dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // QDir::NoSymLinks lets a dangling link through as a "system" entry.
        if (it.fileInfo().isSymLink())
            continue;
        const QString relative = root.relativeFilePath(path);
        if (is_transient(relative) || (!include_videos && is_video_file(relative)))
            continue;
        found.append(relative);
    }
    // The iterator gives no fixed order; sorting makes the order of files in the archive and the
    // manifest repeatable.
    found.sort();
    return found;
}

Manifest write_backup(const QString &data_dir, const QString &archive_path,
                      const EncryptionHandler &key, bool include_videos, const Progress &progress,
                      const QString &settings_file, std::stop_token stop)
{
    const QString root = app_paths::resolved_path(data_dir);
    if (!QFileInfo(root).isDir())
        write_failed(QStringLiteral("The data directory %1 does not exist.").arg(native(root)));
    // files_to_back_up does not leave archives out, so one kept in the data directory would be
    // packed into the next backup.
    if (app_paths::lies_within(app_paths::resolved_path(archive_path), root))
        write_failed(QStringLiteral("Choose a place outside the data directory for the backup."));
    stop_if_asked(stop, BACKUP_CANCELLED);

    // What goes in, in order: each path in the archive and the file it is read from.
    QList<std::pair<QString, QString>> sources;
    for (const QString &relative : files_to_back_up(root, include_videos))
        sources.append({relative, root + QLatin1Char('/') + relative});
    // The listing skips a file of this name at the root, so the archive path is used once at most.
    if (!settings_file.isEmpty())
        sources.append({QString::fromLatin1(SETTINGS_FILE), settings_file});
    // Measured once up front, for progress only; the sizes in the manifest are counted from the
    // bytes really read.
    qint64 total = 0;
    for (const auto &source : std::as_const(sources))
        total += QFileInfo(source.second).size();

    QSaveFile out(archive_path);
    if (!out.open(QIODevice::WriteOnly))
        write_failed(QStringLiteral("Could not write the backup %1: %2")
                         .arg(native(archive_path), out.errorString()));
    // Set before the first byte is written, so the content is never on disk under wider
    // permissions.
    out.setPermissions(OWNER_FILE);

    Manifest manifest;
    manifest.created = iso_time::now();
    manifest.includes_videos = include_videos;
    PartWriter parts(out, key);
    parts.write_header_and_begin(json_bytes({{"format", 1},
                                             {"created", manifest.created.toStdString()},
                                             {"includes_videos", include_videos}}));
    qint64 done = 0;
    for (const auto &[relative, path] : std::as_const(sources)) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            write_failed(QStringLiteral("Could not read %1 for the backup: %2")
                             .arg(native(relative), in.errorString()));
        // An empty file still gets this part, with no data parts after it; its manifest entry has
        // size 0 and the hash of no bytes.
        parts.write(format::FILE_START, json_bytes({{"path", relative.toStdString()}}));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        ManifestEntry entry {relative, 0, {}};
        while (true) {
            // An unfinished QSaveFile is discarded, so a stop here leaves no archive.
            stop_if_asked(stop, BACKUP_CANCELLED);
            const QByteArray chunk = in.read(format::CHUNK_SIZE);
            // read() returns an empty array both on failure and at the end, so the error is tested
            // first; otherwise a failed read would pass for a complete file.
            if (in.error() != QFileDevice::NoError)
                write_failed(QStringLiteral("Could not read %1 for the backup: %2")
                                 .arg(native(relative), in.errorString()));
            if (chunk.isEmpty())
                break;
            hash.addData(chunk);
            entry.size += chunk.size();
            parts.write(format::DATA, chunk);
            done += chunk.size();
            if (progress)
                progress(std::min(done, total), total);
        }
        entry.sha256 = hash.result();
        manifest.files.append(entry);
    }
    nlohmann::json listed = nlohmann::json::array();
    for (const ManifestEntry &e : std::as_const(manifest.files))
        listed.push_back({{"path", e.path.toStdString()},
                          {"size", e.size},
                          {"sha256", e.sha256.toHex().toStdString()}});
    // Taken before the manifest is written, so it is the manifest's own sequence number and the
    // count of parts before it. For one file of one chunk: begin 0, file start 1, data 2, so
    // "parts" is 3.
    const qint64 manifest_part = parts.parts();
    parts.write(format::MANIFEST, json_bytes({{"files", listed}, {"parts", manifest_part}}));
    // The last chance to stop: after commit() the archive stands under its final name.
    stop_if_asked(stop, BACKUP_CANCELLED);
    if (!out.commit())
        write_failed(QStringLiteral("Could not write the backup %1: %2")
                         .arg(native(archive_path), out.errorString()));
    if (progress)
        progress(total, total);
    return manifest;
}

// Passes no reader events, so the file contents are checked but handed to nobody. A restore makes
// the same call for its first pass.
Manifest verify_backup(const QString &archive_path, const QString &password,
                       const Progress &progress)
{
    return format::read_archive(archive_path, password, {}, progress);
}

RestoreResult restore_backup(const QString &archive_path, const QString &password,
                             const QString &target_dir, const Progress &progress,
                             std::stop_token stop)
{
    // Made absolute and cleaned of a trailing slash, so that the link test sees the folder's own
    // name and the parent taken from it below is the right one.
    const QString target = QDir::cleanPath(QDir(target_dir).absolutePath());
    const QFileInfo target_info(target);
    if (target_info.isSymLink())
        throw BackupError(Problem::TargetNotEmpty,
                          QStringLiteral("Restore into a real folder, not a symbolic link."));
    const bool target_exists = target_info.exists();
    if (target_exists
        && (!target_info.isDir()
            || !QDir(target)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                               | QDir::NoDotAndDotDot)
                    .isEmpty()))
        throw BackupError(Problem::TargetNotEmpty,
                          QStringLiteral("%1 is not empty. A backup is restored only into an "
                                         "empty or new folder.")
                              .arg(native(target)));

    // First pass: everything is checked before anything is written.
    stop_if_asked(stop, RESTORE_CANCELLED);
    // Each pass fills half of the bar: with a total of 100 this one reports 0 to 50, the second 50
    // to 100. Throwing from the progress callback is also how a stop interrupts the reader.
    const Progress half = [&progress, &stop](qint64 done, qint64 total) {
        stop_if_asked(stop, RESTORE_CANCELLED);
        if (progress)
            progress(done / 2, total);
    };
    const Manifest manifest = format::read_archive(archive_path, password, {}, half);

    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent))
        write_failed(QStringLiteral("Could not create %1.").arg(native(parent)));
    // Placed beside the target so that both normally lie on the same file system, where the final
    // move is a plain rename. The random part is 12 hex digits.
    const QString staging = parent + QStringLiteral("/.tvm-restore-")
        + QString::fromLatin1(fernet::random_bytes(6).toHex());
    if (!QDir().mkdir(staging))
        write_failed(QStringLiteral("Could not create a folder in %1.").arg(native(parent)));
    // The folder itself becomes the target by the rename, so these permissions stay with the
    // restored data.
    QFile::setPermissions(staging, OWNER_DIR);

    RestoreResult result;
    try {
        // Second pass: the files go into the staging folder; the reader checks them again,
        // so an archive changed between the passes is still refused.
        std::optional<QFile> out;
        // Completes the file being written, if there is one. It runs when the next file begins and
        // once more after the reader returns, as no event follows the last file. The sync has to
        // come before reset(), which closes the file.
        const auto finish = [&out] {
            if (out) {
                sync_file(*out);
                if (out->error() != QFileDevice::NoError)
                    write_failed(QStringLiteral("Could not write the restored files: %1")
                                     .arg(out->errorString()));
                out.reset();
            }
        };
        format::ReaderEvents events;
        events.begin_file = [&](const QString &relative) {
            finish();
            const QString path = staging + QLatin1Char('/') + relative;
            const QString folder = QFileInfo(path).absolutePath();
            if (!QDir().mkpath(folder))
                write_failed(QStringLiteral("Could not create %1.").arg(native(folder)));
            QFile::setPermissions(folder, OWNER_DIR);
            out.emplace(path);
            // NewOnly refuses a path that already exists, so a path occurring twice in an archive
            // fails instead of overwriting the first file.
            if (!out->open(QIODevice::WriteOnly | QIODevice::NewOnly))
                write_failed(QStringLiteral("Could not write the restored files: %1")
                                 .arg(out->errorString()));
            out->setPermissions(OWNER_FILE);
        };
        events.data = [&](const QByteArray &bytes) {
            if (out->write(bytes) != bytes.size())
                write_failed(QStringLiteral("Could not write the restored files: %1")
                                 .arg(out->errorString()));
        };
        const Progress second = [&progress, &stop](qint64 done, qint64 total) {
            stop_if_asked(stop, RESTORE_CANCELLED);
            if (progress)
                progress(total / 2 + done / 2, total);
        };
        result.manifest = format::read_archive(archive_path, password, events, second);
        // Without this the last file might still be partly in the buffer when it is read back
        // below.
        finish();

        // The files as they now lie on disk, against the manifest.
        for (const ManifestEntry &entry : std::as_const(result.manifest.files)) {
            // Hashes what was stored rather than what was sent, so a fault in writing shows up
            // here. A file that is missing, cannot be read or differs in size or hash ends the
            // restore.
            QFile back(staging + QLatin1Char('/') + entry.path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (!back.open(QIODevice::ReadOnly) || !hash.addData(&back) || back.size() != entry.size
                || hash.result() != entry.sha256)
                throw BackupError(Problem::CheckFailed,
                                  QStringLiteral("The restored files do not match the backup; "
                                                 "nothing was restored."));
        }
        // The two passes open the archive separately; both must list the same number of files.
        if (result.manifest.files.size() != manifest.files.size())
            throw BackupError(Problem::Damaged,
                              QStringLiteral("The backup changed while it was being restored."));

        // The same check as "tavimora-data check", with the key of the restored salt.
        const QString salt = staging + QStringLiteral("/.tavimora_salt");
        // A missing salt is accepted only when no encrypted files are found; the count of checked
        // files then stays 0.
        if (!QFileInfo::exists(salt) && !data_check::encrypted_files(staging).isEmpty())
            throw BackupError(Problem::CheckFailed,
                              QStringLiteral("The backup holds encrypted files but no "
                                             "encryption salt; nothing was restored."));
        if (QFileInfo::exists(salt)) {
            const EncryptionHandler key(password, salt);
            const QList<data_check::FileResult> checked
                = data_check::check_encrypted_files(staging, key);
            // All results are counted before refusing, so the message can say how many of the
            // files fail to open.
            qsizetype failed = 0;
            for (const data_check::FileResult &r : checked)
                failed += r.error.isEmpty() ? 0 : 1;
            if (failed > 0)
                throw BackupError(Problem::CheckFailed,
                                  QStringLiteral("%1 of %2 encrypted files in the backup do not "
                                                 "open with this password; nothing was "
                                                 "restored.")
                                      .arg(failed)
                                      .arg(checked.size()));
            result.encrypted_files_checked = int(checked.size());
        }

        // The last moment a stop still leaves the target as it was.
        stop_if_asked(stop, RESTORE_CANCELLED);
        // rmdir removes only an empty folder, so it fails, and the restore with it, if something
        // was put there since the check at the start.
        if (target_exists && !QDir().rmdir(target))
            write_failed(
                QStringLiteral("Could not replace the empty folder %1.").arg(native(target)));
        if (!QDir().rename(staging, target)) {
            // The empty folder was removed just above, so it is made again to leave the caller
            // with what was there before.
            if (target_exists)
                QDir().mkdir(target);
            write_failed(
                QStringLiteral("Could not move the restored files into %1.").arg(native(target)));
        }
        sync_folder(parent);
    } catch (...) {
        // `out` belongs to the try block and is closed by the time this runs; Windows would not
        // delete a file that is still open.
        remove_tree(staging);
        throw;
    }
    // Reports completion even for an archive whose files hold no bytes.
    if (progress)
        progress(1, 1);
    return result;
}

} // namespace tvm::backup
