/*
 * Walks a backup archive part by part, decrypting each part and passing file names and contents to
 * the caller's callbacks as they arrive. read_archive derives the key from the password and the
 * header's salt, then runs a small state machine: one BEGIN part, then each FILE_START with its
 * DATA parts, and a MANIFEST part that must close the file. Sizes and hashes gathered on the way
 * are compared with that manifest, so the result is returned only after the whole archive has
 * matched. Truncation, damage and read errors leave as BackupError, thrown through the helpers at
 * the top.
 */
#include "backup_reader.h"

#include "core/crypto/encryption_handler.h"
#include "core/crypto/fernet.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>

namespace tvm::backup::format {

namespace {

[[noreturn]] void fail(Problem problem, const QString &message)
{
    throw BackupError(problem, message);
}

[[noreturn]] void damaged(const QString &what)
{
    fail(Problem::Damaged, QStringLiteral("The backup is damaged: %1.").arg(what));
}

[[noreturn]] void incomplete()
{
    fail(Problem::Incomplete,
         QStringLiteral("The backup is incomplete: it ends before its last part (the backup "
                        "was interrupted or the file was cut short)."));
}

// Parsing runs with exceptions off, so malformed JSON comes back as a discarded value and takes
// the same damage path as valid JSON that is not an object. `part` is the number shown to the
// user, counted from 1.
nlohmann::json parse_json(const QByteArray &bytes, qint64 part)
{
    nlohmann::json value
        = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        damaged(QStringLiteral("part %1 is not readable").arg(part));
    return value;
}

// Reads exactly `size` bytes; false when the file ends first.
bool read_exactly(QFile &file, char *into, qint64 size)
{
    qint64 done = 0;
    // QFile::read may deliver fewer bytes than asked for, so the loop continues from `done`. A
    // read error throws rather than returning false, which lets callers treat false as a file that
    // is too short.
    while (done < size) {
        const qint64 n = file.read(into + done, size - done);
        if (n < 0)
            fail(Problem::Unreadable,
                 QStringLiteral("Could not read the backup: %1").arg(file.errorString()));
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

// Unlike in parse_json, `part` is the zero-based sequence number of the manifest part, which
// equals the number of parts before it. With one BEGIN, one FILE_START and two DATA parts, the
// manifest is part 4 and its "parts" field must be 4.
Manifest parse_manifest(const nlohmann::json &value, qint64 part)
{
    Manifest manifest;
    const auto files = value.find("files");
    if (files == value.end() || !files->is_array())
        damaged(QStringLiteral("its manifest is not readable"));
    for (const auto &entry : *files) {
        // The contains() tests have to come before the indexing: operator[] on a const JSON object
        // is undefined for a missing key.
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()
            || !entry.contains("size") || !entry["size"].is_number_integer()
            || !entry.contains("sha256") || !entry["sha256"].is_string())
            damaged(QStringLiteral("its manifest is not readable"));
        ManifestEntry e;
        e.path = QString::fromStdString(entry["path"].get<std::string>());
        e.size = entry["size"].get<qint64>();
        // Kept as raw bytes so that it compares directly with QCryptographicHash::result(),
        // whatever the letter case of the hex.
        e.sha256
            = QByteArray::fromHex(QByteArray::fromStdString(entry["sha256"].get<std::string>()));
        manifest.files.append(e);
    }
    const auto parts = value.find("parts");
    if (parts == value.end() || !parts->is_number_integer() || parts->get<qint64>() != part)
        damaged(QStringLiteral("its manifest counts another number of parts"));
    return manifest;
}

} // namespace

// Comparing with cleanPath refuses spellings such as "a//b", "a/./b", "a/../b" and "a/".
// Backslashes and colons are refused on every platform because Windows reads them as separators
// and drive marks.
bool is_safe_relative_path(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')) || QDir::cleanPath(path) != path)
        return false;
    // A path can be clean and still climb: cleanPath leaves "../a" unchanged, so the components
    // are looked at one by one.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

Manifest read_archive(const QString &archive_path, const QString &password,
                      const ReaderEvents &events, const Progress &progress)
{
    QFile file(archive_path);
    if (!file.open(QIODevice::ReadOnly))
        fail(Problem::Unreadable,
             QStringLiteral("Could not open the backup: %1").arg(file.errorString()));
    const qint64 total = file.size();

    // The header is 18 bytes of magic, 32 of salt and 32 of checksum, 82 in all, so the salt
    // starts at offset 18 and the checksum at 50. A file shorter than that is reported as not
    // being a backup, not as an incomplete one.
    QByteArray header(HEADER_SIZE, Qt::Uninitialized);
    if (!read_exactly(file, header.data(), HEADER_SIZE)
        || !header.startsWith(QByteArray(MAGIC, MAGIC_SIZE))) {
        fail(Problem::NotABackup, QStringLiteral("This file is not a Tavimora backup."));
    }
    const QByteArray salt = header.mid(MAGIC_SIZE, SALT_SIZE);
    const QByteArray check = header.mid(MAGIC_SIZE + SALT_SIZE, CHECK_SIZE);

    QByteArray raw_key = EncryptionHandler::derive_key(password, salt);
    const EncryptionHandler key = EncryptionHandler::from_key(raw_key);
    // The raw key bytes are overwritten as soon as the handler exists. OPENSSL_cleanse is a call
    // the compiler may not drop, as it may a memset on memory that is not read again.
    OPENSSL_cleanse(raw_key.data(), size_t(raw_key.size()));

    Manifest manifest;
    bool begun = false;
    bool in_file = false;
    QList<ManifestEntry> seen; // what the parts held, checked against the manifest at the end
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Stores the finished digest in the current file's entry. It must run before the next file
    // resets `hash` and before the manifest is compared. While `in_file` is false it touches
    // nothing, which matters before the first file, when `seen` is empty.
    const auto close_file = [&] {
        if (in_file)
            seen.last().sha256 = hash.result();
        in_file = false;
    };

    // The loop ends only by returning from the MANIFEST branch or by throwing. A file that stops
    // exactly between two parts is therefore still reported as incomplete: the length read then
    // gives 0 bytes.
    for (qint64 part = 0;; ++part) {
        uchar length_bytes[4];
        const qint64 got = file.read(reinterpret_cast<char *>(length_bytes), 4);
        if (got < 0)
            fail(Problem::Unreadable,
                 QStringLiteral("Could not read the backup: %1").arg(file.errorString()));
        if (got < 4)
            incomplete();
        const quint32 length = qFromBigEndian<quint32>(length_bytes);
        // Checked before the buffer is allocated, since a corrupt 32-bit field could otherwise ask
        // for almost 4 GiB. The limit is 1048576 + 65536 = 1114112 bytes.
        if (length == 0 || length > MAX_PART_SIZE)
            damaged(QStringLiteral("part %1 has an impossible length").arg(part + 1));
        QByteArray raw(qsizetype(length), Qt::Uninitialized);
        if (!read_exactly(file, raw.data(), length))
            incomplete();

        // A damaged salt or first part would fail to decrypt just as a wrong password does.
        // Testing this unencrypted checksum first is what allows a decryption failure of part 0 to
        // be blamed on the password.
        if (part == 0) {
            QCryptographicHash first(QCryptographicHash::Sha256);
            first.addData(salt);
            first.addData(raw);
            if (first.result() != check)
                damaged(QStringLiteral("its header does not match its checksum"));
        }
        QByteArray plain;
        try {
            // Parts are stored as raw bytes, while decrypt_data is given the base64url text form.
            // Once part 0 has opened, the key is known to fit, so a later failure means damage.
            plain = key.decrypt_data(fernet::encode_base64url(raw));
        } catch (const std::exception &) {
            if (part == 0)
                fail(Problem::WrongPassword,
                     QStringLiteral("The password does not open this backup."));
            damaged(QStringLiteral("part %1 does not match its checksum").arg(part + 1));
        }
        // The plaintext starts with an eight-byte big-endian sequence number and one kind byte,
        // hence the minimum of 9; the payload may be empty. The number reveals parts that were
        // moved, dropped or repeated although each still decrypts: if the third and fourth are
        // swapped, the loop counter is 2 where the part says 3.
        if (plain.size() < 9
            || qFromBigEndian<qint64>(reinterpret_cast<const uchar *>(plain.constData())) != part)
            damaged(QStringLiteral("part %1 is out of place").arg(part + 1));
        const char kind = plain.at(8);
        const QByteArray payload = plain.mid(9);

        if (!begun && kind != BEGIN)
            damaged(QStringLiteral("it does not begin with its header part"));
        if (kind == BEGIN) {
            if (begun)
                damaged(QStringLiteral("part %1 is out of place").arg(part + 1));
            const nlohmann::json value = parse_json(payload, part + 1);
            // A missing "format" reads as 0 and is refused too.
            if (value.value("format", 0) != 1)
                fail(Problem::NotABackup,
                     QStringLiteral("This backup was made by a newer Tavimora."));
            manifest.created = QString::fromStdString(value.value("created", std::string()));
            manifest.includes_videos = value.value("includes_videos", false);
            begun = true;
        } else if (kind == FILE_START) {
            close_file();
            const nlohmann::json value = parse_json(payload, part + 1);
            const auto path = value.find("path");
            if (path == value.end() || !path->is_string())
                damaged(QStringLiteral("part %1 is not readable").arg(part + 1));
            ManifestEntry entry;
            entry.path = QString::fromStdString(path->get<std::string>());
            // Tested before begin_file is called, so the callback does not receive a refused path.
            if (!is_safe_relative_path(entry.path))
                damaged(QStringLiteral("part %1 names a file outside the data directory")
                            .arg(part + 1));
            for (const ManifestEntry &earlier : std::as_const(seen))
                if (earlier.path == entry.path)
                    damaged(QStringLiteral("part %1 repeats a file").arg(part + 1));
            seen.append(entry);
            hash.reset();
            in_file = true;
            if (events.begin_file)
                events.begin_file(entry.path);
        } else if (kind == DATA) {
            if (!in_file)
                damaged(QStringLiteral("part %1 is out of place").arg(part + 1));
            seen.last().size += payload.size();
            hash.addData(payload);
            if (events.data)
                events.data(payload);
        } else if (kind == MANIFEST) {
            close_file();
            const Manifest listed = parse_manifest(parse_json(payload, part + 1), part);
            // The manifest has to be the very end of the file, because nothing after it would be
            // covered by any check.
            if (file.bytesAvailable() > 0 || !file.atEnd())
                damaged(QStringLiteral("it goes on after its last part"));
            if (listed.files.size() != seen.size())
                damaged(QStringLiteral("its manifest lists %1 files, the backup holds %2")
                            .arg(listed.files.size())
                            .arg(seen.size()));
            // Entries are compared by position, so the manifest must list the files in the order
            // in which they were stored.
            for (qsizetype i = 0; i < seen.size(); ++i) {
                const ManifestEntry &want = listed.files.at(i);
                const ManifestEntry &have = seen.at(i);
                if (want.path != have.path || want.size != have.size || want.sha256 != have.sha256)
                    damaged(QStringLiteral("file %1 of %2 does not match its checksum")
                                .arg(i + 1)
                                .arg(seen.size()));
            }
            // `created` and `includes_videos` were already filled from the BEGIN part; only the
            // file list comes from here.
            manifest.files = listed.files;
            if (progress)
                progress(total, total);
            return manifest;
        } else {
            damaged(QStringLiteral("part %1 is of an unknown kind").arg(part + 1));
        }
        if (progress)
            progress(file.pos(), total);
    }
}

} // namespace tvm::backup::format
