// The logged-in side of a session without dialogs: what a refused login, a login, a new
// password and the end of the session leave in the audit log and the key.
#include "core/crypto/encryption_handler.h"
#include "core/security/account_session.h"
#include "core/security/audit_logger.h"
#include "core/security/authentication_manager.h"
#include "core/security/security_config.h"
#include "security_test_support.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tvm;

namespace {

class AccountSessionTest : public ::testing::Test
{
protected:
    SecurityPaths paths() const
    {
        return {dir_.filePath("security_config.json"), dir_.filePath("users.encrypted"),
                dir_.filePath("audit_log.csv"), dir_.filePath(".tavimora_salt"),
                dir_.filePath("default_admin.json")};
    }
    // "Type|User|Action" of every row of the encrypted log, read with `handler`.
    QStringList rows(const EncryptionHandler &handler) const
    {
        const QString plain = QString::fromUtf8(
            handler.decrypt_data(test::read_file(dir_.filePath("audit_log.csv.enc"))));
        QStringList out;
        for (const auto &r : parse_audit_csv(plain).mid(1))
            out << QStringList {r[1], r[2], r[3]}.join(QLatin1Char('|'));
        return out;
    }

    test::FastHashing fast_;
    QTemporaryDir dir_;
};

TEST_F(AccountSessionTest, RefusedLoginIsRecordedInThePlainLogOnly)
{
    AccountSession session(paths());
    session.record_refused_login(QString());
    const QString log = QString::fromUtf8(test::read_file(dir_.filePath("audit_log.csv")));
    const auto parsed = parse_audit_csv(log);
    ASSERT_EQ(parsed.size(), 2);
    // Timestamp, Event Type, User, Action, Resource, Details, IP Address, Success
    EXPECT_EQ(parsed[1][1], "FAILED_LOGIN");
    EXPECT_EQ(parsed[1][2], "unknown");
    EXPECT_EQ(parsed[1][7], "FAILED");
    EXPECT_FALSE(session.encryption_handler());
    EXPECT_FALSE(session.audit_logger());
}

TEST_F(AccountSessionTest, LoginNewPasswordAndEndLeaveOneEncryptedLogOnTheLastKey)
{
    AccountSession session(paths());
    session.security_config().set({"security", "encrypt_patient_data"}, true);
    session.auth_manager().create_user("alice", test::STRONG_PASSWORD, "admin");
    ASSERT_TRUE(session.auth_manager().authenticate("alice", test::STRONG_PASSWORD).first);
    session.begin(test::STRONG_PASSWORD);
    EXPECT_EQ(session.current_username(), "alice");
    ASSERT_TRUE(session.encryption_handler());
    EXPECT_TRUE(session.encryption_in_force());
    EXPECT_FALSE(session.is_default_admin(test::STRONG_PASSWORD));

    const auto [changed, message] = session.auth_manager().change_password(
        "alice", test::STRONG_PASSWORD, test::OTHER_STRONG_PASSWORD);
    ASSERT_TRUE(changed) << message.toStdString();
    const auto old_key = session.encryption_handler();
    session.adopt_derived_key();
    ASSERT_NE(session.encryption_handler(), old_key);

    session.end();
    session.end(); // once only
    EXPECT_FALSE(session.auth_manager().is_authenticated());
    EXPECT_FALSE(QFile::exists(dir_.filePath("audit_log.csv")));
    EXPECT_EQ(rows(*session.encryption_handler()),
              (QStringList {"LOGIN|alice|User login attempt", "LOGOUT|alice|User logout"}));
    // The key of the old password no longer opens the log.
    EXPECT_ANY_THROW(rows(*old_key));
}

} // namespace
