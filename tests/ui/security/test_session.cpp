/*
 * Drives a logged-in security session through locking, shutdown, settings, the audit log, password
 * changes and recovery keys, without a person at the screen. The fixtures write an account into a
 * scratch directory, log in through a scripted prompt and then forget that prompt, so a test sees
 * only what it caused itself. Dialog answers are queued before the call that needs them; a queued
 * script receives the real dialog, works its widgets and returns the result the session acts on.
 * Checks then compare the titles asked for, the audit rows and the files on disk. One test kills a
 * separate process to look at what an abrupt end leaves behind, and the last one works on the
 * recovery key dialog without a session.
 */
#include "core/crypto/encryption_handler.h"
#include "core/security/security_config.h"
#include "security_ui_fixture.h"
#include "test_support.h"
#include "ui/security/audit_viewer_dialog.h"
#include "ui/security/change_password_dialog.h"
#include "ui/security/lock_aware_prompts.h"
#include "ui/security/recovery_key_dialog.h"
#include "ui/security/security_settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

using namespace tvm;
using namespace tvm::test;

namespace {

// Passes every prompt on and lets a test look at the screen at the moment a box is asked for.
class ObservingPrompts final : public ForwardingPrompts
{
public:
    // The inner object is held by reference through the lambda, so it must outlive this wrapper.
    explicit ObservingPrompts(Prompts &inner)
        : ForwardingPrompts([&inner]() -> Prompts & { return inner; })
    { }
    // The hook runs before the call is forwarded, so it sees the screen as it was when the box was
    // requested, before any scripted answer takes effect.
    Box::StandardButton message(QWidget *parent, Box::Icon icon, const QString &title,
                                const QString &text, Box::StandardButtons buttons,
                                Box::StandardButton default_button, const QString &details) override
    {
        if (on_message)
            on_message(title);
        return ForwardingPrompts::message(parent, icon, title, text, buttons, default_button,
                                          details);
    }
    // Empty unless a test sets it, and then message() only forwards. It covers message boxes
    // alone; login and other dialogs do not pass through this hook.
    std::function<void(const QString &title)> on_message;
};

// A logged-in session on a stand-in window, as the main window holds it after start-up.
class SessionTest : public ::testing::Test
{
protected:
    // The order matters: the account has to be on disk before start_session() logs in as alice,
    // and role is read here, so a derived fixture must set it before calling this.
    void SetUp() override
    {
        AuditLogger::set_console_sink([](QtMsgType, const QString &) {});
        dir.add_account(QStringLiteral("alice"), STRONG_PASSWORD, role);
        start_session();
    }
    void TearDown() override { AuditLogger::set_console_sink({}); }

    // Can be called again in a test to simulate the next program run on the same directory. A
    // failed ASSERT_TRUE leaves only this function: called from SetUp() it also keeps the test
    // body from running, but called from a test body that body carries on.
    void start_session()
    {
        // On a second call the new session is built before the old one is destroyed, because the
        // assignment happens last. Tests that restart therefore call shutdown() on the old one
        // first.
        session = std::make_unique<SecuritySession>(&window, observed, dir.paths());
        // Reads the session member at the time of closing, so after a restart it reaches the new
        // session and not the one that existed when the handler was set.
        window.on_close = [this] {
            session->shutdown();
        };
        // Queued before perform_login(), which asks for the dialog and needs the answer ready.
        prompts.push_dialog(login_with(QStringLiteral("alice"), {STRONG_PASSWORD}));
        ASSERT_TRUE(session->perform_login());
        window.show();
        session->setup_session_timeout();
        // Drops the record of the login prompt, so that in the tests asked()[0] and titles() start
        // with the first prompt after start-up.
        prompts.clear();
    }
    // Gives each row as "type|user|action|status", for example "LOGIN|alice|User login
    // attempt|SUCCESS". The rows are read with the session's current key, so this also shows that
    // the log is still readable with it.
    QStringList audit() const { return describe(dir.audit_rows(session->encryption_handler())); }

    // Written into alice's account by SetUp(). Changing it afterwards has no effect on the
    // account.
    QString role = QStringLiteral("admin");
    FastHashing fast;
    SecurityDir dir;
    ScriptedPrompts prompts;
    // The session asks through this object while the answers and the record stay in prompts. It
    // must be declared after prompts, which it refers to.
    ObservingPrompts observed {prompts};
    FakeMainWindow window;
    // Declared last so that it is destroyed first, while the window, prompts and directory it was
    // given still exist.
    std::unique_ptr<SecuritySession> session;
};

// Sets the role before the base SetUp() runs, since that is where the account is created from it.
class UserRoleSessionTest : public SessionTest
{
protected:
    void SetUp() override
    {
        role = QStringLiteral("user");
        SessionTest::SetUp();
    }
};

// sendEvent() delivers the event before it returns, so a caller can check the timer on the very
// next line without running the event loop.
void press_key(QWidget *w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(w, &press);
}

} // namespace

// The stored timeout is changed before each event, so the interval tells whether that particular
// event made the session read the setting: 15 minutes at first, 2 after the key, 3 after the
// click, and still 3 after an event that does not count as activity.
TEST_F(SessionTest, InputToTheWindowRestartsTheTimerWithTheCurrentSetting)
{
    QTimer *timer = session->session_timer();
    ASSERT_TRUE(timer && timer->isActive());
    // A repeating timer goes on firing while the session is locked, which is why the lock has to
    // tolerate further time-outs.
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 15 * 60 * 1000);
    session->security_config().set({"security", "session_timeout_minutes"}, 2);
    EXPECT_EQ(timer->interval(), 15 * 60 * 1000); // read again only on activity
    press_key(&window);
    EXPECT_EQ(timer->interval(), 2 * 60 * 1000);
    // A new value is needed here: with the setting still at 2, an ignored click would leave the
    // same 120000 ms as a handled one.
    session->security_config().set({"security", "session_timeout_minutes"}, 3);
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &click);
    EXPECT_EQ(timer->interval(), 3 * 60 * 1000);
    // Other events leave it alone.
    session->security_config().set({"security", "session_timeout_minutes"}, 4);
    // If entering the window counted as activity, the interval would become 4 * 60 * 1000 = 240000
    // instead of staying at 180000.
    QEvent other(QEvent::Enter);
    QCoreApplication::sendEvent(&window, &other);
    EXPECT_EQ(timer->interval(), 3 * 60 * 1000);
    EXPECT_TRUE(timer->isActive());
}

// Lets the real timer expire instead of calling the lock directly, then checks from inside the
// login dialog that the window is hidden and that repeated lock requests open nothing more.
TEST_F(SessionTest, InactivityLocksUntilTheNextLoginAndNeverStacksLocks)
{
    size_t asked_inside = 0;
    prompts.push_dialog([&](QDialog &d) {
        // A cast to a reference throws std::bad_cast when another kind of dialog arrives, so a
        // wrong prompt order fails the test here instead of going on with a null pointer.
        auto &login = dynamic_cast<LoginDialog &>(d);
        EXPECT_EQ(login.parentWidget(), &window);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(session->is_locked());
        // The timer runs on while locked: further time-outs or Ctrl+L add nothing.
        asked_inside = prompts.asked().size();
        session->on_session_timeout();
        session->lock_application();
        EXPECT_EQ(prompts.asked().size(), asked_inside);
        login.username_input()->setText(QStringLiteral("alice"));
        login.password_input()->setText(STRONG_PASSWORD);
        // click() runs the login handler before returning, so result() already holds the outcome
        // that the script hands back.
        login.login_button()->click();
        return login.result();
    });
    // Replaces the 15-minute interval with 10 ms; the wait below runs the event loop in which the
    // timer fires.
    session->session_timer()->start(10);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return prompts.was_asked(QStringLiteral("Tavimora - Secure Login")); },
        tvm::test::PATIENCE_MS));
    ASSERT_EQ(prompts.titles().mid(0, 2),
              (QStringList {"Session Expired", "Tavimora - Secure Login"}));
    EXPECT_EQ(prompts.asked()[0].text,
              QStringLiteral("Your session has expired due to inactivity. Please log in again."));
    EXPECT_EQ(prompts.asked()[0].icon, Box::Warning);
    // With a 10 ms interval a repeating timer could lock the session again as soon as events are
    // processed, so it is stopped before the state after the login is checked.
    session->stop_session_timer();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(session->is_locked());
    // Row 0 is the login made by start_session(); the next two are the lock and the unlock.
    // Locking is recorded as a LOGOUT with its own action text.
    EXPECT_EQ(audit().mid(1, 2),
              (QStringList {"LOGOUT|alice|Application locked|SUCCESS",
                            "LOGIN|alice|User login attempt|SUCCESS"}));
    // Locking only hides the window. A close event here would run on_close and shut the session
    // down.
    EXPECT_EQ(window.close_events, 0);
}

// Follows the path from the exit button through the window's close event and on_close to
// shutdown(). The result must match an ordinary close: log encrypted, user logged out, timer
// stopped.
TEST_F(SessionTest, ExitInTheLockDialogClosesThroughTheNormalShutDown)
{
    prompts.push_dialog([](QDialog &d) {
        dynamic_cast<LoginDialog &>(d).exit_button()->click();
        return d.result();
    });
    session->lock_application();
    EXPECT_EQ(window.close_events, 1);
    // After shutdown only the encrypted log may remain; a plain CSV beside it would leave the rows
    // readable.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("audit_log.csv"))));
    ASSERT_TRUE(QFile::exists(dir.file(QStringLiteral("audit_log.csv.enc"))));
    EXPECT_FALSE(session->auth_manager().is_authenticated());
    EXPECT_FALSE(session->session_timer()->isActive());
    // The session object outlives its shutdown and its handler can still decrypt, so the finished
    // log can be read back with the key that wrote it.
    const QString plain = QString::fromUtf8(session->encryption_handler()->decrypt_data(
        read_file(dir.file(QStringLiteral("audit_log.csv.enc")))));
    QStringList rows;
    // The first parsed row is the column header, hence mid(1). Fields 1 to 3 are type, user and
    // action.
    for (const auto &r : parse_audit_csv(plain).mid(1))
        rows << QStringList {r[1], r[2], r[3]}.join(QLatin1Char('|'));
    // Two LOGOUT rows are expected: one from the lock and one from the shutdown that the exit
    // causes.
    EXPECT_EQ(rows,
              (QStringList {"LOGIN|alice|User login attempt", "LOGOUT|alice|Application locked",
                            "LOGOUT|alice|User logout"}));
}

// Two runs on one directory must add up in one encrypted file. A shutdown that replaced the file
// would leave only the last LOGIN and LOGOUT, and a second shutdown that did its work again would
// add an extra LOGOUT.
TEST_F(SessionTest, EncryptedLogCollectsEveryRun)
{
    session->shutdown();
    session->shutdown(); // runs once
    start_session();
    session->shutdown();
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("audit_log.csv"))));
    const QString plain = QString::fromUtf8(session->encryption_handler()->decrypt_data(
        read_file(dir.file(QStringLiteral("audit_log.csv.enc")))));
    QStringList types;
    for (const auto &r : parse_audit_csv(plain).mid(1))
        types << r[1];
    EXPECT_EQ(types, (QStringList {"LOGIN", "LOGOUT", "LOGIN", "LOGOUT"}));
}

// Goes through four visits to the dialog: cancelled, timeout and encryption changed, only the
// video switch changed, and a stored timeout above the allowed range. Each later visit starts from
// what the one before it saved.
TEST_F(SessionTest, SecuritySettingsSaveAuditAndRestartTheTimer)
{
    // Builds a dialog script. An empty optional leaves that check box as the dialog loaded it, so
    // a step can change one setting without touching the others. The values are captured by copy
    // because the script runs after this call has returned.
    auto script = [](int timeout, std::optional<bool> encrypt, std::optional<bool> videos) {
        return [=](QDialog &d) {
            auto &dlg = dynamic_cast<SecuritySettingsDialog &>(d);
            dlg.timeout_spin()->setValue(timeout);
            if (encrypt)
                dlg.encrypt_data_check()->setChecked(*encrypt);
            if (videos)
                dlg.encrypt_videos_check()->setChecked(*videos);
            return int(QDialog::Accepted);
        };
    };
    // A rejected dialog must end there: the dialog's own title is the only one recorded, with no
    // confirmation after it.
    prompts.push_dialog([](QDialog &) { return int(QDialog::Rejected); });
    session->show_security_settings();
    EXPECT_EQ(prompts.titles(), QStringList {"Security Settings"});

    prompts.push_dialog(script(30, false, std::nullopt));
    // This step switches encryption off and has the password ready as the answer to a text prompt.
    // The later steps do not touch that switch and queue no password.
    prompts.push(STRONG_PASSWORD, QStringLiteral("get_text"));
    session->show_security_settings();
    // 30 minutes * 60 * 1000 = 1800000 ms. The new timeout applies at once, without waiting for
    // the next key press or click.
    EXPECT_EQ(session->session_timer()->interval(), 1800000);
    EXPECT_TRUE(session->session_timer()->isActive());
    EXPECT_EQ(dir.audit_rows().back().value(QStringLiteral("Details")),
              QStringLiteral("Updated settings: timeout:30m, encryption:False"));
    EXPECT_EQ(dir.audit_rows().back().value(QStringLiteral("Resource")),
              QStringLiteral("Security Settings"));
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("Settings Saved"));
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("Security settings have been updated."));
    // A separate config object reads the file again, which proves that the values reached the disk
    // and not just the session's copy in memory.
    const auto saved = SecurityConfig(dir.file(QStringLiteral("security_config.json")));
    EXPECT_EQ(saved.get({"security", "session_timeout_minutes"}), 30);
    EXPECT_EQ(saved.get({"security", "encrypt_patient_data"}), false);

    // Only the video switch: saved, not audited, still confirmed.
    const qsizetype rows_before = dir.audit_rows().size();
    prompts.clear();
    prompts.push_dialog(script(30, std::nullopt, true));
    session->show_security_settings();
    EXPECT_EQ(dir.audit_rows().size(), rows_before);
    EXPECT_EQ(prompts.titles(), (QStringList {"Security Settings", "Settings Saved"}));
    EXPECT_EQ(session->security_config().get({"security", "encrypt_videos"}), true);

    // Out-of-range stored values show clamped; saving writes the clamped value.
    session->security_config().set({"security", "session_timeout_minutes"}, 2000);
    // The script changes nothing. The spin box cuts 2000 down to its maximum of 1440, one day in
    // minutes, and accepting the dialog is enough to store that value and audit it as a changed
    // timeout.
    prompts.push_dialog([](QDialog &d) {
        auto &dlg = dynamic_cast<SecuritySettingsDialog &>(d);
        EXPECT_EQ(dlg.timeout_spin()->value(), 1440);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Security Settings"));
        EXPECT_EQ(
            dlg.encrypt_data_check()->toolTip(),
            QStringLiteral("Saves patient records and CSV files in encrypted format. Recommended "
                           "for HIPAA compliance."));
        return int(QDialog::Accepted);
    });
    session->show_security_settings();
    EXPECT_EQ(session->security_config().get({"security", "session_timeout_minutes"}), 1440);
    EXPECT_EQ(dir.audit_rows().back().value(QStringLiteral("Details")),
              QStringLiteral("Updated settings: timeout:1440m"));
}

// No dialog script is queued, since neither call may get as far as opening its dialog. Each
// refusal shows up as exactly one box.
TEST_F(UserRoleSessionTest, NonAdministratorsAreRefused)
{
    session->show_security_settings();
    session->show_audit_report();
    ASSERT_EQ(prompts.titles(), (QStringList {"Access Denied", "Access Denied"}));
    EXPECT_EQ(prompts.asked()[0].text,
              QStringLiteral("Only administrators can modify security settings."));
    EXPECT_EQ(prompts.asked()[1].text, QStringLiteral("Only administrators can view audit logs."));
}

// Writes two rows besides the login, then works the viewer from inside its script: contents,
// filters, a cancelled export and a real one. The checks after show_audit_report() look at the
// exported file and at the audit row that the export itself leaves.
TEST_F(SessionTest, AuditViewerShowsRowsNewestFirstWithFiltersAndExport)
{
    // Comma, double quotes and a line break are the characters that CSV has to quote. The text
    // must come back unchanged in the table and in the JSON export.
    const QString awkward = QStringLiteral("MRN 12, \"left\"\nsecond line");
    session->audit_logger()->log_access(QStringLiteral("alice"), awkward,
                                        QStringLiteral("Load, view"));
    session->audit_logger()->log_event(AuditLogger::EVENT_EXPORT,
                                       QStringLiteral("Export audit log"), QStringLiteral("x"), {},
                                       QStringLiteral("SYSTEM"));
    // Given without an extension on purpose; the export is expected to write to this path with
    // ".json" added.
    const QString out = dir.file(QStringLiteral("chosen/report"));
    QDir().mkpath(dir.file(QStringLiteral("chosen")));
    prompts.push_dialog([&](QDialog &d) {
        auto &viewer = dynamic_cast<AuditViewerDialog &>(d);
        EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Audit Log Viewer"));
        EXPECT_EQ(viewer.size(), QSize(900, 600));
        QStringList users, events;
        for (int i = 0; i < viewer.user_filter()->count(); ++i)
            users << viewer.user_filter()->itemText(i);
        for (int i = 0; i < viewer.event_filter()->count(); ++i)
            events << viewer.event_filter()->itemText(i);
        // SYSTEM has a row in the log but is not offered as a user to filter by.
        EXPECT_EQ(users, (QStringList {"All Users", "alice"}));
        EXPECT_EQ(events,
                  (QStringList {"All Events", "LOGIN", "ACCESS", "MODIFY", "EXPORT", "CREATE",
                                "DELETE"}));
        EXPECT_EQ(viewer.table()->columnCount(), 6);
        EXPECT_EQ(viewer.table()->horizontalHeaderItem(1)->text(), QStringLiteral("Type"));
        // Login, access and export make three rows. With the newest first, the export is row 0,
        // the access row 1 and the login row 2.
        EXPECT_EQ(viewer.table()->rowCount(), 3);
        EXPECT_EQ(viewer.table()->item(0, 2)->text(), QStringLiteral("SYSTEM")); // newest first
        EXPECT_EQ(viewer.table()->item(1, 3)->text(), QStringLiteral("Load, view"));
        EXPECT_EQ(viewer.table()->item(1, 4)->text(), awkward);
        EXPECT_EQ(viewer.table()->item(2, 1)->text(), QStringLiteral("LOGIN"));

        viewer.user_filter()->setCurrentText(QStringLiteral("alice"));
        EXPECT_EQ(viewer.table()->rowCount(), 3); // only "Refresh" refills
        viewer.refresh_button()->click();
        // The SYSTEM row drops out, leaving alice's login and access. The event filter then
        // combines with the user filter, so LOGIN leaves one row.
        EXPECT_EQ(viewer.table()->rowCount(), 2);
        viewer.event_filter()->setCurrentText(QStringLiteral("LOGIN"));
        viewer.refresh_button()->click();
        EXPECT_EQ(viewer.table()->rowCount(), 1);

        // Cancelling the save dialog writes nothing.
        prompts.push(QVariant(), QStringLiteral("save_file"));
        viewer.export_button()->click();
        // The user chooses the file, knowing that it will not be encrypted.
        prompts.push(out, QStringLiteral("save_file"));
        viewer.export_button()->click();
        return int(QDialog::Accepted);
    });
    session->show_audit_report();
    // The first title belongs to the viewer and is skipped. The save title comes twice, for the
    // cancelled and the completed export, but only the second is followed by a confirmation.
    ASSERT_EQ(prompts.titles().mid(1),
              (QStringList {"Export Audit Log (JSON) - the exported file is NOT encrypted",
                            "Export Audit Log (JSON) - the exported file is NOT encrypted",
                            "Audit Log Exported"}));
    EXPECT_TRUE(prompts.asked().back().text.contains(QStringLiteral("not encrypted")));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("audit_report.json"))));
    const QString written = out + QStringLiteral(".json");
    const auto exported = nlohmann::json::parse(read_file(written).toStdString());
    // The table showed one row at the time of the export. The row that records the export is not
    // in the file either, as it is written afterwards.
    ASSERT_EQ(exported.size(), 3u); // every row, whatever the filters showed
    // The access row is the middle one of three, so its index is 1 whether the export runs from
    // oldest to newest or the other way.
    EXPECT_EQ(exported[1]["Resource"], awkward.toStdString());
    // Qt reports the owner's rights and those of the current user as separate flags, so a file
    // only its owner can read and write has all four. Any group or other flag would make the
    // comparison fail.
    EXPECT_EQ(QFileInfo(written).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser);
    // The export row names the user who made it.
    const auto last = dir.audit_rows(session->encryption_handler()).back();
    // The export must append its own row last, with the user who is logged in and the full path
    // that was really written, extension included.
    EXPECT_EQ(last.value(QStringLiteral("Action")), QStringLiteral("Export audit log"));
    EXPECT_EQ(last.value(QStringLiteral("User")), QStringLiteral("alice"));
    EXPECT_EQ(last.value(QStringLiteral("Resource")), written);
}

// Changes the password twice, there and back. The first time the new recovery key is declined and
// the old one must stay valid; the second time it is accepted and the old one must stop working.
TEST_F(SessionTest, ChangePasswordRekeysAndOffersANewRecoveryKey)
{
    const QString old_key = session->auth_manager().generate_recovery_key(QStringLiteral("alice"));
    const QByteArray old_fernet = session->encryption_handler()->fernet_key();
    auto change_to = [](const QString &from, const QString &to) {
        return [=](QDialog &d) {
            auto &change = dynamic_cast<ChangePasswordDialog &>(d);
            change.current_input()->setText(from);
            change.new_input()->setText(to);
            change.confirm_input()->setText(to);
            // Emits the button box's signal directly, which runs the dialog's accept handler as a
            // click on its OK button would.
            emit change.buttons()->accepted();
            return change.result();
        };
    };
    prompts.push_dialog(change_to(STRONG_PASSWORD, OTHER_STRONG_PASSWORD));
    prompts.push(int(Box::Ok)); // "Success"
    // The answers are used in the order of the boxes: Ok for "Success", then No for "Update
    // Recovery Key".
    prompts.push(int(Box::No));
    session->change_password();
    EXPECT_EQ(prompts.titles(),
              (QStringList {"Change Password", "Success", "Update Recovery Key"}));
    EXPECT_EQ(prompts.asked()[2].text,
              QStringLiteral("Your password has been changed. Would you like to "
                             "generate a new Recovery Key as well?"));
    // A new password must give a new encryption key, while the recovery key, which was declined,
    // still verifies against the account.
    EXPECT_NE(session->encryption_handler()->fernet_key(), old_fernet);
    EXPECT_TRUE(session->auth_manager().verify_recovery_key(QStringLiteral("alice"), old_key));

    prompts.clear();
    QString shown;
    prompts.push_dialog(change_to(OTHER_STRONG_PASSWORD, STRONG_PASSWORD));
    prompts.push(int(Box::Ok));
    prompts.push(int(Box::Yes));
    prompts.push_dialog([&](QDialog &d) {
        auto &key = dynamic_cast<RecoveryKeyDialog &>(d);
        EXPECT_EQ(key.parentWidget(), &window);
        // Copied out of the dialog because the text is needed after the dialog has gone, to verify
        // it against the account.
        shown = key.key_field()->text();
        return int(QDialog::Accepted);
    });
    session->change_password();
    // Going back to the first password brings back the first key. That holds only if the key
    // depends on nothing but the password and a salt that the changes left alone.
    EXPECT_EQ(session->encryption_handler()->fernet_key(), old_fernet);
    EXPECT_FALSE(session->auth_manager().verify_recovery_key(QStringLiteral("alice"), old_key));
    EXPECT_TRUE(session->auth_manager().verify_recovery_key(QStringLiteral("alice"), shown));
    // Password changes are not audited.
    EXPECT_EQ(audit(), QStringList {"LOGIN|alice|User login attempt|SUCCESS"});
}

// Declining the warning must leave the account without a recovery hash. Accepting it must have
// stored the hash by the time the key is on screen, because the script verifies the key while the
// dialog is still open.
TEST_F(SessionTest, GenerateRecoveryKeyAsksFirst)
{
    prompts.push(int(Box::No));
    session->generate_recovery_key();
    EXPECT_EQ(prompts.titles(), QStringList {"Generate Recovery Key"});
    EXPECT_EQ(prompts.asked()[0].icon, Box::Warning);
    // find_user() gives the account, and its recovery_hash tests false as long as no recovery key
    // has been made for it.
    EXPECT_FALSE(session->auth_manager().find_user(QStringLiteral("alice"))->recovery_hash);

    prompts.push(int(Box::Yes));
    prompts.push_dialog([&](QDialog &d) {
        auto &dlg = dynamic_cast<RecoveryKeyDialog &>(d);
        EXPECT_EQ(dlg.size(), QSize(500, 300));
        EXPECT_TRUE(dlg.key_field()->isReadOnly());
        EXPECT_EQ(dlg.key_field()->text().size(), 32);
        dlg.copy_button()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), dlg.key_field()->text());
        EXPECT_TRUE(session->auth_manager().verify_recovery_key(QStringLiteral("alice"),
                                                                dlg.key_field()->text()));
        dlg.saved_button()->click();
        return dlg.result();
    });
    session->generate_recovery_key();
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("IMPORTANT: Save Your Recovery Key"));
}

namespace {

// A login-dialog script that checks what the lock shows, then logs in as `user`.
ScriptedPrompts::DialogScript unlock_as(const QString &user, const QString &password,
                                        std::function<void(LoginDialog &)> inspect = {})
{
    // Everything is captured by copy, since the script runs later, when the arguments of
    // unlock_as() are gone. The inspection comes before the login, while the windows are still
    // hidden; without one the script just logs in.
    return [=](QDialog &d) {
        auto &login = dynamic_cast<LoginDialog &>(d);
        if (inspect)
            inspect(login);
        login.username_input()->setText(user);
        login.password_input()->setText(password);
        login.login_button()->click();
        return login.result();
    };
}

} // namespace

// Nothing of the case may stay on screen once the session has expired: the main window, an
// open dialog (even one running its own event loop), an overlay and any box are hidden before
// "Session Expired" is shown, and come back as they were after the login.
TEST_F(SessionTest, TheLockHidesEveryWindowBeforeTheBoxAndBringsThemBackAfterTheLogin)
{
    QDialog settings_dialog; // a non-modal dialog of the application
    settings_dialog.show();
    QWidget overlay(nullptr, Qt::Tool | Qt::FramelessWindowHint); // the annotation overlay
    overlay.show();
    // A child of the main window that runs exec(), so it tests both a window with a parent and a
    // nested event loop.
    QDialog question(&window); // a box waiting for an answer in its own event loop
    QStringList visible_at_box;
    // Lists every visible top-level widget at the moment the expiry box is requested. The list
    // must stay empty, and the class names make a failure readable.
    observed.on_message = [&](const QString &title) {
        if (title != QStringLiteral("Session Expired"))
            return;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                visible_at_box << w->metaObject()->className();
    };
    prompts.push_dialog(unlock_as(QStringLiteral("alice"), STRONG_PASSWORD, [&](LoginDialog &) {
        EXPECT_FALSE(window.isVisible() || settings_dialog.isVisible() || overlay.isVisible()
                     || question.isVisible());
    }));
    bool shown_again = false;
    // A zero timer fires once question.exec() is running its loop, so the session expires while
    // the dialog is waiting. Calling the lock before exec() would not test that case.
    QTimer::singleShot(0, &question, [&] {
        // Returns only after the scripted login, so the check scheduled next looks at the windows
        // after the unlock. The 50 ms leave time for them to be shown again.
        session->on_session_timeout();
        // Back after the login; the box is still waiting for its answer.
        QTimer::singleShot(50, &question, [&] {
            shown_again = window.isVisible() && settings_dialog.isVisible() && overlay.isVisible()
                && question.isVisible();
            question.accept();
        });
    });
    // Hiding a QDialog normally ends its exec() with the result Rejected. Accepted proves that the
    // loop survived the lock and was ended by the accept() in the timer.
    EXPECT_EQ(question.exec(), QDialog::Accepted); // the lock did not answer it as cancelled
    EXPECT_TRUE(visible_at_box.isEmpty()) << visible_at_box.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(shown_again);
    EXPECT_EQ(prompts.titles(), (QStringList {"Session Expired", "Tavimora - Secure Login"}));
    EXPECT_FALSE(session->is_locked());
}

// Boxes that arrive while the session is locked (a save finishing, a question of a worker)
// wait until the user has logged in again; when the lock ends with "Exit", they are dropped.
TEST_F(SessionTest, PromptsArrivingWhileLockedWaitForTheUnlock)
{
    // Stands in front of the same scripted prompts, but is used only for the boxes that arrive
    // from elsewhere. The session keeps asking through its own object, so its login dialog is not
    // held back by the gate.
    LockAwarePrompts gate([this]() -> Prompts & { return prompts; });
    gate.attach(*session);
    QStringList window_shown_at;
    observed.on_message = [&](const QString &) {
    };
    bool answer = false;
    bool question_returned = false;
    prompts.push(int(Box::Yes), QStringLiteral("message")); // for the question, once shown
    prompts.push_dialog([&](QDialog &d) {
        auto &login = dynamic_cast<LoginDialog &>(d);
        // A notice needs no answer, so the call returns at once and the notice is counted as held.
        gate.information(&window, QStringLiteral("Save Complete"), QStringLiteral("Saved."));
        EXPECT_EQ(gate.held_notices(), 1u);
        // A question blocks its caller until there is an answer. It is therefore asked from a
        // timer: called directly in the script, it would keep the script from ever reaching the
        // login.
        QTimer::singleShot(0, &login, [&] {
            answer = gate.question(&window, QStringLiteral("Overwrite?"), QStringLiteral("?"));
            question_returned = true;
            if (window.isVisible())
                window_shown_at << QStringLiteral("question");
        });
        // Runs in the nested loop while the question is waiting. By now the question has been put
        // to the gate but must not have reached the screen, and only this login lets it through.
        QTimer::singleShot(30, &login, [&] {
            EXPECT_FALSE(prompts.was_asked(QStringLiteral("Overwrite?")));
            EXPECT_FALSE(question_returned);
            login.username_input()->setText(QStringLiteral("alice"));
            login.password_input()->setText(STRONG_PASSWORD);
            login.login_button()->click();
        });
        // This wait runs both timers above. The script does not return before the question has its
        // answer, so the unlock has to take effect with the login itself and not only when the
        // dialog call returns.
        EXPECT_TRUE(QTest::qWaitFor([&] { return question_returned; }, tvm::test::PATIENCE_MS));
        return login.result();
    });
    session->lock_application();
    // The held notice is shown from the event loop after the unlock, so the count may still be 1
    // when lock_application() returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return gate.held_notices() == 0; }, tvm::test::PATIENCE_MS));
    EXPECT_TRUE(answer);
    EXPECT_EQ(window_shown_at, QStringList {"question"});
    // The notice arrived first but appears last: the question, with a caller waiting on it, is
    // shown ahead of it.
    EXPECT_EQ(prompts.titles(),
              (QStringList {"Tavimora - Secure Login", "Overwrite?", "Save Complete"}));

    // Unlocked, prompts pass straight through.
    gate.information(&window, QStringLiteral("Now"), QStringLiteral("at once"));
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("Now"));

    // "Exit" instead of a login: kept notices are dropped, waiting questions are cancelled.
    prompts.clear();
    // Starts as true so that the false checked at the end must come from the cancelled question.
    bool exit_answer = true;
    prompts.push_dialog([&](QDialog &d) {
        auto &login = dynamic_cast<LoginDialog &>(d);
        gate.warning(&window, QStringLiteral("Import Failed"), QStringLiteral("x"));
        QTimer::singleShot(0, &login, [&] {
            exit_answer = gate.question(&window, QStringLiteral("Keep?"), QStringLiteral("?"));
            question_returned = true;
        });
        // Still true from the first half of the test. Without this reset the wait below would end
        // at once, before the question and the exit had run.
        question_returned = false;
        QTimer::singleShot(30, &login, [&] { login.exit_button()->click(); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return question_returned; }, tvm::test::PATIENCE_MS));
        return login.result();
    });
    // Starts the capture just before the lock, because the dropped notice is reported on standard
    // output, and the comparison there is exact.
    testing::internal::CaptureStdout();
    session->lock_application();
    // Gives a late box the chance to appear, so that the title check below would catch a notice or
    // question shown after the exit.
    run_events_until_idle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Message not shown (the application closed while locked): Import Failed\n");
    EXPECT_FALSE(exit_answer);
    EXPECT_EQ(prompts.titles(), QStringList {"Tavimora - Secure Login"});
    EXPECT_EQ(window.close_events, 1);
}

// Does not call SessionTest::SetUp(), which would log in before the second account is in the file.
// It repeats the base steps and writes bob into users.json in between. Bob gets a valid hash and
// the admin role, so a refusal cannot be due to his account.
class TwoAccountSessionTest : public SessionTest
{
protected:
    void SetUp() override
    {
        AuditLogger::set_console_sink([](QtMsgType, const QString &) {});
        dir.add_account(QStringLiteral("alice"), STRONG_PASSWORD);
        // A second account, as an older version or a hand-edited file could hold it.
        const QString users = dir.file(QStringLiteral("users.json"));
        auto doc = nlohmann::ordered_json::parse(read_file(users).toStdString());
        doc["bob"] = {{"username", "bob"},
                      {"password_hash",
                       AuthenticationManager::hash_password(OTHER_STRONG_PASSWORD).toStdString()},
                      {"role", "admin"}};
        write_file(users, QByteArray::fromStdString(doc.dump(2)));
        start_session();
    }
};

// Checks the lock at two levels: the user name field is read-only, and the login itself refuses
// another user even when the name gets in anyway. Afterwards the user and the key must be the ones
// from before the lock.
TEST_F(TwoAccountSessionTest, OnlyTheLockedUserCanUnlock)
{
    const QByteArray key = session->encryption_handler()->fernet_key();
    prompts.push_dialog([&](QDialog &d) {
        auto &login = dynamic_cast<LoginDialog &>(d);
        EXPECT_EQ(login.username_input()->text(), QStringLiteral("alice"));
        EXPECT_TRUE(login.username_input()->isReadOnly());
        EXPECT_TRUE(login.forgot_button()->isHidden());
        EXPECT_TRUE(login.create_account_button()->isHidden());
        // Bob's own, correct password does not take over alice's session.
        login.username_input()->setText(QStringLiteral("bob"));
        login.password_input()->setText(OTHER_STRONG_PASSWORD);
        login.login_button()->click();
        // The dialog stays open after the refusal and can be used again. Its result is still
        // Rejected, and the entered password has been cleared.
        EXPECT_EQ(login.result(), QDialog::Rejected);
        EXPECT_EQ(login.status_label()->text(),
                  QStringLiteral("Only alice can unlock this session."));
        EXPECT_TRUE(login.password_input()->text().isEmpty());
        login.username_input()->setText(QStringLiteral("alice"));
        login.password_input()->setText(STRONG_PASSWORD);
        login.login_button()->click();
        return login.result();
    });
    session->lock_application();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(session->current_username(), QStringLiteral("alice"));
    EXPECT_EQ(session->auth_manager().current_user()->username, QStringLiteral("alice"));
    EXPECT_EQ(session->encryption_handler()->fernet_key(), key);
    // The refused attempt is recorded under bob's name, between the lock and alice's unlock, with
    // a reason that differs from a wrong password.
    EXPECT_EQ(audit(),
              (QStringList {"LOGIN|alice|User login attempt|SUCCESS",
                            "LOGOUT|alice|Application locked|SUCCESS",
                            "FAILED_LOGIN|bob|Unlock refused: session of another "
                            "user|FAILED",
                            "LOGIN|alice|User login attempt|SUCCESS"}));
    // Bob's account was not touched: no failed attempt counted against it.
    EXPECT_EQ(session->auth_manager().find_user(QStringLiteral("bob"))->failed_attempts, 0);
}

// A session killed in the middle (kill -9: no close handling at all) leaves no case
// identifier readable anywhere in the data directory, nor on its console; the next login
// recovers every row.
TEST_F(SessionTest, AKilledSessionLeavesNoPatientIdentifierInPlaintext)
{
    session->shutdown(); // this process's session is done; the probe runs its own
    // A text distinctive enough to be found by a plain byte search. It is part of both the case
    // identifier and the file name handed to the probe.
    const QString mrn = QStringLiteral("MRN73915");
    const QString case_id = mrn + QStringLiteral("_2025-03-01_OD");
    const QString case_file = QStringLiteral("[Cataract] 2025-03-01 %1 [OD]").arg(mrn);
    QProcess probe;
    probe.start(QStringLiteral(TVM_SESSION_PROBE),
                {dir.dir.path(), QStringLiteral("alice"), STRONG_PASSWORD, case_id, case_file});
    ASSERT_TRUE(probe.waitForStarted(10000));
    // Ends either when the probe reports "ready" or when it has stopped by itself, so a probe that
    // fails at start does not use up the full 30 seconds. The state check below tells the two
    // apart.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return probe.readAllStandardOutput().contains("ready")
                || probe.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(probe.state(), QProcess::Running) << probe.readAllStandardError().toStdString();
    probe.kill(); // SIGKILL
    ASSERT_TRUE(probe.waitForFinished(10000));
    // Qt reports CrashExit for a process ended by a signal, which confirms that the probe did not
    // leave through an orderly exit.
    EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);

    QStringList holding;
    // Hidden files have to be included, since names with a leading dot, such as the salt file,
    // would otherwise be passed over.
    QDirIterator it(dir.dir.path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (read_file(path).contains(mrn.toUtf8()))
            holding << QFileInfo(path).fileName();
    }
    EXPECT_TRUE(holding.isEmpty()) << holding.join(QLatin1Char(' ')).toStdString();
    const QByteArray console = probe.readAllStandardOutput() + probe.readAllStandardError();
    EXPECT_FALSE(console.contains(mrn.toUtf8())) << console.toStdString();
    // Proves that the probe did write its case row to the console. Without this, the check for the
    // identifier would also pass on empty output.
    EXPECT_TRUE(console.contains("CREATE | User:alice | Action:Create new case"));

    // The next login finds the killed run's rows, encrypted.
    start_session();
    QStringList rows;
    for (const auto &r : dir.audit_rows(session->encryption_handler()))
        rows << r.value(QStringLiteral("Event Type")) + QLatin1Char('|')
                + r.value(QStringLiteral("Resource"));
    // The first LOGIN and LOGOUT belong to the fixture's session. The probe adds LOGIN, CREATE and
    // ACCESS but no LOGOUT, because it was killed, and the last LOGIN is the one just made.
    EXPECT_EQ(rows,
              (QStringList {"LOGIN|", "LOGOUT|", "LOGIN|", "CREATE|" + case_id,
                            "ACCESS|" + case_file, "LOGIN|"}));
}

// Data directory, account, salt, settings and every audit file: owner-only.
TEST_F(SessionTest, EverySecurityFileIsOwnerOnly)
{
    // Writes a row so that the audit journal exists when the permissions are checked for the first
    // time.
    session->audit_logger()->log_create(QStringLiteral("alice"), QStringLiteral("1_2025_OD"));
    std::map<QString, QFileDevice::Permissions> found;
    const QDir d(dir.dir.path());
    const auto owner_rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser;
    // Called twice because the set of files changes: the journal exists while the session runs,
    // and shutdown writes the encrypted log, which must get the same rights.
    auto check_all = [&] {
        for (const QFileInfo &f : d.entryInfoList(QDir::Files | QDir::Hidden))
            EXPECT_EQ(f.permissions(), owner_rw) << f.fileName().toStdString();
    };
    check_all();
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("audit_log.csv.enc.journal"))));
    session->shutdown();
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("audit_log.csv.enc"))));
    check_all();
}

// A password change whose new key cannot be made (here: the salt file has been damaged)
// changes nothing: the account keeps the old password and the session the old key.
TEST_F(SessionTest, APasswordChangeWithoutANewKeyChangesNothing)
{
    // The key and the raw account file are taken before the attempt, so that "unchanged" can be
    // checked byte for byte.
    const QByteArray key = session->encryption_handler()->fernet_key();
    const QByteArray users = read_file(dir.file(QStringLiteral("users.json")));
    // The running session already holds its key, so the damage matters only when a key has to be
    // made for the new password.
    write_file(dir.file(QStringLiteral(".tavimora_salt")), QByteArray(31, 's'));
    QString status;
    prompts.push_dialog([&](QDialog &d) {
        auto &change = dynamic_cast<ChangePasswordDialog &>(d);
        change.current_input()->setText(STRONG_PASSWORD);
        change.new_input()->setText(OTHER_STRONG_PASSWORD);
        change.confirm_input()->setText(OTHER_STRONG_PASSWORD);
        emit change.buttons()->accepted();
        // Read inside the script, while the dialog still exists; the message is shown in the
        // dialog and not in a box.
        status = change.status_label()->text();
        return change.result();
    });
    session->change_password();
    EXPECT_TRUE(status.startsWith(QStringLiteral("The new encryption key could not be made")))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral("Your password has not been changed.")));
    EXPECT_EQ(read_file(dir.file(QStringLiteral("users.json"))), users);
    EXPECT_EQ(session->encryption_handler()->fernet_key(), key);
    // Neither "Success" nor the offer of a new recovery key may follow a failed change.
    EXPECT_EQ(prompts.titles(), QStringList {"Change Password"});
}

// A password change in the first session re-encrypts the session's audit journal with the new
// key, so that no row becomes unreadable.
TEST_F(SessionTest, APasswordChangeTakesTheAuditJournalToTheNewKey)
{
    // This row is written under the old key and the one after the change under the new key. Both
    // must be readable at the end.
    session->audit_logger()->log_create(QStringLiteral("alice"), QStringLiteral("42_2025_OS"));
    prompts.push_dialog([&](QDialog &d) {
        auto &change = dynamic_cast<ChangePasswordDialog &>(d);
        change.current_input()->setText(STRONG_PASSWORD);
        change.new_input()->setText(OTHER_STRONG_PASSWORD);
        change.confirm_input()->setText(OTHER_STRONG_PASSWORD);
        emit change.buttons()->accepted();
        return change.result();
    });
    prompts.push(int(Box::No), QStringLiteral("message"));
    session->change_password();
    ASSERT_EQ(prompts.titles(),
              (QStringList {"Change Password", "Success", "Update Recovery Key"}));
    session->audit_logger()->log_create(QStringLiteral("alice"), QStringLiteral("43_2025_OS"));
    session->shutdown();
    // Built from the new password and the salt file alone, without the session's handler, so it
    // reads the log just as a later login would have to.
    const EncryptionHandler new_key(OTHER_STRONG_PASSWORD,
                                    dir.file(QStringLiteral(".tavimora_salt")));
    const auto rows = parse_audit_csv(QString::fromUtf8(
        new_key.decrypt_data(read_file(dir.file(QStringLiteral("audit_log.csv.enc"))))));
    QStringList types;
    for (const auto &r : rows.mid(1))
        types << r[1];
    // The first CREATE is the row from before the change. If the journal had stayed under the old
    // key, that row and the LOGIN would be lost.
    EXPECT_EQ(types, (QStringList {"LOGIN", "CREATE", "CREATE", "LOGOUT"}));
}

TEST_F(SessionTest, AnUnreadableEncryptedAuditLogIsKeptAsideAndReportedOnce)
{
    session->shutdown();
    write_file(dir.file(QStringLiteral("audit_log.csv.enc")), "damaged");
    // Does not use start_session(), because that clears the prompts after the login, and with them
    // the very box this test looks for.
    auto log_in_again = [&] {
        prompts.clear();
        session = std::make_unique<SecuritySession>(&window, observed, dir.paths());
        prompts.push_dialog(login_with(QStringLiteral("alice"), {STRONG_PASSWORD}));
        EXPECT_TRUE(session->perform_login());
    };
    log_in_again();
    ASSERT_EQ(prompts.titles(), (QStringList {"Tavimora - Secure Login", "Audit Log Unreadable"}));
    EXPECT_EQ(prompts.asked()[1].icon, Box::Warning);
    // The name is matched with a pattern, as its middle part varies. Exactly one such file must
    // exist, and the message has to name it so that the user can find it.
    const QStringList aside
        = QDir(dir.dir.path())
              .entryList({QStringLiteral("audit_log-unreadable-*.csv.enc")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(prompts.asked()[1].text.contains(aside[0]));
    // The unreadable bytes are kept exactly as they were and not replaced by the new log.
    EXPECT_EQ(read_file(dir.file(aside[0])), "damaged");

    // The new log is encrypted again at close, and nobody is told twice.
    session->shutdown();
    EXPECT_NO_THROW(session->encryption_handler()->decrypt_data(
        read_file(dir.file(QStringLiteral("audit_log.csv.enc")))));
    log_in_again();
    EXPECT_EQ(prompts.titles(), QStringList {"Tavimora - Secure Login"});
}

TEST(RecoveryKeyClipboard, ACopiedKeyLeavesTheClipboardAfterItsTime)
{
    {
        // The dialog gets a short clipboard time, so the test can wait for the key to disappear.
        // The dialog is destroyed at the end of the block, so the erasing must not depend on it.
        RecoveryKeyDialog dialog(QStringLiteral("KEY-ONE"), nullptr, 50);
        dialog.copy_button()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("KEY-ONE"));
        // KDE's clipboard history reads this hint and leaves out entries marked "secret".
        EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(
                      QStringLiteral("x-kde-passwordManagerHint")),
                  "secret");
    } // the dialog is gone long before the key leaves the clipboard
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text().isEmpty(); },
                                tvm::test::PATIENCE_MS));

    // Whatever the user copied since is left alone, also once the key's time is over: its
    // eraser (the application's newest child) has run and gone.
    RecoveryKeyDialog dialog(QStringLiteral("KEY-TWO"), nullptr, 50);
    // Taken before the copy, so that the child object added by the click can be told apart from
    // those the application already had.
    const QObjectList before = QCoreApplication::instance()->children();
    dialog.copy_button()->click();
    // A QPointer becomes null when its object is deleted, which makes the end of the eraser
    // visible without touching a destroyed object.
    QList<QPointer<QObject>> erasers;
    for (QObject *child : QCoreApplication::instance()->children())
        if (!before.contains(child))
            erasers << child;
    ASSERT_EQ(erasers.size(), 1);
    QGuiApplication::clipboard()->setText(QStringLiteral("a note"));
    // Waits until the eraser has gone before looking at the clipboard. An earlier check would pass
    // simply because the key's time was not over yet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return erasers.front().isNull(); }, 5000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a note"));
}
