/*
 * Turns plaintext into authenticated, encrypted text tokens and back, with the caller supplying
 * the keys. encrypt lays out header and ciphertext in one buffer, appends a MAC over both and
 * encodes the whole as URL-safe base64. decrypt walks the same layout in reverse and checks size,
 * version and MAC before any AES work. The two report trouble differently: encrypt and
 * random_bytes throw, while the decoder and decrypt give nullopt. No state is shared between
 * calls; both directions rely on the same offsets and on the character table built at compile
 * time.
 */
#include "fernet.h"

#include "base/error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace tvm::fernet {

namespace {

// 25 bytes: the version at offset 0, the time at 1 to 8, the IV at 9 to 24. The literal offsets 1
// and 9 in encrypt and decrypt depend on this layout, so change them together.
constexpr qsizetype HEADER_SIZE = 1 + 8 + IV_SIZE;
// EVP takes int lengths; feed large plaintexts in pieces well below INT_MAX.
constexpr qsizetype EVP_CHUNK = qsizetype(1) << 30;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_cipher_ctx()
{
    // The deleter travels with the pointer, so the context is freed on every way out, including
    // the throws in encrypt.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw Error(QStringLiteral("Could not allocate a cipher context"));
    return ctx;
}

const unsigned char *bytes_of(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// data() detaches a shared array before handing out a writable pointer, so a write here cannot
// reach another QByteArray that shared the bytes. Resizing the array afterwards invalidates the
// pointer.
unsigned char *bytes_of(QByteArray &a)
{
    return reinterpret_cast<unsigned char *>(a.data());
}

// HMAC-SHA256 of `data` under `key`; false only when OpenSSL fails.
bool hmac_sha256(const QByteArray &key, const unsigned char *data, qsizetype size,
                 unsigned char out[MAC_SIZE])
{
    unsigned int out_len = 0;
    return HMAC(EVP_sha256(), key.constData(), int(key.size()), data, size_t(size), out, &out_len)
        != nullptr
        && out_len == MAC_SIZE;
}

// Value of each character in the URL-safe base64 alphabet, -1 for every other byte.
constexpr std::array<signed char, 256> BASE64URL_VALUES = [] {
    std::array<signed char, 256> t {};
    // Filling with -1 has to come first: the loop below sets just the 64 alphabet entries, and the
    // decoder tells bad characters by their negative value.
    t.fill(-1);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
}();

} // namespace

QByteArray random_bytes(qsizetype n)
{
    // The buffer starts uninitialised, which is acceptable because the loop either fills all n
    // bytes or throws. With n of 0 the loop does not run and the result is empty.
    QByteArray out(n, Qt::Uninitialized);
    // RAND_bytes takes an int: draw large amounts in pieces.
    for (qsizetype done = 0; done < n;) {
        const int part = int(std::min<qsizetype>(n - done, INT_MAX / 2));
        if (RAND_bytes(bytes_of(out) + done, part) != 1)
            throw Error(QStringLiteral("The secure random source failed"));
        done += part;
    }
    return out;
}

QByteArray encode_base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding);
}

std::optional<QByteArray> decode_base64url(const QByteArray &text)
{
    const qsizetype size = text.size();
    // Padded base64 comes in groups of four, so any other length is refused here. This also
    // guarantees that a padded last group has the two or three data characters read further down.
    // Empty text passes and decodes to an empty array.
    if (size % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // Stops at two, so in "A===" the remaining "=" counts as data and is refused by the table
    // lookup.
    while (padding < 2 && padding < size && text.at(size - 1 - padding) == '=')
        ++padding;

    const auto *in = reinterpret_cast<const unsigned char *>(text.constData());
    const qsizetype data_chars = size - padding;
    // Four characters carry three bytes, and the division rounds down for a padded group: two data
    // characters give 6 / 4 = 1 byte, three give 9 / 4 = 2.
    QByteArray out(data_chars * 3 / 4, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const auto &table = BASE64URL_VALUES;

    // Whole groups of four characters; any character outside the alphabet (an "=" among
    // them) makes the OR of the values negative.
    const qsizetype full = data_chars / 4 * 4;
    for (qsizetype i = 0; i < full; i += 4, o += 3) {
        const int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]],
                  d = table[in[i + 3]];
        if ((a | b | c | d) < 0)
            return std::nullopt;
        // Joins four 6-bit values into 24 bits. "TWFu" has the values 19, 22, 5 and 46, which make
        // 0x4D616E, the bytes of "Man".
        const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12
            | std::uint32_t(c) << 6 | std::uint32_t(d);
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
    }
    if (padding > 0) {
        // The padded group: two characters ("xx==") or three ("xxx=") of data. Only the
        // canonical spelling is accepted: the bits the last character carries beyond the
        // data must be zero, so that any change of a character changes the bytes.
        const int a = table[in[full]], b = table[in[full + 1]];
        const int c = padding == 1 ? table[in[full + 2]] : 0;
        if ((a | b | c) < 0)
            return std::nullopt;
        // "QQ==" decodes to "A" because Q is 16 and its low four bits are zero. "QR==" would give
        // the same byte, but R is 17 and leaves a stray bit, so it is refused.
        if (padding == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0)
            return std::nullopt;
        const std::uint32_t v
            = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6;
        o[0] = static_cast<unsigned char>(v >> 16);
        if (padding == 1)
            o[1] = static_cast<unsigned char>(v >> 8);
    }
    return out;
}

QByteArray encrypt(const QByteArray &signing_key, const QByteArray &aes_key,
                   const QByteArray &plaintext, const QByteArray &iv, std::uint64_t unix_time)
{
    if (signing_key.size() != KEY_HALF_SIZE || aes_key.size() != KEY_HALF_SIZE)
        throw Error(QStringLiteral("Fernet keys must be 16 bytes each"));
    if (iv.size() != IV_SIZE)
        throw Error(QStringLiteral("A Fernet IV must be 16 bytes"));

    // version | time (big-endian) | IV | ciphertext | HMAC; PKCS7 adds 1 to 16 bytes.
    const qsizetype padded = (plaintext.size() / BLOCK_SIZE + 1) * BLOCK_SIZE;
    // The padded size is exact: 0 bytes of plaintext become 16, 16 become 32 and 20 become 32. An
    // empty plaintext therefore makes 25 + 16 + 32 = 73 raw bytes.
    QByteArray raw(HEADER_SIZE + padded + MAC_SIZE, Qt::Uninitialized);
    unsigned char *p = bytes_of(raw);
    p[0] = VERSION;
    for (int i = 0; i < 8; ++i)
        p[1 + i] = static_cast<unsigned char>(unix_time >> (8 * (7 - i)));
    std::copy_n(bytes_of(iv), IV_SIZE, p + 9);

    auto ctx = new_cipher_ctx();
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes_of(aes_key), bytes_of(iv))
        != 1)
        throw Error(QStringLiteral("Could not start AES encryption"));
    qsizetype written = 0;
    // Input consumed and output produced are counted apart because CBC holds back an incomplete
    // block. For 20 bytes the update writes 16 and the final call writes the other 16. An empty
    // plaintext skips the loop and gets its one padding block from the final call.
    for (qsizetype done = 0; done < plaintext.size();) {
        const qsizetype part = std::min(plaintext.size() - done, EVP_CHUNK);
        int out_len = 0;
        if (EVP_EncryptUpdate(ctx.get(), p + HEADER_SIZE + written, &out_len,
                              bytes_of(plaintext) + done, int(part))
            != 1)
            throw Error(QStringLiteral("AES encryption failed"));
        written += out_len;
        done += part;
    }
    int final_len = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), p + HEADER_SIZE + written, &final_len) != 1)
        throw Error(QStringLiteral("AES encryption failed"));
    written += final_len;
    if (written != padded)
        throw Error(QStringLiteral("AES encryption gave an unexpected length"));

    // The MAC covers version, time, IV and ciphertext, so it can only be computed once all of them
    // are in place. It is written directly behind them.
    if (!hmac_sha256(signing_key, p, HEADER_SIZE + padded, p + HEADER_SIZE + padded))
        throw Error(QStringLiteral("HMAC computation failed"));
    return encode_base64url(raw);
}

std::optional<QByteArray> decrypt(const QByteArray &signing_key, const QByteArray &aes_key,
                                  const QByteArray &token)
{
    if (signing_key.size() != KEY_HALF_SIZE || aes_key.size() != KEY_HALF_SIZE)
        return std::nullopt;
    const auto decoded = decode_base64url(token);
    if (!decoded)
        return std::nullopt;
    const QByteArray &raw = *decoded;
    // The subtraction is signed, so a short token gives a negative size (an empty one gives -57)
    // and fails the next test. That test must stay ahead of the read of p[0] and of the MAC
    // offsets.
    const qsizetype cipher_size = raw.size() - HEADER_SIZE - MAC_SIZE;
    if (cipher_size < BLOCK_SIZE || cipher_size % BLOCK_SIZE != 0)
        return std::nullopt;
    const unsigned char *p = bytes_of(raw);
    if (p[0] != VERSION)
        return std::nullopt;

    // Authenticate before touching the ciphertext; the compare takes constant time.
    unsigned char mac[MAC_SIZE];
    if (!hmac_sha256(signing_key, p, HEADER_SIZE + cipher_size, mac))
        return std::nullopt;
    if (CRYPTO_memcmp(mac, p + HEADER_SIZE + cipher_size, MAC_SIZE) != 0)
        return std::nullopt;

    // Built here and not through new_cipher_ctx, which throws; decrypt answers every failure it
    // detects with nullopt.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes_of(aes_key), p + 9) != 1)
        return std::nullopt;

    QByteArray plain(cipher_size, Qt::Uninitialized);
    unsigned char *out = bytes_of(plain);
    qsizetype written = 0;
    bool ok = true;
    for (qsizetype done = 0; ok && done < cipher_size;) {
        const qsizetype part = std::min(cipher_size - done, EVP_CHUNK);
        int out_len = 0;
        ok = EVP_DecryptUpdate(ctx.get(), out + written, &out_len, p + HEADER_SIZE + done,
                               int(part))
            == 1;
        written += out_len;
        done += part;
    }
    int final_len = 0;
    // The final call releases the last block and checks its PKCS7 padding; it is skipped when an
    // update has already failed.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), out + written, &final_len) == 1;
    if (!ok) {
        // Never let a partially decrypted buffer outlive a failure.
        OPENSSL_cleanse(out, size_t(plain.size()));
        return std::nullopt;
    }
    // Drops the room the padding took: a 20-byte plaintext has 32 bytes of ciphertext, of which
    // the update yields 16 and the final call 4.
    plain.truncate(written + final_len);
    return plain;
}

} // namespace tvm::fernet
