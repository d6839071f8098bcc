// The main window behind its login: what a refused or accepted login leaves, the storage
// the login equips, and the security part of closing.
#include "window_fixture.h"
#include "window_probe.h"

#include "base/error.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "core/security/security_config.h"
#include "ui/security/change_password_dialog.h"
#include "ui/security/security_session.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTimer>

using namespace tvm;

namespace {

// Resolves a name through the program's own data path, so a test that seeds or reads a file here
// works on the file the window itself uses.
QString data_file(const QString &name)
{
    return app_paths::data_path(name);
}

// The audit rows of the encrypted log, decrypted with the user's key.
QList<QStringList> encrypted_audit_rows(const QString &password)
{
    // A second handler, built from the password and the salt file on disk and not borrowed from
    // the window. The rows can be read only if the log was written under the key these two give.
    EncryptionHandler handler(password, data_file(QStringLiteral(".tavimora_salt")));
    const QByteArray token = test::read_file(data_file(QStringLiteral("audit_log.csv.enc")));
    return parse_audit_csv(QString::fromUtf8(handler.decrypt_data(token)));
}

// True when one single row holds both the event (column 1) and the user (column 2); a match spread
// over two rows does not count.
bool has_row(const QList<QStringList> &rows, const QString &event, const QString &user)
{
    // The size check must come before the indexing: a row of one or two fields, such as a blank
    // last line, is skipped.
    for (const QStringList &row : rows)
        if (row.size() > 2 && row[1] == event && row[2] == user)
            return true;
    return false;
}

} // namespace

TEST_F(WindowTest, RefusedLoginBuildsNoWindow)
{
    // Each script plays the user on the login dialog and gives back the dialog's result.
    const std::vector<test::ScriptedPrompts::DialogScript> refusals = {
        [](QDialog &d) {
            d.reject();
            return d.result();
        }, // cancelled
        log_in_as(TEST_USER, QStringLiteral("wrong-password")), // wrong password, then closed
    };
    for (const auto &refusal : refusals) {
        auto window = make_window_with(refusal);
        EXPECT_FALSE(window->login_succeeded());
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->centralWidget(), nullptr);
        EXPECT_FALSE(settings()->contains("geometry"));
    }
}

TEST_F(WindowTest, AcceptedLoginEquipsTheSessionAndTheCaseStorage)
{
    auto window = make_window();
    ASSERT_TRUE(window->login_succeeded());
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(probe(window).security().current_user());
    EXPECT_EQ(probe(window).security().current_user()->username, TEST_USER);
    ASSERT_TRUE(probe(window).security().encryption_handler());
    EXPECT_TRUE(probe(window).security().audit_logger());
    // Compares the handlers themselves: storage and session must share one, so that both work with
    // the same key.
    EXPECT_EQ(probe(window).case_storage().encryption_handler(),
              probe(window).security().encryption_handler());
    ASSERT_TRUE(probe(window).security().session_timer());
    EXPECT_TRUE(probe(window).security().session_timer()->isActive());
    // QTimer counts in milliseconds, so 15 minutes are 900000.
    EXPECT_EQ(probe(window).security().session_timer()->interval(),
              15 * 60 * 1000); // the default 15 minutes

    // The storage follows the setting as it is now, not as it was at login.
    for (const bool on : {false, true, false}) {
        // Off, on, off covers a change in both directions; a value kept from the login or from the
        // first query would fail at one of the steps.
        probe(window).security().security_config().set({"security", "encrypt_patient_data"}, on);
        EXPECT_EQ(probe(window).case_storage()._encryption_active(), on);
    }
}

TEST_F(WindowTest, AccountStoreThatCannotBeUsedStopsTheStart)
{
    // Has to be on disk before the window is constructed, as the constructor is what must throw.
    test::write_file(data_file(QStringLiteral("users.json")), "{ not json");
    // No login is offered: no dialog is scripted, and one shown would be left unanswered.
    WindowOptions options;
    options.prompts = std::make_unique<test::ScriptedPrompts>();
    options.show_window = false;
    options.quit_on_close = false;
    EXPECT_THROW(RedazivuDozev window(std::move(options)), Error);
}

// A hand-edited setting whose value is not a JSON boolean ("true" in quotes) must not switch
// encryption off: the start is refused before the login, and no file of the data directory
// is written or changed.
TEST_F(WindowTest, SecuritySettingsOfTheWrongTypeStopTheStartAndChangeNothing)
{
    const QString config = data_file(QStringLiteral("security_config.json"));
    test::write_file(config, R"({"security": {"encrypt_patient_data": "true"}})");
    ASSERT_TRUE(QDir().mkpath(data_.file("Total_Cases")));
    // The content is no real ciphertext. The file is there so that the data directory holds a
    // table that a start could convert or rewrite.
    const QString table = data_.file("Total_Cases/all_cases.csv.enc");
    test::write_file(table, "token");
    // One entry per path with its modification time in milliseconds, so an added, removed, renamed
    // or rewritten file changes the list. Hidden entries are included for names such as
    // ".tavimora_salt".
    const auto listing = [this] {
        QStringList entries;
        QDirIterator it(data_.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            entries << path + QLatin1Char(' ')
                    + QString::number(QFileInfo(path).lastModified().toMSecsSinceEpoch());
        }
        // QDirIterator promises no order, so two listings are comparable only once sorted.
        entries.sort();
        return entries;
    };
    const QStringList before = listing();
    WindowOptions options;
    options.prompts = std::make_unique<test::ScriptedPrompts>(); // no login is offered
    options.show_window = false;
    options.quit_on_close = false;
    // A try block in place of EXPECT_THROW, because the message has to name the setting at fault.
    try {
        RedazivuDozev window(std::move(options));
        ADD_FAILURE() << "the window started";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("security/encrypt_patient_data")))
            << e.message().toStdString();
    }
    EXPECT_EQ(listing(), before);
    // Checks the bytes as well: a rewrite that leaves the same modification time would not show in
    // the listing.
    EXPECT_EQ(test::read_file(config), R"({"security": {"encrypt_patient_data": "true"}})");
}

TEST_F(WindowTest, PlainCaseTablesAreEncryptedAtStartWhenEncryptionIsOn)
{
    // The temporary object is gone before the window starts, so the setting reaches the window
    // through the file.
    SecurityConfig(data_file(QStringLiteral("security_config.json")))
        .set({"security", "encrypt_patient_data"}, true);
    const QString table = data_.file("Total_Cases/all_cases.csv");
    ASSERT_TRUE(QDir().mkpath(data_.file("Total_Cases")));
    // A header and one record, hence the row count of 1 below.
    test::write_file(table, "Name,Date,Eye,Modifiers,Total time\r\nA1,2025-01-02,OD,,100\r\n");

    auto window = make_window();
    EXPECT_FALSE(QFile::exists(table));
    ASSERT_TRUE(QFile::exists(CaseStorage::twin_path(table)));
    // Asked for by its plain name although only the encrypted twin is left: callers keep using the
    // ".csv" path and the storage finds the twin.
    const auto loaded = probe(window).case_storage()._load_csv_dataframe(table);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->row_count(), 1);
}

TEST_F(WindowTest, PasswordChangeGivesTheCaseStorageTheNewKey)
{
    auto window = make_window();
    const auto old_handler = probe(window).security().encryption_handler();
    const QString new_password = QStringLiteral("Battery#Staple-77");
    // All answers are queued before the action runs, because its dialogs are answered while it is
    // still running.
    prompts->push_dialog([&](QDialog &d) {
        auto &change = dynamic_cast<ChangePasswordDialog &>(d);
        change.current_input()->setText(TEST_PASSWORD);
        change.new_input()->setText(new_password);
        change.confirm_input()->setText(new_password);
        // Stands for the click on the accepting button, so the dialog's own checks decide the
        // result.
        emit change.buttons()->accepted();
        return change.result();
    });
    prompts->push(int(Box::Ok)); // "Success"
    prompts->push(int(Box::No)); // no new recovery key
    run_action(window, security_action::CHANGE_PASSWORD);
    // Without this check the comparison below would also pass if the password change had left the
    // old handler in both places.
    ASSERT_NE(probe(window).security().encryption_handler(), old_handler);
    EXPECT_EQ(probe(window).case_storage().encryption_handler(),
              probe(window).security().encryption_handler());
}

TEST_F(WindowTest, CloseWritesTheLogoutAndLeavesOnlyTheEncryptedAuditLog)
{
    auto window = make_window();
    // The window object outlives its close, so its state can still be probed below.
    ASSERT_TRUE(window->close());
    EXPECT_TRUE(probe(window).is_closing());
    EXPECT_FALSE(probe(window).security().session_timer()->isActive());
    EXPECT_FALSE(QFile::exists(data_file(QStringLiteral("audit_log.csv"))));
    ASSERT_TRUE(QFile::exists(data_file(QStringLiteral("audit_log.csv.enc"))));
    const auto rows = encrypted_audit_rows(TEST_PASSWORD);
    EXPECT_TRUE(has_row(rows, AuditLogger::EVENT_LOGIN, TEST_USER));
    EXPECT_TRUE(has_row(rows, AuditLogger::EVENT_LOGOUT, TEST_USER));
    EXPECT_FALSE(probe(window).security().auth_manager().is_authenticated());
}
