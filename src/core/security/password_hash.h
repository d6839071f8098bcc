#pragma once

#include <QByteArray>
#include <QString>

// bcrypt password hashing through libxcrypt, and the secure random tokens of the account
// store. Plain functions without state.
namespace tvm::password_hash {

inline constexpr int BCRYPT_COST = 12;

// The 60-character "$2b$" modular-crypt hash of the UTF-8 password, with a fresh random salt.
// Throws tvm::Error when the hasher fails.
QByteArray bcrypt_hash(const QString &password, int cost = BCRYPT_COST);

// True when `hash` is a bcrypt hash ("$2a$", "$2b$" or "$2y$", 60 characters) and the
// password matches it. The comparison takes the same time wherever the hashes differ.
// Anything that is not a bcrypt hash never matches.
bool bcrypt_verify(const QString &password, const QByteArray &hash);

// `count` bytes from the operating system's secure random source. Throws tvm::Error.
QByteArray secure_random_bytes(int count);

// URL-safe base64 without padding.
QString urlsafe_token(const QByteArray &bytes);

} // namespace tvm::password_hash
