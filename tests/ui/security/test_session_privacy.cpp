// The security session as a privacy officer would try it: a settings file edited by hand
// cannot switch encryption off, the settings dialog switches it off only with the password,
// and what the program put on the clipboard does not outlive a lock or the session.
#include "core/security/security_config.h"
#include "security_ui_fixture.h"
#include "ui/common/app_clipboard.h"
#include "ui/security/security_settings_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace tvm;
using namespace tvm::test;

namespace {

class PrivacySessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AuditLogger::set_console_sink([](QtMsgType, const QString &) {});
        dir.add_account(QStringLiteral("alice"), STRONG_PASSWORD);
        start_session();
        prompts.clear();
    }
    void TearDown() override { AuditLogger::set_console_sink({}); }

    // A new session and its login; the prompts it asked stay recorded.
    void start_session()
    {
        prompts.clear();
        session = std::make_unique<SecuritySession>(&window, prompts, dir.paths());
        window.on_close = [this] {
            session->shutdown();
        };
        prompts.push_dialog(login_with(QStringLiteral("alice"), {STRONG_PASSWORD}));
        ASSERT_TRUE(session->perform_login());
    }

    FastHashing fast;
    SecurityDir dir;
    ScriptedPrompts prompts;
    FakeMainWindow window;
    std::unique_ptr<SecuritySession> session;
};

} // namespace

TEST_F(PrivacySessionTest, EncryptionGoesOffOnlyWithThePasswordAndStaysOffOnlyWhenSwitchedOffHere)
{
    const QString config_path = dir.file(QStringLiteral("security_config.json"));
    const auto on_disk = [&] {
        return nlohmann::json::parse(read_file(config_path).toStdString())["security"];
    };
    const auto switch_off = [&](std::optional<QString> password) {
        prompts.clear();
        prompts.push_dialog([](QDialog &d) {
            dynamic_cast<SecuritySettingsDialog &>(d).encrypt_data_check()->setChecked(false);
            return int(QDialog::Accepted);
        });
        prompts.push(password ? QVariant(*password) : QVariant(), QStringLiteral("get_text"));
        session->show_security_settings();
    };

    // A wrong password (also the right one with more after it) or none changes nothing.
    for (const QString &wrong : {QStringLiteral("Wrong-Password-1"), STRONG_PASSWORD + "x"}) {
        switch_off(wrong);
        EXPECT_EQ(prompts.titles(),
                  (QStringList {"Security Settings", "Switch Off Encryption",
                                "Encryption Not Switched Off"}));
        EXPECT_EQ(on_disk()["encrypt_patient_data"], true);
    }
    EXPECT_EQ(dir.audit_rows(session->encryption_handler()).back().value(QStringLiteral("Action")),
              QStringLiteral("Encryption switch-off refused: wrong password"));
    EXPECT_EQ(dir.audit_rows(session->encryption_handler()).back().value(QStringLiteral("Success")), QStringLiteral("FAILED"));
    switch_off(std::nullopt);
    EXPECT_EQ(prompts.titles(), (QStringList {"Security Settings", "Switch Off Encryption"}));
    EXPECT_EQ(on_disk()["encrypt_patient_data"], true);

    switch_off(STRONG_PASSWORD);
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("Settings Saved"));
    EXPECT_EQ(on_disk()["encrypt_patient_data"], false);
    EXPECT_FALSE(session->encryption_in_force());
    const nlohmann::json sealed = nlohmann::json::parse(read_file(config_path).toStdString());

    // Switched off here, it stays off at the next login.
    session->shutdown();
    start_session();
    EXPECT_FALSE(prompts.was_asked(QStringLiteral("Encryption Kept On")));
    EXPECT_EQ(on_disk()["encrypt_patient_data"], false);

    // Switched off by editing the file (the setting, or its removal), or by a copy of a file
    // sealed with another key: back on at the next login, told and audited.
    nlohmann::json forged_seal = sealed;
    forged_seal["security"]["encryption_off_seal"] = std::string(64, 'a');
    nlohmann::json removed = sealed;
    removed["security"].erase("encrypt_patient_data");
    removed["security"].erase("encryption_off_seal");
    nlohmann::json edited = removed;
    edited["security"]["encrypt_patient_data"] = false;
    for (const auto &config : {edited, removed, forged_seal}) {
        session->shutdown();
        write_file(config_path, QByteArray::fromStdString(config.dump(2)));
        start_session();
        EXPECT_EQ(prompts.titles(), (QStringList {"Tavimora - Secure Login", "Encryption Kept On"}))
            << config.dump();
        EXPECT_EQ(on_disk()["encrypt_patient_data"], true);
        EXPECT_FALSE(on_disk().contains("encryption_off_seal"));
        EXPECT_TRUE(session->encryption_in_force());
        const auto rows = dir.audit_rows(session->encryption_handler());
        EXPECT_EQ(rows.back().value(QStringLiteral("Action")),
                  QStringLiteral("Encryption switch-off refused: not made in Security Settings"));
    }
}

TEST_F(PrivacySessionTest, LockAndLogoutTakeOffTheClipboardOnlyWhatTheProgramPutThere)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const auto lock_and_unlock = [this] {
        prompts.push_dialog(login_with(QStringLiteral("alice"), {STRONG_PASSWORD}));
        session->lock_application();
    };
    app_clipboard::put_text(QStringLiteral("MRN4711 2026-12-15 OD\nRhexis 0:31"));
    lock_and_unlock();
    EXPECT_TRUE(clipboard->text().isEmpty());

    app_clipboard::put_text(QStringLiteral("MRN4711 2026-12-15 OD\nRhexis 0:31"));
    clipboard->setText(QStringLiteral("a note of the user"));
    lock_and_unlock();
    EXPECT_EQ(clipboard->text(), QStringLiteral("a note of the user"));

    app_clipboard::put_text(QStringLiteral("MRN4711 again"));
    session->shutdown();
    EXPECT_TRUE(clipboard->text().isEmpty());
}
