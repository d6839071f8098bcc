#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace tvm {

// Data-at-rest encryption for the logged-in user. Built once from the password (the key is
// derived with PBKDF2 from the data directory's salt file) and immutable afterwards, so it
// may be used from any thread. Every encrypted file holds exactly one Fernet token.
// Owned by the main window from the login to the end of the process. The key lives inside
// the object itself (never in a shared buffer) and is wiped when the object goes away, so a
// replaced handler leaves no copy of its key behind.
class EncryptionHandler final
{
public:
    static constexpr int SALT_SIZE = 32;
    static constexpr int KDF_ITERATIONS = 480000;

    // Uses the salt file ".tavimora_salt" of the data directory (created when missing).
    explicit EncryptionHandler(const QString &password);
    // Uses the salt file at `salt_path` (tests, and tools handed a data directory).
    EncryptionHandler(const QString &password, const QString &salt_path);
    EncryptionHandler(const EncryptionHandler &) = default;
    EncryptionHandler &operator=(const EncryptionHandler &) = default;
    ~EncryptionHandler();

    // A handler from a ready Fernet key (32 raw bytes); no salt file is touched.
    static EncryptionHandler from_key(const QByteArray &raw_key);
    // PBKDF2-HMAC-SHA256 (480,000 iterations, 32 bytes) of the UTF-8 password.
    static QByteArray derive_key(const QString &password, const QByteArray &salt);

    QByteArray encrypt_data(const QByteArray &plaintext) const;
    // Throws tvm::Error("Invalid password or corrupted data") for every bad token.
    QByteArray decrypt_data(const QByteArray &token) const;
    // Writes "<path>.enc" and (by default) securely removes the plain file.
    QString encrypt_file(const QString &path, bool remove_original = true) const;
    nlohmann::ordered_json decrypt_json(const QString &path) const;

    // Overwrites the file with random bytes `passes` times, then removes it. Never throws.
    // A symbolic link is removed without touching what it points to.
    static void secure_delete_file(const QString &path, int passes = 3);

    // The 32 salt bytes kept at `salt_path`: read when the file exists, otherwise drawn at
    // random and written with exclusive creation (owner-only permissions, synced). When that
    // creation loses a race against another process, the winner's file is read instead.
    // `before_create` runs between the existence check and the creation (tests use it to
    // play the other process).
    static QByteArray load_or_create_salt(const QString &salt_path,
                                          const std::function<void()> &before_create = {});

    const QByteArray &salt() const { return salt_; }
    // The Fernet key as URL-safe base64 with padding (44 characters).
    QByteArray fernet_key() const;

    // For tests of the published vectors: fixed IV and creation time.
    QByteArray encrypt_data_with(const QByteArray &plaintext, const QByteArray &iv,
                                 std::uint64_t unix_time) const;

private:
    using KeyHalf = std::array<unsigned char, 16>;

    EncryptionHandler() = default;
    void set_key(const QByteArray &raw_key);
    QByteArray signing_key() const;
    QByteArray aes_key() const;

    QByteArray salt_;
    KeyHalf signing_key_ {}; // first 16 bytes of the Fernet key
    KeyHalf aes_key_ {}; // last 16 bytes
};

} // namespace tvm
