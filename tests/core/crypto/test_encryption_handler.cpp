// EncryptionHandler: the salt file, the key, round trips, and the file operations.
#include "base/console.h"
#include "base/error.h"
#include "core/crypto/encryption_handler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using tvm::EncryptionHandler;
using tvm::test::read_file;
using tvm::test::write_file;

namespace {

const QString BAD_TOKEN = QStringLiteral("Invalid password or corrupted data");
// The leading dot hides the file on Unix, which is why entries() asks for hidden files too.
const QString SALT_NAME = QStringLiteral(".tavimora_salt");

// Runs f and returns the message of the tvm::Error it throws. The marker text for "nothing thrown"
// cannot be mistaken for an error with an empty message; other exception types pass through.
template<typename F> QString error_of(F &&f)
{
    try {
        f();
    } catch (const tvm::Error &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Files of a folder, hidden ones included.
QStringList entries(const QString &dir)
{
    // The System flag makes Qt list links with a missing target too, so a leftover one would be
    // seen. Sorting by name lets tests compare whole lists.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A data directory with one handler built in it; the key derivation is slow, so each
// fixture builds its handler once.
class EncryptionHandlerTest : public ::testing::Test
{
protected:
    // GoogleTest calls this once before the first test of the suite. The tests share the handler,
    // so they get it as const and must not touch its salt file.
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        handler_ = new EncryptionHandler(QStringLiteral("s3cret"), dir_->filePath(SALT_NAME));
    }
    static void TearDownTestSuite()
    {
        // Reverse order of creation: the folder with the salt goes last.
        delete handler_;
        delete dir_;
    }
    void SetUp() override { ASSERT_TRUE(work_.isValid()); }

    static const EncryptionHandler &handler() { return *handler_; }
    static QString salt_path() { return dir_->filePath(SALT_NAME); }
    QString file(const QString &name) const { return work_.filePath(name); }

    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // empty folder.
    QTemporaryDir work_;

private:
    static inline QTemporaryDir *dir_ = nullptr;
    static inline EncryptionHandler *handler_ = nullptr;
};

} // namespace

TEST_F(EncryptionHandlerTest, RoundTripsPlaintextsOfEverySize)
{
    // Left uninitialised because the loop writes every byte. The i / 7 term keeps the pattern from
    // simply repeating every 256 bytes; i = 7 gives (917 + 1) & 0xFF = 150.
    QByteArray megabyte(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < megabyte.size(); ++i)
        megabyte[i] = char((i * 131 + i / 7) & 0xFF);
    // 15, 16 and 17 bytes lie around the AES block size. A full block still gets a whole block of
    // padding, so 16 bytes is the case where an error in adding or removing it would show.
    for (const QByteArray &plain : {QByteArray(), QByteArray("x"), QByteArray(15, 'a'),
                                    QByteArray(16, 'b'), QByteArray(17, '\0'), megabyte}) {
        const QByteArray token = handler().encrypt_data(plain);
        EXPECT_EQ(handler().decrypt_data(token), plain) << "size " << plain.size();
    }
}

TEST_F(EncryptionHandlerTest, SamePlaintextGivesDifferentTokens)
{
    const QByteArray a = handler().encrypt_data("same bytes");
    const QByteArray b = handler().encrypt_data("same bytes");
    // The IV is random, so the tokens differ even when both calls fall within the same second.
    EXPECT_NE(a, b);
    EXPECT_EQ(handler().decrypt_data(a), "same bytes");
    EXPECT_EQ(handler().decrypt_data(b), "same bytes");
}

TEST_F(EncryptionHandlerTest, KeyDependsOnPasswordAndSaltOnly)
{
    // A later run with the same password reads the same salt and gets the same key.
    const QByteArray token = handler().encrypt_data("case table");
    const EncryptionHandler later(QStringLiteral("s3cret"), salt_path());
    EXPECT_EQ(later.salt(), handler().salt());
    EXPECT_EQ(later.fernet_key(), handler().fernet_key());
    EXPECT_EQ(later.decrypt_data(token), "case table");

    // Same salt but another password gives another key. The token's authentication code then no
    // longer matches, and the failure reads the same as for damaged data.
    const EncryptionHandler other(QStringLiteral("s3cret!"), salt_path());
    EXPECT_NE(other.fernet_key(), handler().fernet_key());
    EXPECT_EQ(error_of([&] { other.decrypt_data(token); }), BAD_TOKEN);
}

TEST(EncryptionSalt, CreatedOnceOwnerOnlyAndReused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(SALT_NAME);
    const QByteArray first = EncryptionHandler::load_or_create_salt(path);
    ASSERT_EQ(first.size(), EncryptionHandler::SALT_SIZE);
    EXPECT_EQ(read_file(path), first);
    const auto perms = QFile::permissions(path);
    EXPECT_TRUE(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner));
    // The mask leaves only the group and other bits, so a single one of them being set fails the
    // check.
    EXPECT_FALSE(perms
                 & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                    | QFileDevice::WriteOther));
    // The second call must read the file: a new salt would change the key, and everything
    // encrypted so far would become unreadable.
    EXPECT_EQ(EncryptionHandler::load_or_create_salt(path), first);
    EXPECT_EQ(read_file(path), first);

    // A lost salt is replaced by a new one; what was encrypted before is then unreadable.
    QFile::remove(path);
    const QByteArray second = EncryptionHandler::load_or_create_salt(path);
    EXPECT_NE(second, first);
}

TEST(EncryptionSalt, WrongLengthStopsConstructionAndLeavesFile)
{
    // Just below and above 32, double, and empty. An empty file counts as a damaged salt, not as a
    // missing one to be created.
    for (int size : {0, 31, 33, 64}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(SALT_NAME);
        const QByteArray bytes(size, 's');
        write_file(path, bytes);
        EXPECT_EQ(error_of([&] { EncryptionHandler(QStringLiteral("pw"), path); }),
                  QStringLiteral("Invalid encryption salt; restore the original salt from backup"))
            << size;
        // The damaged file stays as it was. Writing a new salt over it would hide the problem and
        // start using a different key.
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST(EncryptionSalt, LosingTheCreationRaceReadsTheWinnersSalt)
{
    // The second argument of load_or_create_salt runs between the check for the file and its
    // creation, so the race can be replayed without a second process. The loser must take over the
    // salt it finds; otherwise two processes would encrypt with different keys in one folder.
    QTemporaryDir dir;
    const QString path = dir.filePath(SALT_NAME);
    const QByteArray winner(32, '\x5a');
    // The other process creates the file after our existence check, before our creation.
    const QByteArray salt
        = EncryptionHandler::load_or_create_salt(path, [&] { write_file(path, winner); });
    EXPECT_EQ(salt, winner);
    EXPECT_EQ(read_file(path), winner);
}

TEST(EncryptionSalt, LosingTheRaceToABadFileFails)
{
    for (int size : {0, 31, 33}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(SALT_NAME);
        // The message is shorter than the one for a bad file found at the start, and the full
        // comparison keeps the two cases apart.
        EXPECT_EQ(error_of([&] {
                      EncryptionHandler::load_or_create_salt(
                          path, [&] { write_file(path, QByteArray(size, 'w')); });
                  }),
                  QStringLiteral("Invalid encryption salt"))
            << size;
        // The loser neither repairs nor deletes what the other process wrote.
        EXPECT_EQ(read_file(path).size(), size);
    }
}

TEST(EncryptionSalt, UncreatableSaltFileIsAnError)
{
    QTemporaryDir dir;
    // The parent folder does not exist, and load_or_create_salt reports this instead of creating
    // it. Only the start of the message is compared.
    const QString path = dir.filePath(QStringLiteral("missing-folder/") + SALT_NAME);
    EXPECT_TRUE(error_of([&] {
                    EncryptionHandler::load_or_create_salt(path);
                }).startsWith(QStringLiteral("Could not create the encryption salt")));
}

TEST(EncryptionKey, FromKeyRejectsWrongSize)
{
    EXPECT_NO_THROW(EncryptionHandler::from_key(QByteArray(32, 'k')));
    EXPECT_THROW(EncryptionHandler::from_key(QByteArray(31, 'k')), tvm::Error);
    // 44 is the length of a key in its base64 form: passing that text instead of the decoded 32
    // bytes is refused.
    EXPECT_THROW(EncryptionHandler::from_key(QByteArray(44, 'k')), tvm::Error);
}

TEST_F(EncryptionHandlerTest, EncryptFileReplacesPlainFile)
{
    const QString audit = file(QStringLiteral("audit_log.csv"));
    const QByteArray content = "timestamp,event\n2024-03-01T10:00:00,login\n";
    write_file(audit, content);

    // Without a second argument the plain file is removed once it is encrypted.
    const QString encrypted = handler().encrypt_file(audit);
    EXPECT_EQ(encrypted, audit + QStringLiteral(".enc"));
    EXPECT_FALSE(QFileInfo::exists(audit));
    // The listing includes hidden files, so a leftover temporary file would fail here.
    EXPECT_EQ(entries(work_.path()), QStringList {QStringLiteral("audit_log.csv.enc")});
    const QByteArray token = read_file(encrypted);
    EXPECT_FALSE(token.endsWith('\n'));
    EXPECT_EQ(handler().decrypt_data(token), content);
}

TEST_F(EncryptionHandlerTest, EncryptFileKeepsOriginalAndOverwritesOldTwin)
{
    const QString table = file(QStringLiteral("all_cases.csv"));
    write_file(table, "Date,Rhexis\n");
    write_file(table + QStringLiteral(".enc"),
               "stale twin that is much longer than the new one....");

    // false keeps the plain file. The old .enc file must be replaced as a whole, since stray bytes
    // from it would make the decryption below fail.
    handler().encrypt_file(table, false);
    EXPECT_EQ(read_file(table), "Date,Rhexis\n");
    EXPECT_EQ(handler().decrypt_data(read_file(table + QStringLiteral(".enc"))), "Date,Rhexis\n");
    EXPECT_EQ(entries(work_.path()),
              (QStringList {QStringLiteral("all_cases.csv"), QStringLiteral("all_cases.csv.enc")}));
}

TEST_F(EncryptionHandlerTest, EncryptFileOfMissingFileWritesNothing)
{
    const QString missing = file(QStringLiteral("nothing.csv"));
    EXPECT_EQ(error_of([&] { handler().encrypt_file(missing); }),
              QStringLiteral("File not found: ") + missing);
    // The check for the source comes before any output, so not even an empty .enc file is left
    // behind.
    EXPECT_TRUE(entries(work_.path()).isEmpty());
}

TEST_F(EncryptionHandlerTest, DecryptJsonKeepsKeyOrder)
{
    const QString path = file(QStringLiteral("case.casedata.enc"));
    // The keys are deliberately not in alphabetical order: the default nlohmann::json would sort
    // them and put "a" first. There is no white space, so the compact dump can be compared with
    // the input directly.
    const QByteArray json
        = R"({"version":"1.0","mrn":"12345","steps":[{"name":"Rhexis","t":41.5}],"a":null})";
    write_file(path, handler().encrypt_data(json));

    const nlohmann::ordered_json doc = handler().decrypt_json(path);
    EXPECT_EQ(doc.dump(), json.toStdString());
    EXPECT_EQ(doc.begin().key(), "version");
}

TEST_F(EncryptionHandlerTest, DecryptJsonFailures)
{
    const QString missing = file(QStringLiteral("missing.casedata.enc"));
    EXPECT_EQ(error_of([&] { handler().decrypt_json(missing); }),
              QStringLiteral("File not found: ") + missing);

    const QString plain_json = file(QStringLiteral("plain.casedata.enc"));
    write_file(plain_json, R"({"not":"encrypted"})");
    // Readable JSON under an .enc name is refused like any other bad token; there is no fallback
    // to reading it as it is.
    EXPECT_EQ(error_of([&] { handler().decrypt_json(plain_json); }), BAD_TOKEN);

    // A valid token of text that is not JSON: the parser's own error, no plaintext on disk.
    const QString not_json = file(QStringLiteral("notes.casedata.enc"));
    write_file(not_json, handler().encrypt_data("Date,Eye\n2024-01-01,OD\n"));
    // Compared after the failure, so a decrypted temporary file left in the folder would be
    // noticed.
    const QStringList before = entries(work_.path());
    EXPECT_THROW(handler().decrypt_json(not_json), nlohmann::json::parse_error);
    EXPECT_EQ(entries(work_.path()), before);
}

TEST_F(EncryptionHandlerTest, SecureDeleteRemovesFilesQuietly)
{
    const QString empty = file(QStringLiteral("empty.csv"));
    write_file(empty, {});
    const QString big = file(QStringLiteral("big.png"));
    // 3145733 bytes is not a multiple of any power-of-two chunk, so the last chunk is a short one.
    write_file(big, QByteArray(3 * (1 << 20) + 5, 'p')); // several overwrite chunks

    // Failures are printed instead of thrown, so empty output is the sign that all three calls
    // went well, including the one for a file that never existed.
    testing::internal::CaptureStdout();
    EncryptionHandler::secure_delete_file(empty);
    EncryptionHandler::secure_delete_file(big, 1);
    EncryptionHandler::secure_delete_file(file(QStringLiteral("never-existed.csv")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(entries(work_.path()).isEmpty());
}

#ifndef Q_OS_WIN
TEST_F(EncryptionHandlerTest, SecureDeleteOverwritesTheBytesOnDisk)
{
    // A second hard link keeps the overwritten inode reachable after the removal.
    const QString target = file(QStringLiteral("case.casedata"));
    const QString witness = file(QStringLiteral("witness"));
    const QByteArray secret(5000, 'M');
    write_file(target, secret);
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(witness).constData()),
              0);

    EncryptionHandler::secure_delete_file(target);
    EXPECT_FALSE(QFileInfo::exists(target));
    const QByteArray left = read_file(witness);
    // An equal size shows that the file was overwritten in place. Cutting it to nothing first
    // could leave the old bytes in disk blocks that are no longer part of it.
    EXPECT_EQ(left.size(), secret.size());
    EXPECT_LT(left.count('M'), 100); // random bytes: about 20 of 5000 would be 'M'
}
#endif

TEST_F(EncryptionHandlerTest, SecureDeleteReportsFailureAndStillTriesToRemove)
{
    // A folder cannot be opened as a file: the failure is printed, nothing is thrown.
    const QString folder = file(QStringLiteral("folder.csv"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A program-wide switch: the path has to appear in full for the comparison below.
    tvm::set_console_paths_hidden(false); // as with encryption off
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(EncryptionHandler::secure_delete_file(folder));
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with start position 0 can only match at the very beginning, so 0 means that the output
    // starts with this text.
    EXPECT_EQ(out.rfind("Error securely deleting " + folder.toStdString() + ": ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(EncryptionSalt, DefaultSaltLivesInTheDataDirectory)
{
    // Must outlive both handlers: the second one reads the salt the first one stored in this
    // directory.
    const tvm::test::ScopedDataDir data;
    const EncryptionHandler first(QStringLiteral("pw"));
    const QString path = data.file(SALT_NAME);
    EXPECT_EQ(read_file(path), first.salt());
    const EncryptionHandler again(QStringLiteral("pw"));
    EXPECT_EQ(again.fernet_key(), first.fernet_key());
}

#ifndef Q_OS_WIN
TEST_F(EncryptionHandlerTest, SecureDeleteRemovesALinkAndNeverWhatItPointsTo)
{
    const QString target = file(QStringLiteral("precious.csv"));
    write_file(target, QByteArray(4000, 'P'));
    const QString link = file(QStringLiteral("all_cases.csv"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString dangling = file(QStringLiteral("gone.csv"));
    // A link without a target looks missing to checks that follow links, although the link itself
    // is still in the folder.
    ASSERT_TRUE(QFile::link(file(QStringLiteral("nothing-here")), dangling));

    testing::internal::CaptureStdout();
    EncryptionHandler::secure_delete_file(link);
    EncryptionHandler::secure_delete_file(dangling);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // isSymLink looks at the link itself. exists() would follow it and report false for the
    // dangling one even if it had not been removed.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(read_file(target), QByteArray(4000, 'P'));
}
#endif

// A replaced or destroyed handler leaves no copy of its key in the memory it occupied.
TEST(EncryptionKey, DestroyedHandlerWipesItsKey)
{
    QByteArray raw(32, '\0');
    // Gives 0xA0 to 0xBF, an ascending run that is not expected to turn up in the storage by
    // chance.
    for (int i = 0; i < raw.size(); ++i)
        raw[i] = char(0xA0 + i);
    // The handler is built inside this array, so the bytes it occupied can still be looked at
    // after its destructor has run.
    alignas(EncryptionHandler) unsigned char storage[sizeof(EncryptionHandler)];
    auto *handler = new (storage) EncryptionHandler(EncryptionHandler::from_key(raw));
    const QByteArray token = handler->encrypt_data("x");
    // Looks at the storage directly, without copying it. The key is searched in halves because
    // Fernet uses the first 16 bytes for signing and the last 16 for encryption, and they may be
    // stored apart.
    auto holds = [&](const QByteArray &part) {
        return QByteArray::fromRawData(reinterpret_cast<const char *>(storage), sizeof storage)
            .contains(part);
    };
    // Without this check the final two would pass trivially if the key lived outside the object.
    ASSERT_TRUE(holds(raw.left(16)) && holds(raw.mid(16))) << "the key is kept inside the handler";
    EXPECT_EQ(EncryptionHandler::from_key(raw).decrypt_data(token), "x");
    // An object made with placement new needs its destructor called by hand; the array itself is
    // not freed.
    handler->~EncryptionHandler();
    EXPECT_FALSE(holds(raw.left(16)));
    EXPECT_FALSE(holds(raw.mid(16)));
}
