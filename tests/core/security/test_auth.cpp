/*
 * Exercises the local account store behind login: password rules, bcrypt hashes, the users.json
 * file, lockout, recovery keys and the link between a password and its encryption key. The account
 * tests share a fixture with a temporary directory and a hand-driven clock. They act through one
 * manager, then often build a second one on the same directory, which stands for a restart and
 * proves that state came from disk. Where a refusal must change nothing, the bytes of users.json
 * are compared before and after. Later tests plug in a key deriver, which must be set again on
 * each new manager that needs it.
 */
#include "base/error.h"
#include "core/crypto/encryption_handler.h"
#include "core/crypto/key_digest.h"
#include "core/security/authentication_manager.h"
#include "core/security/password_hash.h"
#include "security_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace tvm;
using tvm::test::OTHER_STRONG_PASSWORD;
using tvm::test::STRONG_PASSWORD;

namespace {

// Managers built by a test see the same directory and clock, so a second manager reads what the
// first one saved. The plain TEST cases on password rules and hashes do not use this fixture, so
// its FastHashing object is not in place when they run.
class AuthTest : public ::testing::Test
{
protected:
    // This is the path the manager is given, yet the accounts end up in users.json beside it. A
    // file at this path counts as an account file in the old format.
    QString users_file() const { return dir.filePath(QStringLiteral("users.encrypted")); }
    QString users_json() const { return dir.filePath(QStringLiteral("users.json")); }
    std::unique_ptr<AuthenticationManager> manager()
    {
        // The manager follows the fixture's clock while it lives: advancing the clock changes the
        // answers of a manager that already exists, as the lockout test relies on.
        return std::make_unique<AuthenticationManager>(users_file(), clock.clock());
    }
    std::unique_ptr<AuthenticationManager> manager_with_account(const QString &name
                                                                = QStringLiteral("alice"))
    {
        // The account is saved before this returns, so a caller may drop the manager and still
        // find the account on disk. Call it once per directory: a second create_user throws.
        auto m = manager();
        m->create_user(name, STRONG_PASSWORD, QStringLiteral("admin"), QStringLiteral("a@b.c"));
        return m;
    }

    QTemporaryDir dir;
    tvm::test::FastHashing fast;
    tvm::test::ManualClock clock;
};

// Runs Debian's python3-bcrypt; nullopt when the module is not installed.
std::optional<QString> python_bcrypt(const QString &script, const QStringList &args)
{
    // The import is tried first because a script that fails later only yields empty or partial
    // output, which could not be told from a wrong answer. A missing interpreter also ends here,
    // since waitForFinished returns false when the process did not start.
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import bcrypt")});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        return std::nullopt;
    QProcess p;
    // With -c, Python puts the arguments after the script into sys.argv from index 1, so args[0]
    // is sys.argv[1]. Passing them as a list avoids a shell, which would expand the dollar signs
    // of a bcrypt hash.
    p.start(QStringLiteral("/usr/bin/python3"), QStringList {QStringLiteral("-c"), script} + args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

// Three rules with three messages, and only the first broken rule is reported. The lower limit
// counts code points, the upper one UTF-8 bytes. Seven emoji after "Ab1!" make 11 code points but
// 18 UTF-16 units, so a check on QString::size() would wrongly let that password through.
TEST(PasswordStrength, RulesInOrder)
{
    const QString length = QStringLiteral("Password must be at least 12 characters long");
    const QString classes = QStringLiteral(
        "Password must contain uppercase, lowercase, digit, and special character");
    // bcrypt reads 72 bytes; the key is made from all of them.
    const QString too_long = QStringLiteral("Password must not be longer than 72 bytes (letters "
                                            "outside A-Z and symbols may take up to 4 bytes each)");
    // Four characters for the four kinds plus 68 fillers give exactly 72 bytes, the largest
    // accepted size; one more filler tips it over.
    const QString strong_72 = QStringLiteral("Ab1!") + QString(68, QLatin1Char('x'));
    struct Case
    {
        QString password;
        QString message; // empty: accepted
    } cases[] = {
        {QStringLiteral("Abcdefgh1!x"), length}, // 11 characters, all four kinds
        {QStringLiteral("Abcdefghijk1"), classes}, // 12, letters and digits only
        {QStringLiteral("abcdefghij1!"), classes}, // no upper case
        {QStringLiteral("ABCDEFGHIJ1!"), classes}, // no lower case
        {QStringLiteral("Abcdefghijk!"), classes}, // no digit
        {QStringLiteral("Abcdefghij1 "), classes}, // a blank is not special
        {QStringLiteral("Abcdefghij1~"), classes}, // nor the tilde
        {QStringLiteral("Abcdefghij1\\"), classes}, // nor the backslash
        {QStringLiteral("Abcdefghij1'"), classes}, // nor a quote
        {QStringLiteral("Abcdefghij1/"), classes}, // nor a slash
        {QStringLiteral("Abcdefghij1`"), classes}, // nor the backquote
        {QStringLiteral("Abcdefghij1?"), {}},
        {QStringLiteral("Abcdefghij1_"), {}},
        {QStringLiteral("Élodie-çava٣x"), {}}, // Unicode letters, Arabic-Indic digit
        {QStringLiteral("ÉLODIEÇAVA1!"), classes}, // Unicode upper case only
        {QStringLiteral("Ab1!😀😀😀😀😀😀😀😀"), {}}, // 12 code points, 20 UTF-16 units
        {QStringLiteral("Ab1!😀😀😀😀😀😀😀"), length}, // 11 code points
        {strong_72, {}}, // 72 bytes
        {strong_72 + QLatin1Char('x'), too_long}, // 73 bytes
        {QStringLiteral("Ab1!") + QString(69, QLatin1Char('x')),
         too_long}, // checked before classes
        {QStringLiteral("Ab1!") + QString(34, QChar(0x00E9)), {}}, // 34 x "é": 72 bytes
        {QStringLiteral("Ab1!") + QString(35, QChar(0x00E9)), too_long}, // 39 characters, 74 bytes
    };
    for (const auto &c : cases) {
        // The second value is the text shown to the user, so it is compared word for word; it must
        // be empty exactly when the password is accepted.
        const auto [ok, message] = AuthenticationManager::validate_password_strength(c.password);
        EXPECT_EQ(ok, c.message.isEmpty()) << c.password.toStdString();
        EXPECT_EQ(message, c.message) << c.password.toStdString();
    }
}

// Checks both directions: Python must accept a hash made here, and a hash made by Python must be
// accepted here. A private variant of the format would pass a round trip within this program but
// fail one of these.
TEST(PasswordHash, Bcrypt2bCost12InteroperatesWithPythonBcrypt)
{
    // The letters outside ASCII make the encoding part of the test. Python's encode() gives UTF-8,
    // so the hashes only agree if this side hashes UTF-8 bytes as well.
    const QString password = QStringLiteral("Pässwort-Ω-42!");
    const QByteArray ours = AuthenticationManager::hash_password(password);
    EXPECT_EQ(ours.size(), 60);
    EXPECT_TRUE(ours.startsWith("$2b$12$")) << ours.toStdString();
    EXPECT_TRUE(AuthenticationManager::verify_password(password, ours));
    EXPECT_FALSE(AuthenticationManager::verify_password(password + QLatin1Char('x'), ours));
    EXPECT_NE(AuthenticationManager::hash_password(password), ours); // fresh salt each time

    const auto theirs_verifies = python_bcrypt(
        QStringLiteral(
            "import bcrypt,sys; print(bcrypt.checkpw(sys.argv[1].encode(), sys.argv[2].encode()))"),
        {password, QString::fromLatin1(ours)});
    // python3-bcrypt comes with scripts/install-deps.sh: without it this check must fail.
    ASSERT_TRUE(theirs_verifies) << "/usr/bin/python3 cannot import bcrypt (python3-bcrypt)";
    // The script prints a Python bool, hence the capital T; the newline from print is already
    // trimmed.
    EXPECT_EQ(*theirs_verifies, QStringLiteral("True"));

    const auto theirs = python_bcrypt(
        QStringLiteral("import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), "
                       "bcrypt.gensalt(12)).decode())"),
        {password});
    ASSERT_TRUE(theirs && theirs->startsWith(QStringLiteral("$2b$12$"))) << theirs->toStdString();
    // The salt and cost are read from the hash itself, so a hash with a salt chosen by Python
    // needs no further data to be checked.
    EXPECT_TRUE(AuthenticationManager::verify_password(password, theirs->toLatin1()));
    EXPECT_FALSE(
        AuthenticationManager::verify_password(QStringLiteral("wrong"), theirs->toLatin1()));
}

// Covers an empty value, failure markers, other schemes and bcrypt strings cut short. Each is also
// tried with an empty password, so that an empty or unusable stored value cannot count as a match
// for empty input.
TEST(PasswordHash, NonBcryptHashesNeverMatch)
{
    // crypt() accepts other schemes too; a tampered file must not turn them into logins.
    const QString pw = QStringLiteral("password");
    for (const char *hash : {"", "*", "*0", "abJnggxhB/yWI", "$1$salt$qJH7.N4xYta3aEG/dfqo/0",
                             "$2b$12$short", "$2b$04$......................................"}) {
        EXPECT_FALSE(AuthenticationManager::verify_password(pw, QByteArray(hash))) << hash;
        EXPECT_FALSE(AuthenticationManager::verify_password(QString(), QByteArray(hash))) << hash;
    }
}

// Pins the file format: name, field order, indentation, null for a login that has not happened
// yet, and permissions. Changing any of these breaks this test even if the manager can still read
// its own files.
TEST_F(AuthTest, AccountIsStoredInUsersJsonInFieldOrder)
{
    auto m = manager_with_account();
    EXPECT_FALSE(QFile::exists(users_file()));
    EXPECT_FALSE(QFile::exists(users_json() + QStringLiteral(".tmp")));
    const QByteArray bytes = tvm::test::read_file(users_json());
    // The ordered variant keeps the keys as they stand in the file. Plain nlohmann::json sorts
    // them by name, which would hide a changed field order.
    const auto doc = nlohmann::ordered_json::parse(bytes.toStdString());
    ASSERT_TRUE(doc.contains("alice"));
    std::vector<std::string> keys;
    for (const auto &[k, v] : doc["alice"].items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string> {"username", "password_hash", "role", "email", "created_at",
                                         "last_login", "failed_attempts", "locked_until",
                                         "recovery_hash"}));
    EXPECT_TRUE(bytes.startsWith("{\n  \"alice\": {\n    \"username\": \"alice\",\n"));
    EXPECT_EQ(doc["alice"]["created_at"], "2025-03-01T14:05:09");
    EXPECT_TRUE(doc["alice"]["last_login"].is_null());
    EXPECT_EQ(doc["alice"]["role"], "admin");
    // The file holds password hashes, so neither the group nor other users may read it.
    EXPECT_EQ(QFile(users_json()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // A second account, even under another name, is refused.
    try {
        m->create_user(QStringLiteral("bob"), STRONG_PASSWORD);
        FAIL() << "second account accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("This pilot uses one local account per data "
                                 "directory. Log in to the existing account."));
    }
    // Counted by a new manager, so the refused account is known to be missing from the file and
    // not just from memory.
    EXPECT_EQ(manager()->users().size(), 1u);
}

TEST_F(AuthTest, CreateUserRefusesWeakPasswordsAndEncryptedRecords)
{
    {
        // A refused password must leave no trace: no account in memory and no file on disk.
        // Otherwise the next start would find an account that nobody can use, and the one-account
        // rule would block a new one.
        auto m = manager();
        EXPECT_THROW(m->create_user(QStringLiteral("alice"), QStringLiteral("short")), Error);
        EXPECT_TRUE(m->users().empty());
        EXPECT_FALSE(QFile::exists(users_json()));
    }
    QDir(dir.path()).mkpath(QStringLiteral("Total_Cases"));
    // The content is no real ciphertext. The presence of an encrypted file is enough to refuse a
    // new account, whose password would give a key that cannot open the old records.
    tvm::test::write_file(dir.filePath(QStringLiteral("Total_Cases/all_cases.csv.enc")), "x");
    try {
        manager()->create_user(QStringLiteral("alice"), STRONG_PASSWORD);
        FAIL();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Existing encrypted records require the original "
                                 "account. Restore the account backup."));
    }
}

// Only username and password_hash are required. The other fields fall back: the role to "user", a
// missing created_at to the current clock time, and an empty recovery_hash to none. An account
// read this way must still be able to log in.
TEST_F(AuthTest, MissingFieldsReadAsDefaults)
{
    const QByteArray hash = AuthenticationManager::hash_password(STRONG_PASSWORD);
    tvm::test::write_file(users_json(),
                          "{\"bob\": {\"username\": \"bob\", \"password_hash\": \"" + hash
                              + "\", \"recovery_hash\": \"\"}}");
    auto m = manager();
    ASSERT_EQ(m->users().size(), 1u);
    const auto &u = *m->users().front();
    EXPECT_EQ(u.role, QStringLiteral("user"));
    EXPECT_EQ(u.email, QString());
    EXPECT_EQ(u.created_at, QStringLiteral("2025-03-01T14:05:09"));
    EXPECT_EQ(u.failed_attempts, 0);
    EXPECT_FALSE(u.last_login || u.locked_until || u.recovery_hash);
    EXPECT_TRUE(m->authenticate(QStringLiteral("bob"), STRONG_PASSWORD).first);
    EXPECT_TRUE(m->is_authenticated());
    EXPECT_FALSE(m->has_role(QStringLiteral("admin")));
    EXPECT_TRUE(m->has_role(QStringLiteral("user")));
}

// A file that cannot be read in full must stop the constructor. Starting with an empty account
// list instead would invite a new account, and saving that would destroy the one still in the
// file.
TEST_F(AuthTest, DamagedAccountFilesStopTheStartAndStayUntouched)
{
    const QByteArray hash = AuthenticationManager::hash_password(STRONG_PASSWORD);
    // From top to bottom: empty file, broken syntax, wrong top-level type, entry that is no
    // object, missing username, missing hash, then fields of the wrong type or with an unreadable
    // time. The hash is a real one where present, so that only the intended defect can cause the
    // error.
    const QByteArray cases[] = {
        "",
        "{not json",
        "[]",
        "{\"a\": \"text\"}",
        "{\"a\": {\"password_hash\": \"" + hash + "\"}}",
        "{\"a\": {\"username\": \"a\"}}",
        "{\"a\": {\"username\": 5, \"password_hash\": \"" + hash + "\"}}",
        "{\"a\": {\"username\": \"a\", \"password_hash\": \"" + hash
            + "\", \"failed_attempts\": \"0\"}}",
        "{\"a\": {\"username\": \"a\", \"password_hash\": \"" + hash
            + "\", \"locked_until\": \"soon\"}}",
    };
    for (const QByteArray &content : cases) {
        tvm::test::write_file(users_json(), content);
        EXPECT_THROW(manager(), Error) << content.toStdString();
        // Compared after the failed start, because a repair or a default written back by the
        // constructor would lose the content needed for recovery.
        EXPECT_EQ(tvm::test::read_file(users_json()), content);
    }
}

TEST_F(AuthTest, LegacyAccountFileIsNeverOverwritten)
{
    tvm::test::write_file(users_file(), "old-format");
    try {
        // The refusal comes from the constructor, before any account could be created. With no
        // users.json present, an old file means that an account exists which this program cannot
        // load.
        manager();
        FAIL();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral(
                      "Legacy account file requires recovery; no account has been overwritten"));
    }
    EXPECT_FALSE(QFile::exists(users_json()));
    EXPECT_EQ(tvm::test::read_file(users_file()), "old-format");

    // Beside a users.json the old file is simply ignored.
    QFile::remove(users_file());
    // The returned manager is dropped at once; only the users.json it wrote matters here.
    manager_with_account();
    tvm::test::write_file(users_file(), "old-format");
    EXPECT_EQ(manager()->users().size(), 1u);
}

// Follows one lock on the clock. It is set at 14:05:09 and lasts 30 minutes. After 1 second 29:59
// remain, shown as 29 minutes; after 1799 seconds 1 second remains, shown as 0 but still locked;
// at 1800 seconds, 14:35:09, logins are accepted again.
TEST_F(AuthTest, LockoutAfterFiveFailuresSurvivesRestartAndExpires)
{
    auto m = manager_with_account();
    // The message counts down 4, 3, 2, 1; the fifth failure reports the lock instead of "0
    // attempts remaining".
    for (int n = 4; n >= 1; --n)
        EXPECT_EQ(
            m->authenticate(QStringLiteral("alice"), QStringLiteral("wrong")),
            std::make_pair(
                false,
                QStringLiteral("Invalid username or password. %1 attempts remaining").arg(n)));
    EXPECT_EQ(m->authenticate(QStringLiteral("alice"), QStringLiteral("wrong")),
              std::make_pair(
                  false,
                  QStringLiteral(
                      "Account locked due to too many failed attempts. Try again in 30 minutes")));

    // Even the right password is refused, in a new process too; minutes round down.
    clock.advance_secs(1);
    // The lock has to be in the file already, or restarting the program would lift it.
    m = manager();
    EXPECT_EQ(m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD).second,
              QStringLiteral("Account locked. Try again in 29 minutes"));
    clock.advance_secs(29 * 60 + 58); // 29:59 after the lock: one second left
    EXPECT_EQ(m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD).second,
              QStringLiteral("Account locked. Try again in 0 minutes"));
    EXPECT_FALSE(m->is_authenticated());

    // Expired: the count starts again.
    clock.advance_secs(1);
    m = manager();
    // One failure after the lock ran out leaves 4 attempts. Had the old count of 5 been kept, this
    // single mistake would lock the account again.
    EXPECT_EQ(m->authenticate(QStringLiteral("alice"), QStringLiteral("wrong")).second,
              QStringLiteral("Invalid username or password. 4 attempts remaining"));
    EXPECT_TRUE(m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD).first);
    // A successful login is itself saved: it clears the count and the lock and records the time of
    // the login.
    const auto doc = nlohmann::json::parse(tvm::test::read_file(users_json()).toStdString());
    EXPECT_EQ(doc["alice"]["failed_attempts"], 0);
    EXPECT_TRUE(doc["alice"]["locked_until"].is_null());
    EXPECT_EQ(doc["alice"]["last_login"], "2025-03-01T14:35:09");
}

// Eight tries exceed the limit of five, yet an unknown name gets neither a count nor a lock, and
// the file stays byte for byte the same. The last login shows that the real account was not
// affected either.
TEST_F(AuthTest, UnknownUserNeverLocksOrWritesAnything)
{
    auto m = manager_with_account();
    const QByteArray before = tvm::test::read_file(users_json());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(m->authenticate(QStringLiteral("mallory"), QStringLiteral("wrong")),
                  std::make_pair(false, QStringLiteral("Invalid username or password")));
    // Names differ by case or blanks are other names; trimming is the dialog's job.
    EXPECT_FALSE(m->authenticate(QStringLiteral("Alice"), STRONG_PASSWORD).first);
    EXPECT_FALSE(m->authenticate(QStringLiteral(" alice"), STRONG_PASSWORD).first);
    EXPECT_EQ(tvm::test::read_file(users_json()), before);
    EXPECT_TRUE(m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD).first);
}

// On success the second value of the pair is the session token, where a failure puts the message,
// so callers must look at the first value before using it.
TEST_F(AuthTest, SessionTokenIsRandomAndNeverStored)
{
    auto m = manager_with_account();
    const auto [ok, token] = m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch())
        << token.toStdString();
    EXPECT_EQ(m->session_token(), token);
    EXPECT_EQ(m->current_user()->username, QStringLiteral("alice"));
    EXPECT_FALSE(tvm::test::read_file(users_json()).contains(token.toUtf8()));
    // A further login replaces the token, so the comparison with session_token() has to come
    // before this line.
    EXPECT_NE(m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD).second, token);
    // Logging out drops the user together with the token; role checks then fail even for the role
    // the account has.
    m->logout();
    EXPECT_FALSE(m->is_authenticated());
    EXPECT_FALSE(m->session_token());
    EXPECT_FALSE(m->has_role(QStringLiteral("admin")));
}

// Walks through the refusals in turn: unknown user, wrong current password, weak new password. The
// current password is right in the third call, so the message can only come from the strength
// rule.
TEST_F(AuthTest, ChangePassword)
{
    auto m = manager_with_account();
    EXPECT_EQ(
        m->change_password(QStringLiteral("bob"), STRONG_PASSWORD, OTHER_STRONG_PASSWORD).second,
        QStringLiteral("User not found"));
    // A wrong current password is not a failed login.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m->change_password(QStringLiteral("alice"), QStringLiteral("wrong"),
                                     OTHER_STRONG_PASSWORD)
                      .second,
                  QStringLiteral("Current password is incorrect"));
    EXPECT_EQ(m->find_user(QStringLiteral("alice"))->failed_attempts, 0);
    EXPECT_EQ(
        m->change_password(QStringLiteral("alice"), STRONG_PASSWORD, QStringLiteral("weak")).second,
        QStringLiteral("Password must be at least 12 characters long"));
    EXPECT_EQ(m->change_password(QStringLiteral("alice"), STRONG_PASSWORD, OTHER_STRONG_PASSWORD),
              std::make_pair(true, QStringLiteral("Password changed successfully")));
    // Reloaded from disk, the old password must fail and the new one work, which shows that the
    // new hash was saved.
    m = manager();
    EXPECT_FALSE(m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD).first);
    EXPECT_TRUE(m->authenticate(QStringLiteral("alice"), OTHER_STRONG_PASSWORD).first);
}

// Existing records are encrypted with a key made from the current password. Replacing the password
// by either route would leave them unreadable, so both are refused while such a file exists.
TEST_F(AuthTest, EncryptedRecordsBlockPasswordChangeAndRecoveryReset)
{
    auto m = manager_with_account();
    // The recovery key is made before the snapshot of users.json is taken, since making it changes
    // the file.
    const QString key = m->generate_recovery_key(QStringLiteral("alice"));
    // The record lies in a subfolder, so the search has to descend. Square brackets have a special
    // meaning in wildcard patterns, so the folder name must be taken literally.
    QDir(dir.path()).mkpath(QStringLiteral("Surgery_Analyses/[x] case"));
    tvm::test::write_file(dir.filePath(QStringLiteral("Surgery_Analyses/[x] case/c.casedata.enc")),
                          "t");
    const QByteArray before = tvm::test::read_file(users_json());
    EXPECT_EQ(
        m->change_password(QStringLiteral("alice"), STRONG_PASSWORD, OTHER_STRONG_PASSWORD).second,
        QStringLiteral(
            "Password changes are unavailable for existing encrypted records in this "
            "pilot. Keep your current password and contact support for a backed-up migration."));
    EXPECT_EQ(
        m->reset_password_with_recovery_key(QStringLiteral("alice"), key, OTHER_STRONG_PASSWORD)
            .second,
        QStringLiteral("A recovery key cannot decrypt existing records. Restore your original "
                       "password; no data or account has been changed."));
    EXPECT_EQ(tvm::test::read_file(users_json()), before);
    // A refused reset must not use up the key.
    EXPECT_TRUE(m->verify_recovery_key(QStringLiteral("alice"), key));
}

// At most one recovery key is valid at a time: a new one replaces the old, and a successful reset
// consumes it. Failed resets, whether from a wrong key or a weak password, leave it usable.
TEST_F(AuthTest, RecoveryKeyWorksOnceAndLiftsALockout)
{
    auto m = manager_with_account();
    EXPECT_THROW(m->generate_recovery_key(QStringLiteral("bob")), Error);
    const QString first = m->generate_recovery_key(QStringLiteral("alice"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32}$")).match(first).hasMatch());
    // The key is shown to the user once and must not be found in the file as plain text.
    EXPECT_FALSE(tvm::test::read_file(users_json()).contains(first.toUtf8()));
    const QString key = m->generate_recovery_key(QStringLiteral("alice"));
    EXPECT_FALSE(m->verify_recovery_key(QStringLiteral("alice"), first)); // replaced
    EXPECT_FALSE(m->verify_recovery_key(QStringLiteral("bob"), key));

    // Five failures lock the account. The clock is not moved afterwards, so the login further down
    // can only succeed if the reset itself lifted the lock.
    for (int i = 0; i < 5; ++i)
        m->authenticate(QStringLiteral("alice"), QStringLiteral("wrong"));
    const QString invalid = QStringLiteral("Invalid recovery key");
    EXPECT_EQ(
        m->reset_password_with_recovery_key(QStringLiteral("alice"), first, OTHER_STRONG_PASSWORD)
            .second,
        invalid);
    EXPECT_EQ(
        m->reset_password_with_recovery_key(QStringLiteral("alice"), key,
                                            QStringLiteral("Abcdefghijk1"))
            .second,
        QStringLiteral("Password must contain uppercase, lowercase, digit, and special character"));
    EXPECT_EQ(
        m->reset_password_with_recovery_key(QStringLiteral("alice"), key, OTHER_STRONG_PASSWORD),
        std::make_pair(true, QStringLiteral("Password reset successfully")));
    m = manager();
    EXPECT_TRUE(m->authenticate(QStringLiteral("alice"), OTHER_STRONG_PASSWORD).first);
    // The new password offered here meets the strength rules, so the refusal is due to the spent
    // key alone.
    EXPECT_EQ(
        m->reset_password_with_recovery_key(QStringLiteral("alice"), key, STRONG_PASSWORD).second,
        invalid);
}

namespace {

// A strong password of exactly `bytes` UTF-8 bytes.
QString password_of_bytes(int bytes, QChar fill = QLatin1Char('x'))
{
    // The fixed start supplies the four kinds and takes 4 bytes, so 73 gives 4 + 69. The fill must
    // be ASCII: a character such as "é" takes 2 bytes and would make the result longer than asked
    // for.
    return QStringLiteral("Ab1!") + QString(bytes - 4, fill);
}

// An account file as an older version wrote it (no key check), for a password that
// create_user would no longer accept.
void write_legacy_account(const QString &users_json, const QString &name, const QString &password)
{
    // Fields left out here, such as created_at, are filled with defaults on reading. The password
    // does not pass through create_user, so its length is not checked.
    nlohmann::ordered_json doc;
    doc[name.toStdString()]
        = {{"username", name.toStdString()},
           {"password_hash", password_hash::bcrypt_hash(password, 4).toStdString()},
           {"role", "admin"}};
    tvm::test::write_file(users_json, QByteArray::fromStdString(doc.dump(2)));
}

} // namespace

// The 72-byte limit has to hold wherever a new password is set: on creation, on change and on
// reset. The final login shows that the refused change and reset left the old password in force.
TEST_F(AuthTest, AccountsAndNewPasswordsOverSeventyTwoBytesAreRefused)
{
    const QString long_password = password_of_bytes(73);
    auto m = manager();
    EXPECT_THROW(m->create_user(QStringLiteral("alice"), long_password), Error);
    EXPECT_TRUE(m->users().empty());
    m = manager_with_account();
    EXPECT_FALSE(m->change_password(QStringLiteral("alice"), STRONG_PASSWORD, long_password).first);
    const QString key = m->generate_recovery_key(QStringLiteral("alice"));
    EXPECT_FALSE(
        m->reset_password_with_recovery_key(QStringLiteral("alice"), key, long_password).first);
    EXPECT_TRUE(m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD).first);
}

// bcrypt compares only the first 72 bytes; the encryption key is derived from the whole
// password. A password that is right only in its first 72 bytes must not open the session.
TEST_F(AuthTest, APasswordRightOnlyInItsFirstSeventyTwoBytesDoesNotLogIn)
{
    // The handlers in this test use this one salt file; with another salt the same password would
    // give another key. The string is captured by reference in the derivers, so it must outlive
    // the managers.
    const QString salt = dir.filePath(QStringLiteral(".tavimora_salt"));
    const QString right = password_of_bytes(73, QLatin1Char('r'));
    // All characters are ASCII, so left(72) cuts at byte 72 and the two passwords differ only in
    // byte 73.
    const QString wrong_tail = right.left(72) + QLatin1Char('W');
    ASSERT_EQ(right.toUtf8().size(), 73);
    write_legacy_account(users_json(), QStringLiteral("alice"), right);
    ASSERT_TRUE(AuthenticationManager::verify_password(
        wrong_tail, manager()->find_user(QStringLiteral("alice"))->password_hash))
        << "bcrypt itself cannot tell these apart";
    // An encrypted case table of this account, made with the right password's key.
    QDir(dir.path()).mkpath(QStringLiteral("Total_Cases"));
    const QString record = dir.filePath(QStringLiteral("Total_Cases/all_cases.csv.enc"));
    // With no key check in the old account file, this record is the only thing that can tell the
    // two passwords apart: the key from the wrong one does not decrypt it.
    tvm::test::write_file(record, EncryptionHandler(right, salt).encrypt_data("Date,MRN\r\n"));

    auto m = manager();
    m->set_key_deriver(
        [&](const QString &pw) { return std::make_shared<EncryptionHandler>(pw, salt); });
    // The hash matches, but the key does not open the record. The user sees an ordinary wrong
    // password, and it uses up an attempt like one.
    EXPECT_EQ(m->authenticate(QStringLiteral("alice"), wrong_tail),
              std::make_pair(false,
                             QStringLiteral("Invalid username or password. 4 attempts remaining")));
    EXPECT_FALSE(m->is_authenticated());
    EXPECT_FALSE(m->take_derived_handler());

    // The whole password logs in, hands over its key and leaves a key check in the file.
    ASSERT_TRUE(m->authenticate(QStringLiteral("alice"), right).first);
    const auto handler = m->take_derived_handler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->decrypt_data(tvm::test::read_file(record)), "Date,MRN\r\n");
    const auto stored = nlohmann::json::parse(tvm::test::read_file(users_json()).toStdString());
    ASSERT_TRUE(stored["alice"]["key_check"].is_string());

    // From now on the key check decides, with or without records.
    QFile::remove(record);
    // With the record gone, a refusal can only come from the key check saved by the login before.
    // The new manager starts without a deriver, so it is set again.
    m = manager();
    m->set_key_deriver(
        [&](const QString &pw) { return std::make_shared<EncryptionHandler>(pw, salt); });
    EXPECT_FALSE(m->authenticate(QStringLiteral("alice"), wrong_tail).first);
    // The count is 1 and not 2 because the successful login in between set it back to zero.
    EXPECT_EQ(m->find_user(QStringLiteral("alice"))->failed_attempts, 1);
    // ... and an older reader of the file still finds the account it knows.
    EXPECT_TRUE(manager()->authenticate(QStringLiteral("alice"), right).first);
}

// A new account's password may have 72 bytes; the same password with more after it passes
// bcrypt too. The first login must not be able to give the account that longer password's key.
TEST_F(AuthTest, TheFirstLoginAfterCreationCannotPinTheKeyOfALongerPassword)
{
    const QString salt = dir.filePath(QStringLiteral(".tavimora_salt"));
    const QString right = password_of_bytes(72, QLatin1Char('r'));
    auto m = manager();
    m->set_key_deriver(
        [&](const QString &pw) { return std::make_shared<EncryptionHandler>(pw, salt); });
    m->create_user(QStringLiteral("alice"), right, QStringLiteral("admin"));
    // The longer password has 76 bytes, and bcrypt sees the same first 72. No encrypted record
    // exists here, so the refusal cannot come from a failed decryption.
    EXPECT_FALSE(m->authenticate(QStringLiteral("alice"), right + QStringLiteral("tail")).first);
    EXPECT_FALSE(m->take_derived_handler());
    ASSERT_TRUE(m->authenticate(QStringLiteral("alice"), right).first);
    EXPECT_TRUE(same_key(*m->take_derived_handler(), EncryptionHandler(right, salt)));
}

// The new key has to be made before anything is saved. If the hash were written first and the key
// then failed, the account would have a new password without a matching key.
TEST_F(AuthTest, APasswordChangeWhoseKeyCannotBeMadeChangesNothing)
{
    auto m = manager_with_account();
    const QByteArray before = tvm::test::read_file(users_json());
    const QString salt = dir.filePath(QStringLiteral(".tavimora_salt"));
    // Fails for one password only, so the current password still gives its key and the error
    // arises just for the new one.
    m->set_key_deriver([&](const QString &pw) -> std::shared_ptr<EncryptionHandler> {
        if (pw == OTHER_STRONG_PASSWORD)
            throw Error(QStringLiteral("Invalid encryption salt"));
        return std::make_shared<EncryptionHandler>(pw, salt);
    });
    const auto [ok, message]
        = m->change_password(QStringLiteral("alice"), STRONG_PASSWORD, OTHER_STRONG_PASSWORD);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message,
              QStringLiteral("The new encryption key could not be made (Invalid "
                             "encryption salt). Your password has not been changed."));
    EXPECT_EQ(tvm::test::read_file(users_json()), before);
    EXPECT_FALSE(m->take_derived_handler());

    // With a usable salt the hash, the key check and the handed-over key change together.
    const QString third = QStringLiteral("Third-Password-9");
    ASSERT_TRUE(m->change_password(QStringLiteral("alice"), STRONG_PASSWORD, third).first);
    const auto handler = m->take_derived_handler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->fernet_key(), EncryptionHandler(third, salt).fernet_key());
    // The account is read back by a second manager, so the check covers what was saved and not
    // what m holds in memory.
    EXPECT_TRUE(m->key_opens_records(*manager()->find_user(QStringLiteral("alice")), *handler));
}

// A journal alone, without any other encrypted file, must already block a password change, because
// its entries depend on the current key too.
TEST_F(AuthTest, TheEncryptedAuditJournalCountsAsEncryptedRecords)
{
    auto m = manager_with_account();
    tvm::test::write_file(dir.filePath(QStringLiteral("audit_log.csv.enc.journal")), "token\n");
    EXPECT_TRUE(m->encrypted_records_exist());
    EXPECT_FALSE(
        m->change_password(QStringLiteral("alice"), STRONG_PASSWORD, OTHER_STRONG_PASSWORD).first);
}

#ifndef Q_OS_WIN
// Saving goes through a temporary file with a predictable name. If a link stood there and was
// simply opened for writing, the account data would land in the file it points to. Left out on
// Windows, where QFile::link makes a shortcut and not a symbolic link.
TEST_F(AuthTest, SavingNeverWritesThroughALinkPlantedAsTheTemporaryFile)
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
    tvm::test::write_file(victim, "untouched");
    const QString tmp = users_json() + QStringLiteral(".tmp");
    ASSERT_TRUE(QFile::link(victim, tmp));

    auto m = manager_with_account(); // saves through users.json.tmp
    EXPECT_EQ(tvm::test::read_file(victim), "untouched");
    // Both questions are needed: exists() follows a link, so it would also say no for a link whose
    // target is gone.
    EXPECT_FALSE(QFileInfo(tmp).exists() || QFileInfo(tmp).isSymLink());
    // Had the link been kept and renamed into place, users.json would now be a link to the other
    // file.
    EXPECT_FALSE(QFileInfo(users_json()).isSymLink());
    EXPECT_TRUE(manager()->find_user(QStringLiteral("alice")));

    // A plain leftover of an interrupted save is replaced the same way.
    tvm::test::write_file(tmp, "left over");
    // A login saves the account again, which is what sends this second round through the temporary
    // file.
    EXPECT_TRUE(m->authenticate(QStringLiteral("alice"), STRONG_PASSWORD).first);
    EXPECT_FALSE(QFileInfo::exists(tmp));
}
#endif
