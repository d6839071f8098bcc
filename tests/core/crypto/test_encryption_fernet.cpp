// Token format: the published Fernet vectors, tampering, and interoperation with an
// independent Fernet implementation (Debian's python3-cryptography).
#include "core/crypto/encryption_handler.h"
#include "base/error.h"
#include "core/crypto/fernet.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

using tvm::EncryptionHandler;

namespace {

// Tests compare the whole text, because malformed, altered and wrongly keyed tokens must all give
// this same message.
const QString BAD_TOKEN = QStringLiteral("Invalid password or corrupted data");

// Throws instead of using an ASSERT macro, which needs a void function. GoogleTest turns the
// exception into a failure of the calling test.
nlohmann::json load_vectors(const char *name)
{
    // The macro must expand to a string literal, since it is joined to the folder name at compile
    // time.
    QFile f(QStringLiteral(TVM_TEST_DATA_DIR "/fernet/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing vector file ") + name);
    const QByteArray text = f.readAll();
    const auto vectors = nlohmann::json::parse(text.constBegin(), text.constEnd());
    // A loop over an empty file would pass without checking anything.
    if (!vectors.is_array() || vectors.empty())
        throw std::runtime_error(std::string("no vectors in ") + name);
    return vectors;
}

QByteArray qbytes(const nlohmann::json &j)
{
    return QByteArray::fromStdString(j.get<std::string>());
}

// The vectors hold the key as URL-safe base64 text, while from_key wants the 32 raw bytes.
EncryptionHandler handler_for_secret(const nlohmann::json &secret)
{
    return EncryptionHandler::from_key(
        QByteArray::fromBase64(qbytes(secret), QByteArray::Base64UrlEncoding));
}

// The error message of decrypting `token`, or "" when it decrypted.
QString decrypt_error(const EncryptionHandler &h, const QByteArray &token)
{
    // Only tvm::Error is turned into text. Any other exception type passes through and fails the
    // test, so a library error leaking out is noticed.
    try {
        h.decrypt_data(token);
        return {};
    } catch (const tvm::Error &e) {
        return e.message();
    }
}

// One handler for the whole program: the key derivation is deliberately slow.
const EncryptionHandler &test_handler()
{
    // Declared before the handler because static locals are destroyed in reverse order: the salt's
    // folder then outlives the handler.
    static QTemporaryDir dir;
    static const EncryptionHandler handler(QStringLiteral("correct horse"),
                                           dir.filePath(QStringLiteral(".tavimora_salt")));
    return handler;
}

} // namespace

TEST(FernetVectors, GenerateIsByteExact)
{
    for (const auto &v : load_vectors("generate.json")) {
        const auto handler = handler_for_secret(v["secret"]);
        QByteArray iv;
        for (const auto &b : v["iv"])
            iv.append(char(b.get<int>()));
        // The token stores whole seconds since 1970, so the vector's ISO time is converted first.
        const qint64 when = QDateTime::fromString(
                                QString::fromStdString(v["now"].get<std::string>()), Qt::ISODate)
                                .toSecsSinceEpoch();
        // A normal token has a random IV and the current time. Passing both in makes the output
        // repeatable, so it can be compared byte for byte.
        EXPECT_EQ(handler.encrypt_data_with(qbytes(v["src"]), iv, std::uint64_t(when)),
                  qbytes(v["token"]));
        EXPECT_EQ(handler.fernet_key(), qbytes(v["secret"]));
    }
}

TEST(FernetVectors, VerifyDecrypts)
{
    for (const auto &v : load_vectors("verify.json"))
        EXPECT_EQ(handler_for_secret(v["secret"]).decrypt_data(qbytes(v["token"])),
                  qbytes(v["src"]));
}

TEST(FernetVectors, InvalidAreRejectedExceptAgeChecks)
{
    // Token age is never checked, so these two decrypt.
    const std::set<std::string> accepted {"far-future TS (unacceptable clock skew)", "expired TTL"};
    const auto vectors = load_vectors("invalid.json");
    // Pins the number of vectors, so that one added to or lost from the file is looked at on
    // purpose.
    ASSERT_EQ(vectors.size(), 8u);
    for (const auto &v : vectors) {
        const std::string desc = v["desc"];
        SCOPED_TRACE(desc);
        const QString error = decrypt_error(handler_for_secret(v["secret"]), qbytes(v["token"]));
        // The match is by exact description. If that text changed in the file, the vector would be
        // expected to fail and the test would point at it.
        const QString expected = accepted.count(desc) ? QString() : BAD_TOKEN;
        EXPECT_EQ(error, expected);
    }
}

TEST(FernetTokens, ChangingAnyCharacterIsDetected)
{
    // 21 bytes of plaintext pad to 32, so the raw token has 89 bytes and its text 120 characters,
    // the last one '='.
    const QByteArray token = test_handler().encrypt_data("MRN,Rhexis\n1234,42.5\n");
    ASSERT_EQ(test_handler().decrypt_data(token), QByteArray("MRN,Rhexis\n1234,42.5\n"));
    // '=' is part of the list so that the padding character has an index too; otherwise indexOf
    // would return -1 for it.
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=";
    for (qsizetype i = 0; i < token.size(); ++i) {
        // Two substitutes per position: the next letter of the alphabet and a far one.
        const qsizetype at = alphabet.indexOf(token.at(i));
        // 'A' (index 0) becomes 'B' and 'f'; '=' (index 64 of 65) wraps round to 'A' and 'e'. The
        // character before the final '=' carries two unused bits, and step 1 changes only those. A
        // lenient decoder would return the same bytes there, so the decoder must insist on the
        // canonical form.
        for (qsizetype step : {1, 31}) {
            QByteArray altered = token;
            altered[i] = alphabet.at((at + step) % alphabet.size());
            EXPECT_EQ(decrypt_error(test_handler(), altered), BAD_TOKEN) << "position " << i;
        }
    }
}

TEST(FernetTokens, MalformedInputIsRejectedWithOneMessage)
{
    const QByteArray token = test_handler().encrypt_data("plain");
    QByteArray unpadded = token;
    while (unpadded.endsWith('='))
        unpadded.chop(1);
    // Five bytes of plaintext give 73 raw bytes, which need two '=' signs. Without padding to
    // strip, the unpadded case would be a valid token.
    ASSERT_NE(unpadded, token);
    QByteArray standard_alphabet = token;
    standard_alphabet.replace('-', '+').replace('_', '/');

    // Cutting four characters leaves 96, which is still well-formed base64 but holds 72 bytes, too
    // few for a whole cipher block. The added newline and leading space show that surrounding
    // white space is not forgiven.
    const QList<QByteArray> cases {
        {},
        "hello",
        "Date,Eye,Rhexis\n2024-01-01,OD,30\n",
        token.left(token.size() - 4),
        token + "AAAA",
        token + "\n",
        " " + token,
        unpadded,
        QByteArray(token).replace(0, 1, "A"), // version byte no longer 0x80
        tvm::fernet::encode_base64url(QByteArray(80, '\x80')), // right shape, garbage inside
    };
    for (const auto &bad : cases)
        EXPECT_EQ(decrypt_error(test_handler(), bad), BAD_TOKEN) << bad.toStdString();
    // The IV is random, so a token may happen to contain neither '-' nor '_'. The converted text
    // is then the valid token itself and must not be tested as a bad one.
    if (standard_alphabet != token) {
        EXPECT_EQ(decrypt_error(test_handler(), standard_alphabet), BAD_TOKEN);
    }
}

TEST(FernetTokens, TokenLayout)
{
    // Taken on both sides of the call because the clock may move on to the next second in between.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QByteArray token = test_handler().encrypt_data(QByteArray(20, 'x'));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    // The version byte 0x80 followed by zero bytes encodes as "gAAAAA". This holds as long as the
    // upper four bytes of the 64-bit time are zero.
    EXPECT_TRUE(token.startsWith("gAAAAA"));
    const auto raw = tvm::fernet::decode_base64url(token);
    ASSERT_TRUE(raw.has_value());
    // version + time + IV + two AES blocks (20 bytes padded to 32) + MAC
    ASSERT_EQ(raw->size(), 1 + 8 + 16 + 32 + 32);
    // The cast matters where char is signed: 0x80 would otherwise read as -128.
    EXPECT_EQ(quint8(raw->at(0)), 0x80);
    // The time is stored with its most significant byte first, so each step shifts the earlier
    // bytes up by eight bits.
    qint64 stamp = 0;
    for (int i = 1; i <= 8; ++i)
        stamp = (stamp << 8) | quint8(raw->at(i));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(tvm::fernet::encode_base64url(*raw), token);
}

namespace {

// Runs /usr/bin/python3 with `script`; empty optional when the interpreter or its
// cryptography module is not there.
std::optional<QByteArray> run_python(const QString &script, const QStringList &args,
                                     QByteArray *error_output = nullptr)
{
    // Script and arguments go to the process as a list, without a shell, so they need no quoting.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList {QStringLiteral("-c"), script} + args);
    // A failed start, a run longer than 60 seconds, a crash and a non-zero exit code all end up
    // here. The exit code means something only after a normal exit, so that is checked first.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error_output)
            *error_output = p.readAllStandardError();
        return std::nullopt;
    }
    return p.readAllStandardOutput().trimmed();
}

bool python_has_fernet()
{
    return run_python(QStringLiteral("import cryptography.fernet"), {}).has_value();
}

// The plaintext travels as hex because a command-line argument cannot contain zero bytes.
const QString PY_ENCRYPT = QStringLiteral(R"(
import sys
from cryptography.fernet import Fernet
sys.stdout.write(Fernet(sys.argv[1].encode()).encrypt(bytes.fromhex(sys.argv[2])).decode())
)");

// Prints hex as well, so arbitrary bytes survive the text output and the trimming in run_python.
const QString PY_DECRYPT = QStringLiteral(R"(
import sys
from cryptography.fernet import Fernet
sys.stdout.write(Fernet(sys.argv[1].encode()).decrypt(sys.argv[2].encode()).hex())
)");

// The hash, the 480000 rounds and the key length must match the handler's own derivation. Changing
// them in the handler would also give existing users another key for the same password and salt.
const QString PY_DERIVE = QStringLiteral(R"(
import sys, base64, hashlib
key = hashlib.pbkdf2_hmac('sha256', sys.argv[1].encode('utf-8'), bytes.fromhex(sys.argv[2]), 480000, 32)
sys.stdout.write(base64.urlsafe_b64encode(key).decode())
)");

} // namespace

TEST(FernetInterop, TokensCrossBothWaysWithIndependentImplementation)
{
    // python3-cryptography comes with scripts/install-deps.sh: without it this check must fail.
    ASSERT_TRUE(python_has_fernet())
        << "/usr/bin/python3 has no cryptography module (python3-cryptography)";

    const auto &h = test_handler();
    const QString key = QString::fromLatin1(h.fernet_key());
    QByteArray plain;
    // 7 and 256 share no factor, so any 256 consecutive values of i reach every byte value once; i
    // = 37 gives 259 % 256 = 3.
    for (int i = 0; i < 1000; ++i)
        plain.append(char(i * 7 % 256)); // every byte value, zeros included
    for (const QByteArray &bytes : {QByteArray(), QByteArray("a"), plain}) {
        SCOPED_TRACE(bytes.size());
        QByteArray err;
        const auto theirs = run_python(PY_ENCRYPT, {key, QString::fromLatin1(bytes.toHex())}, &err);
        ASSERT_TRUE(theirs.has_value()) << err.toStdString();
        EXPECT_EQ(h.decrypt_data(*theirs), bytes);

        const QByteArray ours = h.encrypt_data(bytes);
        const auto back = run_python(PY_DECRYPT, {key, QString::fromLatin1(ours)}, &err);
        ASSERT_TRUE(back.has_value()) << err.toStdString();
        EXPECT_EQ(QByteArray::fromHex(*back), bytes);
    }
}

TEST(FernetInterop, KeyDerivationMatchesIndependentPbkdf2)
{
    // python3-cryptography comes with scripts/install-deps.sh: without it this check must fail.
    ASSERT_TRUE(python_has_fernet())
        << "/usr/bin/python3 has no cryptography module (python3-cryptography)";

    QTemporaryDir dir;
    // Characters outside ASCII show that the handler feeds the password to the derivation as
    // UTF-8, as the script does.
    const QString password = QStringLiteral("Pässwört ✓ 42");
    const EncryptionHandler h(password, dir.filePath(QStringLiteral(".tavimora_salt")));
    QByteArray err;
    // The salt is random for each new folder, so it has to be read from the handler and handed to
    // the script.
    const auto expected
        = run_python(PY_DERIVE, {password, QString::fromLatin1(h.salt().toHex())}, &err);
    ASSERT_TRUE(expected.has_value()) << err.toStdString();
    EXPECT_EQ(h.fernet_key(), *expected);
    // 32 bytes in base64: ten full groups of three and one group of two, so 11 * 4 = 44 characters
    // with one '='.
    EXPECT_EQ(h.fernet_key().size(), 44);
}
