/*
 * Derives purpose-bound digests from a handler's key and compares the keys of two handlers. Both
 * functions take the key through RawKey, which decodes it from its base64 text and wipes it at the
 * end of the scope.
 */
#include "key_digest.h"

#include "base/error.h"
#include "encryption_handler.h"
#include "fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tvm {

namespace {

// The raw key, wiped when it goes.
class RawKey final
{
public:
    explicit RawKey(const EncryptionHandler &handler)
    {
        QByteArray text = handler.fernet_key();
        bytes_ = fernet::decode_base64url(text).value_or(QByteArray());
        OPENSSL_cleanse(text.data(), size_t(text.size()));
    }
    ~RawKey() { OPENSSL_cleanse(bytes_.data(), size_t(bytes_.size())); }
    // A copy would carry the key bytes into a second lifetime, so copying is ruled out.
    RawKey(const RawKey &) = delete;
    RawKey &operator=(const RawKey &) = delete;
    const QByteArray &bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

} // namespace

QByteArray keyed_digest(const EncryptionHandler &handler, const QByteArray &purpose,
                        const QByteArray &data)
{
    const RawKey key(handler);
    unsigned char sub_key[EVP_MAX_MD_SIZE];
    unsigned int sub_len = 0;
    // Two steps: the key and the purpose give a sub-key, then the sub-key and the data give the
    // digest. Equal data under two purposes thus has unrelated digests.
    const bool sub_ok = HMAC(EVP_sha256(), key.bytes().constData(), int(key.bytes().size()),
                             reinterpret_cast<const unsigned char *>(purpose.constData()),
                             size_t(purpose.size()), sub_key, &sub_len)
        != nullptr;
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int len = 0;
    const bool ok = sub_ok
        && HMAC(EVP_sha256(), sub_key, int(sub_len),
                reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
                reinterpret_cast<unsigned char *>(digest.data()), &len)
            != nullptr;
    // Wiped before the check below, so that the throw cannot skip it.
    OPENSSL_cleanse(sub_key, sizeof sub_key);
    if (!ok || len != 32)
        throw Error(QStringLiteral("HMAC computation failed"));
    return digest;
}

bool same_key(const EncryptionHandler &a, const EncryptionHandler &b)
{
    const RawKey ka(a);
    const RawKey kb(b);
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return ka.bytes().size() == kb.bytes().size()
        && CRYPTO_memcmp(ka.bytes().constData(), kb.bytes().constData(), size_t(ka.bytes().size()))
        == 0;
}

} // namespace tvm
