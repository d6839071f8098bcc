#pragma once

#include "base/app_paths.h"
#include "core/security/authentication_manager.h"
#include "scripted_prompts.h"
#include "ui/security/login_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QString>

inline const QString TEST_USER = QStringLiteral("surgeon");
inline const QString TEST_PASSWORD = QStringLiteral("Correct-Horse-42");

// Creates the administrator account TEST_USER in the current data directory, at a low bcrypt
// cost so that each login stays short.
inline void provision_test_account()
{
    tvm::AuthenticationManager::set_hash_cost_for_testing(4);
    tvm::AuthenticationManager accounts(
        tvm::app_paths::data_path(QStringLiteral("users.encrypted")));
    accounts.create_user(TEST_USER, TEST_PASSWORD, QStringLiteral("admin"));
}

// A login-dialog script: types the name and password and presses "Login".
inline tvm::test::ScriptedPrompts::DialogScript log_in_as(const QString &username = TEST_USER,
                                                          const QString &password = TEST_PASSWORD)
{
    return [=](QDialog &d) {
        auto &login = dynamic_cast<tvm::LoginDialog &>(d);
        login.username_input()->setText(username);
        login.password_input()->setText(password);
        login.login_button()->click();
        return login.result();
    };
}
