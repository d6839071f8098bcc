#pragma once

#include <QByteArray>

namespace tvm {

class EncryptionHandler;

// HMAC-SHA256 of `data` under a sub-key of `handler`'s key made for `purpose` alone (32
// bytes): the same input always gives the same digest, and nobody without the key can make
// or check one. Names without patient data and settings seals are made with it.
QByteArray keyed_digest(const EncryptionHandler &handler, const QByteArray &purpose,
                        const QByteArray &data);

// True when both handlers hold the same key (compared in constant time).
bool same_key(const EncryptionHandler &a, const EncryptionHandler &b);

} // namespace tvm
