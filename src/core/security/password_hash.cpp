/*
 * Hashes and checks passwords with libxcrypt and draws random bytes for tokens from OpenSSL.
 * Hashing and checking share one crypt call: a new hash gives it a freshly made setting, a check
 * gives it the stored hash, which carries its own cost and salt. The result of either is tested
 * before use, so a failed call cannot pass for a hash.
 */
#include "password_hash.h"

#include "base/error.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <crypt.h>

#include <memory>

namespace tvm::password_hash {

namespace {

constexpr int BCRYPT_HASH_LENGTH = 60;

bool looks_like_bcrypt(const QByteArray &hash)
{
    // Tests length and prefix only; a bad cost or salt is left for crypt_rn to reject.
    return hash.size() == BCRYPT_HASH_LENGTH
        && (hash.startsWith("$2a$") || hash.startsWith("$2b$") || hash.startsWith("$2y$"));
}

// crypt_rn on a heap-allocated work area (struct crypt_data is about 32 KiB).
QByteArray run_crypt(const QByteArray &phrase, const QByteArray &setting)
{
    // make_unique zeroes the struct, as libxcrypt expects before its first use.
    auto data = std::make_unique<crypt_data>();
    const char *out = crypt_rn(phrase.constData(), setting.constData(), data.get(),
                               static_cast<int>(sizeof(crypt_data)));
    // libxcrypt signals failure with NULL or a string starting with '*'.
    if (out == nullptr || out[0] == '*')
        return {};
    // Copied because `out` may point into `data`, which is freed on return.
    return QByteArray(out);
}

} // namespace

QByteArray bcrypt_hash(const QString &password, int cost)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // NULL random bytes: libxcrypt draws the salt from the operating system itself.
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                         static_cast<int>(sizeof setting))
        == nullptr)
        throw Error(QStringLiteral("Password hashing failed: no bcrypt salt"));
    const QByteArray hash = run_crypt(password.toUtf8(), QByteArray(setting));
    if (!looks_like_bcrypt(hash))
        throw Error(QStringLiteral("Password hashing failed"));
    return hash;
}

bool bcrypt_verify(const QString &password, const QByteArray &hash)
{
    if (!looks_like_bcrypt(hash))
        return false;
    const QByteArray computed = run_crypt(password.toUtf8(), hash);
    // A failed run gives an empty array, and the comparison below would read past its end.
    if (computed.size() != hash.size())
        return false;
    return CRYPTO_memcmp(computed.constData(), hash.constData(), static_cast<size_t>(hash.size()))
        == 0;
}

QByteArray secure_random_bytes(int count)
{
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw Error(QStringLiteral("No secure random source available"));
    return out;
}

QString urlsafe_token(const QByteArray &bytes)
{
    // For example, 16 bytes give 22 characters, without the two "=" of padding.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace tvm::password_hash
