/*
 * Derives a key from a password and a salt file, then uses it to encrypt and decrypt byte arrays
 * and whole files as Fernet tokens. The salt must be loaded before the key can be derived, and the
 * same salt is needed at every login, so its creation is exclusive and synced to disk. The key is
 * held as two halves that every token operation reads. Temporary plaintext and key buffers are
 * wiped along the way, and plain files can be overwritten before removal.
 */
#include "encryption_handler.h"

#include "base/atomic_write.h"
#include "base/console.h"
#include "base/error.h"
#include "fernet.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tvm {

namespace {

const QString BAD_TOKEN = QStringLiteral("Invalid password or corrupted data");
constexpr qsizetype KEY_SIZE = 2 * fernet::KEY_HALF_SIZE;
// Secure delete overwrites in pieces so that large files need no buffer of their size.
constexpr qint64 OVERWRITE_CHUNK = 1 << 20;

// Pushes Qt's and the C library's buffers to the device; false (with errno set) on failure.
bool flush_and_sync(QFile &file)
{
    // Flushing comes first, because the sync below covers only data already handed to the system.
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

QString sync_error(const QFile &file)
{
    // Qt knows nothing of a failed fsync or _commit, so errno supplies the text when Qt reports no
    // error. Call this right after the failure, before another call changes errno.
    const QString qt_error = file.errorString();
    return qt_error.isEmpty() || file.error() == QFileDevice::NoError
        ? QString::fromStdString(std::generic_category().message(errno))
        : qt_error;
}

QByteArray read_salt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not read the encryption salt %1: %2")
                        .arg(path, file.errorString()));
    // Anything past one byte more than a salt is enough to call it invalid.
    QByteArray bytes = file.read(EncryptionHandler::SALT_SIZE + 1);
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Could not read the encryption salt %1: %2")
                        .arg(path, file.errorString()));
    return bytes;
}

} // namespace

EncryptionHandler::EncryptionHandler(const QString &password, const QString &salt_path)
    : salt_(load_or_create_salt(salt_path))
{
    // salt_ is already set by the initializer list. The local key is wiped once set_key() has
    // copied it.
    QByteArray key = derive_key(password, salt_);
    set_key(key);
    OPENSSL_cleanse(key.data(), size_t(key.size()));
}

EncryptionHandler::~EncryptionHandler()
{
    // OPENSSL_cleanse is used because a plain memset on memory about to be released may be
    // optimized away.
    OPENSSL_cleanse(signing_key_.data(), signing_key_.size());
    OPENSSL_cleanse(aes_key_.data(), aes_key_.size());
}

EncryptionHandler EncryptionHandler::from_key(const QByteArray &raw_key)
{
    if (raw_key.size() != KEY_SIZE)
        throw Error(QStringLiteral("A Fernet key must be 32 bytes"));
    // salt_ stays empty in a handler built this way.
    EncryptionHandler handler;
    handler.set_key(raw_key);
    return handler;
}

// Bytes 0 to 15 become the signing half and 16 to 31 the AES half. The length is not checked here:
// from_key() tests it beforehand and derive_key() returns exactly KEY_SIZE bytes.
void EncryptionHandler::set_key(const QByteArray &raw_key)
{
    std::memcpy(signing_key_.data(), raw_key.constData(), signing_key_.size());
    std::memcpy(aes_key_.data(), raw_key.constData() + signing_key_.size(), aes_key_.size());
}

// Views on the key halves without copying them into buffers that would outlive the handler.
QByteArray EncryptionHandler::signing_key() const
{
    // fromRawData stores only the pointer, so the view must not be used after this handler is
    // gone.
    return QByteArray::fromRawData(reinterpret_cast<const char *>(signing_key_.data()),
                                   qsizetype(signing_key_.size()));
}

QByteArray EncryptionHandler::aes_key() const
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(aes_key_.data()),
                                   qsizetype(aes_key_.size()));
}

QByteArray EncryptionHandler::derive_key(const QString &password, const QByteArray &salt)
{
    QByteArray utf8 = password.toUtf8();
    QByteArray key(KEY_SIZE, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     int(salt.size()), KDF_ITERATIONS, EVP_sha256(), int(KEY_SIZE),
                                     reinterpret_cast<unsigned char *>(key.data()));
    // Wiped before the result is checked, so the password bytes are cleared on failure too.
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    if (ok != 1)
        throw Error(QStringLiteral("Key derivation failed"));
    return key;
}

QByteArray EncryptionHandler::load_or_create_salt(const QString &salt_path,
                                                  const std::function<void()> &before_create)
{
    if (QFileInfo::exists(salt_path)) {
        QByteArray salt = read_salt(salt_path);
        // A salt of the wrong length is refused, not replaced: a new salt would give another key,
        // and files encrypted under the old one could no longer be read.
        if (salt.size() != SALT_SIZE)
            throw Error(
                QStringLiteral("Invalid encryption salt; restore the original salt from backup"));
        return salt;
    }

    QByteArray fresh = fernet::random_bytes(SALT_SIZE);
    if (before_create)
        before_create();

    QFile file(salt_path);
    // NewOnly makes the open fail if the file already exists, so two processes starting together
    // cannot overwrite each other's salt.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // If the file is still absent, the open failed for another reason, such as a missing
        // directory or denied permission.
        if (!QFileInfo::exists(salt_path))
            throw Error(QStringLiteral("Could not create the encryption salt %1: %2")
                            .arg(salt_path, file.errorString()));
        // Another process created it first: its salt is the one every file will use.
        QByteArray salt = read_salt(salt_path);
        if (salt.size() != SALT_SIZE)
            throw Error(QStringLiteral("Invalid encryption salt"));
        return salt;
    }
    if (file.write(fresh) != SALT_SIZE || !flush_and_sync(file)) {
        // The message is taken before close() and remove(), which could change errno or the file's
        // error state.
        const QString error = sync_error(file);
        file.close();
        // Nothing can have been encrypted under a salt that never reached the disk; a
        // short file left behind would refuse every later login.
        QFile::remove(salt_path);
        throw Error(
            QStringLiteral("Could not create the encryption salt %1: %2").arg(salt_path, error));
    }
    file.close();
    return fresh;
}

QByteArray EncryptionHandler::fernet_key() const
{
    // Signing half first, the order in which set_key() splits a raw key.
    return fernet::encode_base64url(signing_key() + aes_key());
}

QByteArray EncryptionHandler::encrypt_data(const QByteArray &plaintext) const
{
    // A clock set before 1970 gives a negative value, which would become a huge number when cast
    // to unsigned, so it is clamped to 0. The IV is drawn anew for each token, so equal plaintexts
    // give different tokens.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return encrypt_data_with(plaintext, fernet::random_bytes(fernet::IV_SIZE),
                             std::uint64_t(now < 0 ? 0 : now));
}

QByteArray EncryptionHandler::encrypt_data_with(const QByteArray &plaintext, const QByteArray &iv,
                                                std::uint64_t unix_time) const
{
    return fernet::encrypt(signing_key(), aes_key(), plaintext, iv, unix_time);
}

QByteArray EncryptionHandler::decrypt_data(const QByteArray &token) const
{
    auto plain = fernet::decrypt(signing_key(), aes_key(), token);
    // An empty result does not say whether the password was wrong or the data damaged, so one
    // message covers both.
    if (!plain)
        throw Error(BAD_TOKEN);
    return std::move(*plain);
}

QString EncryptionHandler::encrypt_file(const QString &path, bool remove_original) const
{
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("File not found: %1").arg(path));
    QByteArray plain = read_whole_file(path);
    const QByteArray token = encrypt_data(plain);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));

    const QString encrypted_path = path + QStringLiteral(".enc");
    // The encrypted file is written before the original is touched; an exception up to this point
    // leaves the plain file in place.
    atomic_write_bytes(encrypted_path, token);
    if (remove_original)
        secure_delete_file(path);
    return encrypted_path;
}

nlohmann::ordered_json EncryptionHandler::decrypt_json(const QString &path) const
{
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("File not found: %1").arg(path));
    QByteArray plain = decrypt_data(read_whole_file(path));
    // The plaintext lives only in this buffer; wipe it whether or not it parses.
    struct Wipe
    {
        // Refers to plain and is declared after it, so it is destroyed first, while the buffer
        // still exists. The parsed result is built before that.
        QByteArray &bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), size_t(bytes.size())); }
    } wipe {plain};
    return nlohmann::ordered_json::parse(plain.constBegin(), plain.constEnd());
}

void EncryptionHandler::secure_delete_file(const QString &path, int passes)
{
    const QFileInfo info(path);
    // A link is only a name: overwriting through it would destroy whatever it points to.
    if (info.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (!info.exists())
        return;

    // Errors inside the try are collected here, so that they end in a console line and a plain
    // removal instead of reaching the caller.
    QString error;
    bool failed = false;
    try {
        QFile file;
#ifdef Q_OS_WIN
        file.setFileName(path);
        const qint64 size = info.size();
        if (!file.open(QIODevice::ReadWrite))
            throw Error(file.errorString());
#else
        // O_NOFOLLOW: a link put in place after the check above is refused, not followed.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw Error(QString::fromStdString(std::generic_category().message(errno)));
        struct stat st
        {
        };
        // Checks the opened descriptor and not the path, so the file tested is the very one that
        // gets overwritten.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw Error(QStringLiteral("not a regular file"));
        }
        const qint64 size = qint64(st.st_size);
        // After a successful open the QFile closes the descriptor itself; until then each failure
        // branch has to.
        if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw Error(file.errorString());
        }
#endif
        for (int pass = 0; pass < passes; ++pass) {
            if (!file.seek(0))
                throw Error(file.errorString());
            // A file of 2.5 MiB is written as 1 MiB, 1 MiB and 0.5 MiB. An empty file skips the
            // loop and is just removed.
            for (qint64 done = 0; done < size;) {
                const QByteArray noise
                    = fernet::random_bytes(std::min(size - done, OVERWRITE_CHUNK));
                if (file.write(noise) != noise.size())
                    throw Error(file.errorString());
                done += noise.size();
            }
            // Synced after each pass; otherwise the passes could merge in the cache and only the
            // last reach the device.
            if (!flush_and_sync(file))
                throw Error(sync_error(file));
        }
        // Closed before removal, since Windows normally refuses to delete a file that is open.
        file.close();
        if (!QFile::remove(path))
            throw Error(QStringLiteral("cannot remove the file"));
    } catch (const std::exception &e) {
        error = error_text(e);
        failed = true;
    }
    if (!failed)
        return;
    print_line(QStringLiteral("Error securely deleting %1: %2")
                   .arg(console_path(path), console_text(error, path)));
    // Last resort: the file is still removed, even though it may not have been fully overwritten.
    // The result is not checked.
    QFile::remove(path);
}

} // namespace tvm
