/*
 * Tests the way into the program: the login, account creation, recovery and change-password
 * dialogs, and SecuritySession::perform_login(), which runs them in order and then sets up
 * encryption and audit logging. Dialogs are not shown to a user: each test queues scripts that
 * fill in the fields and press the buttons, and these are used up in the order the dialogs open, a
 * nested dialog taking the next script while the outer one is still running. Account, salt and
 * audit files live in a temporary directory, so several sessions in one test behave like restarts
 * on the same data.
 */
#include "base/error.h"
#include "core/crypto/encryption_handler.h"
#include "core/security/default_admin_password.h"
#include "security_ui_fixture.h"
#include "ui/security/change_password_dialog.h"
#include "ui/security/create_account_dialog.h"
#include "ui/security/recovery_dialog.h"
#include "ui/security/recovery_key_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace tvm;
using namespace tvm::test;

namespace {

class LoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Swallows the audit log's console messages. The sink is static, so TearDown must reset it
        // or it would last into later tests.
        AuditLogger::set_console_sink([](QtMsgType, const QString &) {});
    }
    void TearDown() override { AuditLogger::set_console_sink({}); }

    std::unique_ptr<SecuritySession> session()
    {
        // Each call is a new start on the same files; accounts and salt carry over, the login does
        // not.
        return std::make_unique<SecuritySession>(&window, prompts, dir.paths());
    }
    std::unique_ptr<AuthenticationManager> auth()
    {
        // A manager of its own on the same account file, apart from the one inside a session.
        // Tests use it to see what was really stored.
        return std::make_unique<AuthenticationManager>(dir.file(QStringLiteral("users.encrypted")));
    }

    // Makes password hashing cheap while the fixture lives; the tests hash and check passwords
    // many times.
    FastHashing fast;
    SecurityDir dir;
    ScriptedPrompts prompts;
    FakeMainWindow window;
};

} // namespace

TEST_F(LoginTest, LoginDialogLayoutAndStatusMessages)
{
    // Stored through a separate manager, so the login below works with an account read from the
    // file.
    dir.add_account(QStringLiteral("alice"), STRONG_PASSWORD);
    auto m = auth();
    LoginDialog login(*m, prompts);
    EXPECT_EQ(login.windowTitle(), QStringLiteral("Tavimora - Secure Login"));
    EXPECT_EQ(login.minimumSize(), QSize(480, 420));
    EXPECT_EQ(login.password_input()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(login.username_input()->placeholderText(), QStringLiteral("Enter username"));
    EXPECT_TRUE(login.login_button()->isDefault());
    EXPECT_TRUE(login.status_label()->text().isEmpty());
    login.show_password()->setChecked(true);
    EXPECT_EQ(login.password_input()->echoMode(), QLineEdit::Normal);
    login.show_password()->setChecked(false);

    login.login_button()->click();
    EXPECT_EQ(login.status_label()->text(), QStringLiteral("Please enter username and password"));

    login.username_input()->setText(QStringLiteral("alice"));
    login.password_input()->setText(QStringLiteral("wrong"));
    // Return in the password field logs in, once.
    login.show();
    // A key press goes to the widget with focus, which a dialog has only once it is shown and
    // active. The assertion below stops the test if that fails, as the key would then go elsewhere
    // or to null.
    login.password_input()->setFocus();
    QApplication::setActiveWindow(&login);
    ASSERT_EQ(QApplication::focusWidget(), login.password_input());
    // Login is also the default button, so Return could trigger it through both the field and the
    // button. One failed attempt and "4 attempts remaining" show a single try; two would leave 3.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(login.status_label()->text(),
              QStringLiteral("Invalid username or password. 4 attempts remaining"));
    EXPECT_EQ(m->find_user(QStringLiteral("alice"))->failed_attempts, 1);
    EXPECT_TRUE(login.status_label()->styleSheet().contains(QStringLiteral("red")));
    // After a failure the password must be typed again, while the name stays.
    EXPECT_TRUE(login.password_input()->text().isEmpty());
    EXPECT_EQ(login.username_input()->text(), QStringLiteral("alice"));
    EXPECT_TRUE(login.isEnabled());
    // Rejected is also the result of a dialog that has not finished, so this shows that the failed
    // try did not accept it.
    EXPECT_EQ(login.result(), QDialog::Rejected);

    // Blanks around the name are dropped.
    login.username_input()->setText(QStringLiteral("  alice \t"));
    login.password_input()->setText(STRONG_PASSWORD);
    login.login_button()->click();
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_EQ(login.password(), STRONG_PASSWORD);
    // The dialog hands out the manager's own session token, not a second one.
    EXPECT_EQ(login.get_session_token(), *m->session_token());
    EXPECT_EQ(m->current_user()->username, QStringLiteral("alice"));
    EXPECT_TRUE(login.isEnabled());
}

TEST_F(LoginTest, CreateAccountFromTheLoginDialog)
{
    auto m = auth();
    LoginDialog login(*m, prompts);
    // Runs inside the click on the create-account button further down, so the captured login
    // dialog is still alive and waiting.
    prompts.push_dialog([&](QDialog &d) {
        auto &create = dynamic_cast<CreateAccountDialog &>(d);
        EXPECT_EQ(create.size(), QSize(400, 560));
        EXPECT_EQ(create.windowTitle(), QStringLiteral("Create New Account"));
        // Each row breaks one rule: blank name, missing confirmation, different passwords, too
        // short a password. The name of blanks alone counts as empty, which shows that it is
        // trimmed before the check.
        struct Step
        {
            QString name, password, confirm, status;
        } steps[] = {
            {QStringLiteral(" "), STRONG_PASSWORD, STRONG_PASSWORD,
             QStringLiteral("Username and password are required")},
            {QStringLiteral("bob"), STRONG_PASSWORD, QString(),
             QStringLiteral("Username and password are required")},
            {QStringLiteral("bob"), STRONG_PASSWORD, OTHER_STRONG_PASSWORD,
             QStringLiteral("Passwords do not match")},
            {QStringLiteral("bob"), QStringLiteral("short"), QStringLiteral("short"),
             QStringLiteral("Password must be at least 12 characters long")},
        };
        for (const auto &s : steps) {
            create.username_input()->setText(s.name);
            create.password_input()->setText(s.password);
            create.confirm_input()->setText(s.confirm);
            create.create_button()->click();
            EXPECT_EQ(create.status_label()->text(), s.status);
            // A refused entry leaves the dialog usable, which lets the same one go through all
            // rows and then succeed.
            EXPECT_EQ(create.result(), QDialog::Rejected);
        }
        // Blanks around name and email are dropped; the stored account is checked for both below.
        create.username_input()->setText(QStringLiteral(" bob "));
        create.email_input()->setText(QStringLiteral(" bob@example.org "));
        create.password_input()->setText(STRONG_PASSWORD);
        create.confirm_input()->setText(STRONG_PASSWORD);
        create.create_button()->click();
        return create.result();
    });
    login.create_account_button()->click();
    EXPECT_EQ(prompts.titles(), (QStringList {"Create New Account", "Success"}));
    EXPECT_EQ(prompts.asked().back().text,
              QStringLiteral("Account created successfully! You can now log in."));
    // The new name is carried over to the login form, so just the password is left to type.
    EXPECT_EQ(login.username_input()->text(), QStringLiteral("bob"));
    EXPECT_EQ(login.status_label()->text(),
              QStringLiteral("Account created successfully. Please login."));
    EXPECT_TRUE(login.status_label()->styleSheet().contains(QStringLiteral("green")));
    // Read by a fresh manager, so the account must have reached the file and not just the memory
    // of m.
    const auto bob = auth()->find_user(QStringLiteral("bob"));
    ASSERT_TRUE(bob);
    // The dialog offers no role here: the account made this way becomes the administrator.
    EXPECT_EQ(bob->role, QStringLiteral("admin"));
    EXPECT_EQ(bob->email, QStringLiteral("bob@example.org"));

    // With an account, no creation dialog opens.
    prompts.clear();
    login.create_account_button()->click();
    // Fatal on purpose, since the next line indexes the first prompt.
    ASSERT_EQ(prompts.titles(), QStringList {"Local account"});
    EXPECT_EQ(prompts.asked()[0].text,
              QStringLiteral("This installation already has a local account. Use "
                             "that account to open its encrypted records."));
    // And the creation dialog itself refuses a second account.
    CreateAccountDialog create(*m, prompts);
    create.username_input()->setText(QStringLiteral("carol"));
    create.password_input()->setText(STRONG_PASSWORD);
    create.confirm_input()->setText(STRONG_PASSWORD);
    create.create_button()->click();
    EXPECT_EQ(
        create.status_label()->text(),
        QStringLiteral("This pilot already has a local account. Log in to access its records."));
}

TEST_F(LoginTest, RecoveryAndChangePasswordDialogs)
{
    dir.add_account(QStringLiteral("alice"), STRONG_PASSWORD);
    auto m = auth();
    // Issued before the reset; the wrong tries below must not use it up.
    const QString key = m->generate_recovery_key(QStringLiteral("alice"));

    RecoveryDialog recovery(*m, prompts);
    EXPECT_EQ(recovery.size(), QSize(450, 420));
    EXPECT_EQ(recovery.key_input()->echoMode(), QLineEdit::Normal);
    // Sets all four fields on each try, so nothing is left over from the one before.
    auto try_reset
        = [&](const QString &user, const QString &k, const QString &pw, const QString &confirm) {
              recovery.username_input()->setText(user);
              recovery.key_input()->setText(k);
              recovery.new_password_input()->setText(pw);
              recovery.confirm_input()->setText(confirm);
              recovery.reset_button()->click();
              return recovery.status_label()->text();
          };
    EXPECT_EQ(
        try_reset(QStringLiteral("alice"), QString(), OTHER_STRONG_PASSWORD, OTHER_STRONG_PASSWORD),
        QStringLiteral("All fields are required"));
    EXPECT_EQ(try_reset(QStringLiteral("alice"), key, OTHER_STRONG_PASSWORD, STRONG_PASSWORD),
              QStringLiteral("Passwords do not match"));
    // One extra character is enough to make the key invalid.
    EXPECT_EQ(try_reset(QStringLiteral("alice"), key + QLatin1Char('x'), OTHER_STRONG_PASSWORD,
                        OTHER_STRONG_PASSWORD),
              QStringLiteral("Invalid recovery key"));
    // The same key with blanks around it is accepted, as a copied key may bring some along; the
    // name is trimmed too.
    try_reset(QStringLiteral(" alice "), QStringLiteral(" ") + key + QStringLiteral(" "),
              OTHER_STRONG_PASSWORD, OTHER_STRONG_PASSWORD);
    EXPECT_EQ(recovery.result(), QDialog::Accepted);
    EXPECT_EQ(
        prompts.asked().back().text,
        QStringLiteral("Password reset successful! You can now log in with your new password."));

    // From here on the account's password is OTHER_STRONG_PASSWORD, set by the reset above.
    ChangePasswordDialog change(*m, prompts, QStringLiteral("alice"));
    EXPECT_EQ(change.size(), QSize(400, 320));
    EXPECT_EQ(change.windowTitle(), QStringLiteral("Change Password"));
    auto try_change = [&](const QString &current, const QString &next, const QString &confirm) {
        change.current_input()->setText(current);
        change.new_input()->setText(next);
        change.confirm_input()->setText(confirm);
        // Sends the button box's signal directly, which has the same effect as pressing its accept
        // button.
        emit change.buttons()->accepted();
        return change.status_label()->text();
    };
    EXPECT_EQ(try_change(QString(), STRONG_PASSWORD, STRONG_PASSWORD),
              QStringLiteral("All fields are required"));
    EXPECT_EQ(try_change(OTHER_STRONG_PASSWORD, STRONG_PASSWORD, OTHER_STRONG_PASSWORD),
              QStringLiteral("New passwords do not match"));
    // This was the password before the reset. Its refusal shows that the reset replaced it.
    EXPECT_EQ(try_change(STRONG_PASSWORD, STRONG_PASSWORD, STRONG_PASSWORD),
              QStringLiteral("Current password is incorrect"));
    // Stays empty until a change succeeds, so a caller cannot pick up a password that was never
    // set.
    EXPECT_TRUE(change.new_password_str().isEmpty());
    try_change(OTHER_STRONG_PASSWORD, STRONG_PASSWORD, STRONG_PASSWORD);
    EXPECT_EQ(change.result(), QDialog::Accepted);
    EXPECT_EQ(change.new_password_str(), STRONG_PASSWORD);
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("Password changed successfully"));
}

TEST_F(LoginTest, AbandonedLoginWritesOneFailedLoginRow)
{
    // A blank name is logged as "unknown", a typed one without its surrounding blanks.
    struct Case
    {
        QString typed, logged;
    } cases[] = {{QString(), QStringLiteral("unknown")},
                 {QStringLiteral("  bob "), QStringLiteral("bob")}};
    for (const auto &c : cases) {
        // Removes the row of the round before, so each round must write exactly one.
        QFile::remove(dir.file(QStringLiteral("audit_log.csv")));
        auto s = session();
        prompts.push_dialog([&](QDialog &d) {
            auto &login = dynamic_cast<LoginDialog &>(d);
            EXPECT_EQ(login.parentWidget(), nullptr);
            login.username_input()->setText(c.typed);
            login.exit_button()->click();
            return login.result();
        });
        EXPECT_FALSE(s->perform_login());
        // Read without a key: nobody logged in, so there was no session key and the row is in the
        // plain log.
        EXPECT_EQ(describe(dir.audit_rows()),
                  QStringList {
                      QStringLiteral("FAILED_LOGIN|%1|User login attempt|FAILED").arg(c.logged)});
        // A failed login leaves no half-built session: no encryption, no logger and no user.
        EXPECT_FALSE(s->encryption_handler() || s->audit_logger() || s->current_user());
    }
}

TEST_F(LoginTest, WrongPasswordsInsideTheDialogAreNotAudited)
{
    dir.add_account(QStringLiteral("alice"), STRONG_PASSWORD);
    auto s = session();
    // Three wrong tries stay below the limit of five, so the fourth, correct one still gets in.
    prompts.push_dialog(login_with(
        QStringLiteral(" alice "),
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), STRONG_PASSWORD}));
    ASSERT_TRUE(s->perform_login());
    // Needs the session's key, because the rows of a logged-in session are stored encrypted. The
    // three wrong tries must not show up among them.
    EXPECT_EQ(describe(dir.audit_rows(s->encryption_handler())),
              QStringList {"LOGIN|alice|User login attempt|SUCCESS"});
    EXPECT_EQ(s->current_user()->username, QStringLiteral("alice"));
    ASSERT_TRUE(s->encryption_handler());
    // The key depends on the password and the salt file alone, so deriving it again from both must
    // give the same one.
    EXPECT_EQ(s->encryption_handler()->fernet_key(),
              EncryptionHandler(STRONG_PASSWORD, dir.file(QStringLiteral(".tavimora_salt")))
                  .fernet_key());
    // No salt existed before this login, which created it with its full 32 bytes.
    EXPECT_EQ(QFile(dir.file(QStringLiteral(".tavimora_salt"))).size(), 32);
    EXPECT_TRUE(s->auth_manager().is_authenticated());
    EXPECT_EQ(prompts.titles(), QStringList {"Tavimora - Secure Login"});
}

TEST_F(LoginTest, FirstRunCreatesTheAccountThenLogsIn)
{
    auto s = session();
    // The first click opens the creation dialog, which takes the second script before this one
    // goes on. No name is typed here, as the creation fills it in.
    prompts.push_dialog([&](QDialog &d) {
        auto &login = dynamic_cast<LoginDialog &>(d);
        login.create_account_button()->click();
        login.password_input()->setText(STRONG_PASSWORD);
        login.login_button()->click();
        return login.result();
    });
    prompts.push_dialog([](QDialog &d) {
        auto &create = dynamic_cast<CreateAccountDialog &>(d);
        create.username_input()->setText(QStringLiteral("alice"));
        create.password_input()->setText(STRONG_PASSWORD);
        create.confirm_input()->setText(STRONG_PASSWORD);
        create.create_button()->click();
        return create.result();
    });
    ASSERT_TRUE(s->perform_login());
    // The first account is an administrator, though no role was chosen.
    EXPECT_TRUE(s->auth_manager().has_role(QStringLiteral("admin")));
}

TEST_F(LoginTest, DamagedSaltStopsTheStartWithInitializationError)
{
    dir.add_account(QStringLiteral("alice"), STRONG_PASSWORD);
    // One byte less and one byte more than the 32 of a whole salt.
    for (int size : {31, 33}) {
        write_file(dir.file(QStringLiteral(".tavimora_salt")), QByteArray(size, 's'));
        prompts.clear();
        auto s = session();
        // Name and password are right, so the failure comes from the salt alone, after the login
        // dialog has closed.
        prompts.push_dialog(login_with(QStringLiteral("alice"), {STRONG_PASSWORD}));
        EXPECT_FALSE(s->perform_login());
        ASSERT_EQ(prompts.titles(),
                  (QStringList {"Tavimora - Secure Login", "Initialization Error"}));
        EXPECT_EQ(prompts.asked()[1].icon, Box::Critical);
        EXPECT_EQ(prompts.asked()[1].text,
                  QStringLiteral("Failed to initialize security: Invalid encryption "
                                 "salt; restore the original salt from backup"));
        EXPECT_FALSE(s->encryption_handler() || s->audit_logger());
        // The damaged file must be left as it is. A new salt in its place would give another key,
        // and records encrypted under the old one could no longer be opened.
        EXPECT_EQ(read_file(dir.file(QStringLiteral(".tavimora_salt"))).size(), size);
    }
}

TEST_F(LoginTest, LegacyAccountStoreStopsTheStart)
{
    write_file(dir.file(QStringLiteral("users.encrypted")), "legacy");
    // The constructor itself throws, so the start ends before a login dialog appears.
    EXPECT_THROW(session(), Error);
}

TEST_F(LoginTest, DefaultAdministratorPasswordMustBeChanged)
{
    const QString default_password = QStringLiteral("Provisioned-Default-1!");
    // The account below gets the password whose hash this file holds; that match is what forces
    // the change.
    write_file(dir.file(QStringLiteral("default_admin.json")),
               "{\"username\": \"admin\", \"password_hash\": \""
                   + AuthenticationManager::hash_password(default_password) + "\"}");
    dir.add_account(QStringLiteral("admin"), default_password);

    // Refusing the change ends the start.
    auto s = session();
    prompts.push_dialog(login_with(QStringLiteral("admin"), {default_password}));
    prompts.push_dialog([](QDialog &d) {
        EXPECT_EQ(d.parentWidget(), nullptr);
        // The cast makes the lambda return an int, as a dialog script must.
        return int(QDialog::Rejected);
    });
    // The password was right, but without the change there is no session.
    EXPECT_FALSE(s->perform_login());
    // The middle entry is a message box, not a dialog, and needs no script of its own.
    EXPECT_EQ(
        prompts.titles(),
        (QStringList {"Tavimora - Secure Login", "Change Default Password", "Change Password"}));
    EXPECT_EQ(prompts.asked()[1].text,
              QStringLiteral("You are using the default password. You must change it now."));

    // Changing it issues a first recovery key and keys the session with the new password.
    prompts.clear();
    // The refused change left the account as it was, so the default password still logs in.
    s = session();
    QString shown_key;
    prompts.push_dialog(login_with(QStringLiteral("admin"), {default_password}));
    prompts.push_dialog([&](QDialog &d) {
        auto &change = dynamic_cast<ChangePasswordDialog &>(d);
        change.current_input()->setText(default_password);
        change.new_input()->setText(STRONG_PASSWORD);
        change.confirm_input()->setText(STRONG_PASSWORD);
        emit change.buttons()->accepted();
        return change.result();
    });
    prompts.push_dialog([&](QDialog &d) {
        // The key is taken from the dialog as the user would copy it, to be checked against the
        // account below.
        shown_key = dynamic_cast<RecoveryKeyDialog &>(d).key_field()->text();
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(s->perform_login());
    EXPECT_EQ(prompts.titles(),
              (QStringList {"Tavimora - Secure Login", "Change Default Password", "Change Password",
                            "Success", "IMPORTANT: Save Your Recovery Key"}));
    EXPECT_TRUE(s->auth_manager().verify_recovery_key(QStringLiteral("admin"), shown_key));
    // The login was made with the default password, but the key comes from the new one. Otherwise
    // the next start, with the new password, could not open this session's records.
    EXPECT_EQ(s->encryption_handler()->fernet_key(),
              EncryptionHandler(STRONG_PASSWORD, dir.file(QStringLiteral(".tavimora_salt")))
                  .fernet_key());

    // Another password of "admin" is not asked to change.
    prompts.clear();
    s = session();
    // The file still holds the default hash, but the account's password no longer matches it. The
    // user name alone does not ask for a change.
    prompts.push_dialog(login_with(QStringLiteral("admin"), {STRONG_PASSWORD}));
    ASSERT_TRUE(s->perform_login());
    EXPECT_EQ(prompts.titles(), QStringList {"Tavimora - Secure Login"});
}

TEST(DefaultAdminResource, ShippedFileHoldsOnlyABcryptHash)
{
    const QByteArray bytes
        = read_file(QStringLiteral(TVM_RESOURCE_DIR "/security/default_admin.json"));
    const auto doc = nlohmann::json::parse(bytes.toStdString());
    EXPECT_EQ(doc["username"], "admin");
    // The conversion throws if the field is missing or not a string, which fails the test as well.
    const std::string hash = doc["password_hash"];
    // A bcrypt string has 60 characters: the 7 of the prefix checked below, 22 of salt and 31 of
    // hash.
    EXPECT_EQ(hash.size(), 60u);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test:
    // bcrypt with cost 12.
    EXPECT_EQ(hash.rfind("$2b$12$", 0), 0u);
    // The shipped hash must not belong to a password as easy to guess as the user name.
    EXPECT_FALSE(is_default_admin_password(
        QStringLiteral("admin"), QStringLiteral(TVM_RESOURCE_DIR "/security/default_admin.json")));
    // A missing file means that there is no default password to compare with, so the answer is no
    // and not an error.
    EXPECT_FALSE(is_default_admin_password(QStringLiteral("x"),
                                           QStringLiteral("/nonexistent/default_admin.json")));
}
