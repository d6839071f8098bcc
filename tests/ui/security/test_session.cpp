#include "ui/security/audit_viewer_dialog.h"
#include "ui/security/change_password_dialog.h"
#include "core/crypto/encryption_handler.h"
#include "ui/security/recovery_key_dialog.h"
#include "core/security/security_config.h"
#include "ui/security/security_settings_dialog.h"
#include "security_ui_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace tvm;
using namespace tvm::test;

namespace {

// A logged-in session on a stand-in window, as the main window holds it after start-up.
class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AuditLogger::set_console_sink([](QtMsgType, const QString &) {});
        dir.add_account(QStringLiteral("alice"), STRONG_PASSWORD, role);
        start_session();
    }
    void TearDown() override { AuditLogger::set_console_sink({}); }

    void start_session()
    {
        session = std::make_unique<SecuritySession>(&window, prompts, dir.paths());
        window.on_close = [this] {
            session->shutdown();
        };
        prompts.push_dialog(login_with(QStringLiteral("alice"), {STRONG_PASSWORD}));
        ASSERT_TRUE(session->perform_login());
        window.show();
        session->setup_session_timeout();
        prompts.clear();
    }
    QStringList audit() const { return describe(dir.audit_rows()); }

    QString role = QStringLiteral("admin");
    FastHashing fast;
    SecurityDir dir;
    ScriptedPrompts prompts;
    FakeMainWindow window;
    std::unique_ptr<SecuritySession> session;
};

class UserRoleSessionTest : public SessionTest
{
protected:
    void SetUp() override
    {
        role = QStringLiteral("user");
        SessionTest::SetUp();
    }
};

void press_key(QWidget *w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(w, &press);
}

} // namespace

TEST_F(SessionTest, InputToTheWindowRestartsTheTimerWithTheCurrentSetting)
{
    QTimer *timer = session->session_timer();
    ASSERT_TRUE(timer && timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 15 * 60 * 1000);
    session->security_config().set({"security", "session_timeout_minutes"}, 2);
    EXPECT_EQ(timer->interval(), 15 * 60 * 1000); // read again only on activity
    press_key(&window);
    EXPECT_EQ(timer->interval(), 2 * 60 * 1000);
    session->security_config().set({"security", "session_timeout_minutes"}, 3);
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &click);
    EXPECT_EQ(timer->interval(), 3 * 60 * 1000);
    // Other events leave it alone.
    session->security_config().set({"security", "session_timeout_minutes"}, 4);
    QEvent other(QEvent::Enter);
    QCoreApplication::sendEvent(&window, &other);
    EXPECT_EQ(timer->interval(), 3 * 60 * 1000);
    EXPECT_TRUE(timer->isActive());
}

TEST_F(SessionTest, InactivityLocksUntilTheNextLoginAndNeverStacksLocks)
{
    size_t asked_inside = 0;
    prompts.push_dialog([&](QDialog &d) {
        auto &login = dynamic_cast<LoginDialog &>(d);
        EXPECT_EQ(login.parentWidget(), &window);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(session->is_locked());
        // The timer runs on while locked: further time-outs or Ctrl+L add nothing.
        asked_inside = prompts.asked().size();
        session->on_session_timeout();
        session->lock_application();
        EXPECT_EQ(prompts.asked().size(), asked_inside);
        login.username_input->setText(QStringLiteral("alice"));
        login.password_input->setText(STRONG_PASSWORD);
        login.login_button->click();
        return login.result();
    });
    session->session_timer()->start(10);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return prompts.was_asked(QStringLiteral("Tavimora - Secure Login")); }, 5000));
    ASSERT_EQ(prompts.titles().mid(0, 2),
              (QStringList {"Session Expired", "Tavimora - Secure Login"}));
    EXPECT_EQ(prompts.asked()[0].text,
              QStringLiteral("Your session has expired due to inactivity. Please log in again."));
    EXPECT_EQ(prompts.asked()[0].icon, Box::Warning);
    session->stop_session_timer();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(session->is_locked());
    EXPECT_EQ(audit().mid(1, 2),
              (QStringList {"LOGOUT|alice|Application locked|SUCCESS",
                            "LOGIN|alice|User login attempt|SUCCESS"}));
    EXPECT_EQ(window.close_events, 0);
}

TEST_F(SessionTest, ExitInTheLockDialogClosesThroughTheNormalShutDown)
{
    prompts.push_dialog([](QDialog &d) {
        dynamic_cast<LoginDialog &>(d).exit_button->click();
        return d.result();
    });
    session->lock_application();
    EXPECT_EQ(window.close_events, 1);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("audit_log.csv"))));
    ASSERT_TRUE(QFile::exists(dir.file(QStringLiteral("audit_log.csv.enc"))));
    EXPECT_FALSE(session->auth_manager().is_authenticated());
    EXPECT_FALSE(session->session_timer()->isActive());
    const QString plain = QString::fromUtf8(session->encryption_handler()->decrypt_data(
        read_file(dir.file(QStringLiteral("audit_log.csv.enc")))));
    QStringList rows;
    for (const auto &r : parse_audit_csv(plain).mid(1))
        rows << QStringList {r[1], r[2], r[3]}.join(QLatin1Char('|'));
    EXPECT_EQ(rows,
              (QStringList {"LOGIN|alice|User login attempt", "LOGOUT|alice|Application locked",
                            "LOGOUT|alice|User logout"}));
}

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

TEST_F(SessionTest, SecuritySettingsSaveAuditAndRestartTheTimer)
{
    auto script = [](int timeout, std::optional<bool> encrypt, std::optional<bool> videos) {
        return [=](QDialog &d) {
            auto &dlg = dynamic_cast<SecuritySettingsDialog &>(d);
            dlg.timeout_spin->setValue(timeout);
            if (encrypt)
                dlg.encrypt_data_check->setChecked(*encrypt);
            if (videos)
                dlg.encrypt_videos_check->setChecked(*videos);
            return int(QDialog::Accepted);
        };
    };
    prompts.push_dialog([](QDialog &) { return int(QDialog::Rejected); });
    session->show_security_settings();
    EXPECT_EQ(prompts.titles(), QStringList {"Security Settings"});

    prompts.push_dialog(script(30, false, std::nullopt));
    session->show_security_settings();
    EXPECT_EQ(session->session_timer()->interval(), 1800000);
    EXPECT_TRUE(session->session_timer()->isActive());
    EXPECT_EQ(dir.audit_rows().back().value(QStringLiteral("Details")),
              QStringLiteral("Updated settings: timeout:30m, encryption:False"));
    EXPECT_EQ(dir.audit_rows().back().value(QStringLiteral("Resource")),
              QStringLiteral("Security Settings"));
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("Settings Saved"));
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("Security settings have been updated."));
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
    prompts.push_dialog([](QDialog &d) {
        auto &dlg = dynamic_cast<SecuritySettingsDialog &>(d);
        EXPECT_EQ(dlg.timeout_spin->value(), 1440);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Security Settings"));
        EXPECT_EQ(
            dlg.encrypt_data_check->toolTip(),
            QStringLiteral("Saves patient records and CSV files in encrypted format. Recommended "
                           "for HIPAA compliance."));
        return int(QDialog::Accepted);
    });
    session->show_security_settings();
    EXPECT_EQ(session->security_config().get({"security", "session_timeout_minutes"}), 1440);
    EXPECT_EQ(dir.audit_rows().back().value(QStringLiteral("Details")),
              QStringLiteral("Updated settings: timeout:1440m"));
}

TEST_F(UserRoleSessionTest, NonAdministratorsAreRefused)
{
    session->show_security_settings();
    session->show_audit_report();
    ASSERT_EQ(prompts.titles(), (QStringList {"Access Denied", "Access Denied"}));
    EXPECT_EQ(prompts.asked()[0].text,
              QStringLiteral("Only administrators can modify security settings."));
    EXPECT_EQ(prompts.asked()[1].text, QStringLiteral("Only administrators can view audit logs."));
}

TEST_F(SessionTest, AuditViewerShowsRowsNewestFirstWithFiltersAndExport)
{
    const QString awkward = QStringLiteral("MRN 12, \"left\"\nsecond line");
    session->audit_logger()->log_access(QStringLiteral("alice"), awkward,
                                        QStringLiteral("Load, view"));
    session->audit_logger()->log_event(AuditLogger::EVENT_EXPORT,
                                       QStringLiteral("Export audit log"), QStringLiteral("x"), {},
                                       QStringLiteral("SYSTEM"));
    const QString old_cwd = QDir::currentPath();
    QDir::setCurrent(dir.dir.path());
    prompts.push_dialog([&](QDialog &d) {
        auto &viewer = dynamic_cast<AuditViewerDialog &>(d);
        EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Audit Log Viewer"));
        EXPECT_EQ(viewer.size(), QSize(900, 600));
        QStringList users, events;
        for (int i = 0; i < viewer.user_filter->count(); ++i)
            users << viewer.user_filter->itemText(i);
        for (int i = 0; i < viewer.event_filter->count(); ++i)
            events << viewer.event_filter->itemText(i);
        EXPECT_EQ(users, (QStringList {"All Users", "alice"}));
        EXPECT_EQ(events,
                  (QStringList {"All Events", "LOGIN", "ACCESS", "MODIFY", "EXPORT", "CREATE",
                                "DELETE"}));
        EXPECT_EQ(viewer.table->columnCount(), 6);
        EXPECT_EQ(viewer.table->horizontalHeaderItem(1)->text(), QStringLiteral("Type"));
        EXPECT_EQ(viewer.table->rowCount(), 3);
        EXPECT_EQ(viewer.table->item(0, 2)->text(), QStringLiteral("SYSTEM")); // newest first
        EXPECT_EQ(viewer.table->item(1, 3)->text(), QStringLiteral("Load, view"));
        EXPECT_EQ(viewer.table->item(1, 4)->text(), awkward);
        EXPECT_EQ(viewer.table->item(2, 1)->text(), QStringLiteral("LOGIN"));

        viewer.user_filter->setCurrentText(QStringLiteral("alice"));
        EXPECT_EQ(viewer.table->rowCount(), 3); // only "Refresh" refills
        viewer.refresh_button->click();
        EXPECT_EQ(viewer.table->rowCount(), 2);
        viewer.event_filter->setCurrentText(QStringLiteral("LOGIN"));
        viewer.refresh_button->click();
        EXPECT_EQ(viewer.table->rowCount(), 1);

        viewer.export_button->click();
        return int(QDialog::Accepted);
    });
    session->show_audit_report();
    QDir::setCurrent(old_cwd);
    const auto exported = nlohmann::json::parse(
        read_file(dir.file(QStringLiteral("audit_report.json"))).toStdString());
    ASSERT_EQ(exported.size(), 3u); // every row, whatever the filters showed
    EXPECT_EQ(exported[1]["Resource"], awkward.toStdString());
    EXPECT_EQ(dir.audit_rows().back().value(QStringLiteral("Action")),
              QStringLiteral("Export audit log"));
}

TEST_F(SessionTest, ChangePasswordRekeysAndOffersANewRecoveryKey)
{
    const QString old_key = session->auth_manager().generate_recovery_key(QStringLiteral("alice"));
    const QByteArray old_fernet = session->encryption_handler()->fernet_key();
    auto change_to = [](const QString &from, const QString &to) {
        return [=](QDialog &d) {
            auto &change = dynamic_cast<ChangePasswordDialog &>(d);
            change.current_input->setText(from);
            change.new_input->setText(to);
            change.confirm_input->setText(to);
            emit change.buttons->accepted();
            return change.result();
        };
    };
    prompts.push_dialog(change_to(STRONG_PASSWORD, OTHER_STRONG_PASSWORD));
    prompts.push(int(Box::Ok)); // "Success"
    prompts.push(int(Box::No));
    session->change_password();
    EXPECT_EQ(prompts.titles(),
              (QStringList {"Change Password", "Success", "Update Recovery Key"}));
    EXPECT_EQ(prompts.asked()[2].text,
              QStringLiteral("Your password has been changed. Would you like to "
                             "generate a new Recovery Key as well?"));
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
        shown = key.key_field->text();
        return int(QDialog::Accepted);
    });
    session->change_password();
    EXPECT_EQ(session->encryption_handler()->fernet_key(), old_fernet);
    EXPECT_FALSE(session->auth_manager().verify_recovery_key(QStringLiteral("alice"), old_key));
    EXPECT_TRUE(session->auth_manager().verify_recovery_key(QStringLiteral("alice"), shown));
    // Password changes are not audited.
    EXPECT_EQ(audit(), QStringList {"LOGIN|alice|User login attempt|SUCCESS"});
}

TEST_F(SessionTest, GenerateRecoveryKeyAsksFirst)
{
    prompts.push(int(Box::No));
    session->generate_recovery_key();
    EXPECT_EQ(prompts.titles(), QStringList {"Generate Recovery Key"});
    EXPECT_EQ(prompts.asked()[0].icon, Box::Warning);
    EXPECT_FALSE(session->auth_manager().find_user(QStringLiteral("alice"))->recovery_hash);

    prompts.push(int(Box::Yes));
    prompts.push_dialog([&](QDialog &d) {
        auto &dlg = dynamic_cast<RecoveryKeyDialog &>(d);
        EXPECT_EQ(dlg.size(), QSize(500, 300));
        EXPECT_TRUE(dlg.key_field->isReadOnly());
        EXPECT_EQ(dlg.key_field->text().size(), 32);
        dlg.copy_button->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), dlg.key_field->text());
        EXPECT_TRUE(session->auth_manager().verify_recovery_key(QStringLiteral("alice"),
                                                                dlg.key_field->text()));
        dlg.saved_button->click();
        return dlg.result();
    });
    session->generate_recovery_key();
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("IMPORTANT: Save Your Recovery Key"));
}
