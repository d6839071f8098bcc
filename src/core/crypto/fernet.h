#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// Fernet tokens (version 0x80) built from OpenSSL primitives only: AES-128-CBC with PKCS7
// padding, HMAC-SHA256, and URL-safe base64 with padding. Plain functions without state;
// EncryptionHandler holds the keys and calls them.
namespace tvm::fernet {

inline constexpr unsigned char VERSION = 0x80;
inline constexpr int KEY_HALF_SIZE = 16; // signing key and AES key are 16 bytes each
inline constexpr int IV_SIZE = 16;
inline constexpr int MAC_SIZE = 32;
inline constexpr int BLOCK_SIZE = 16;

// `n` bytes from OpenSSL's CSPRNG; throws tvm::Error when it cannot deliver.
QByteArray random_bytes(qsizetype n);

// URL-safe base64 with padding ("=" kept).
QByteArray encode_base64url(const QByteArray &bytes);
// Strict inverse of encode_base64url: only the URL-safe alphabet, a length that is a
// multiple of four, and at most two "=" at the very end. Anything else gives nullopt.
std::optional<QByteArray> decode_base64url(const QByteArray &text);

// The token for `plaintext` with the given 16-byte IV and creation time (seconds since
// 1970-01-01 UTC). Keys and IV of the wrong size throw tvm::Error.
QByteArray encrypt(const QByteArray &signing_key, const QByteArray &aes_key,
                   const QByteArray &plaintext, const QByteArray &iv, std::uint64_t unix_time);

// The plaintext of `token`, or nullopt for any bad token (not base64, wrong version or
// size, MAC mismatch, bad padding). The creation time is not checked.
std::optional<QByteArray> decrypt(const QByteArray &signing_key, const QByteArray &aes_key,
                                  const QByteArray &token);

} // namespace tvm::fernet
