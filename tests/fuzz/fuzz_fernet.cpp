// The Fernet token decoder with a fixed key. The first byte chooses how the rest is used:
//   0: the rest is a token as read from an encrypted file;
//   1: the rest is a token body (version, time, IV, ciphertext) that gets a valid HMAC here,
//      so that mutations reach the decryption and the padding check;
//   2: the rest is plaintext that must come back unchanged from encryption and decryption.
#include "core/crypto/encryption_handler.h"
#include "core/crypto/fernet.h"
#include "fuzz_scratch.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <exception>

namespace {

const QByteArray KEY
    = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

const tvm::EncryptionHandler &handler()
{
    static const tvm::EncryptionHandler h = tvm::EncryptionHandler::from_key(KEY);
    return h;
}

QByteArray signed_token(const QByteArray &body)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    HMAC(EVP_sha256(), KEY.constData(), tvm::fernet::KEY_HALF_SIZE,
         reinterpret_cast<const unsigned char *>(body.constData()), std::size_t(body.size()), mac,
         &mac_size);
    return tvm::fernet::encode_base64url(
        body + QByteArray(reinterpret_cast<const char *>(mac), int(mac_size)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest = tvm::fuzz::bytes_of(data + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0:
            (void)tvm::fernet::decode_base64url(rest);
            (void)handler().decrypt_data(rest);
            break;
        case 1:
            (void)handler().decrypt_data(signed_token(rest));
            break;
        default:
            if (handler().decrypt_data(handler().encrypt_data(rest)) != rest)
                std::abort();
            break;
        }
    } catch (const std::exception &) { }
    return 0;
}
