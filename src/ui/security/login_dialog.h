#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tvm {

class AuthenticationManager;
class Prompts;

// The modal login ("Tavimora - Secure Login"). Checks the password with the account manager
// (which counts failures for the lockout) and, once accepted, holds the session token and the
// typed password from which the caller derives the encryption key. Offers account recovery
// and, on an installation without an account, account creation. Created on the stack by the
// login flow and the lock; run through Prompts::exec_dialog.
class LoginDialog final : public QDialog
{
    Q_OBJECT

public:
    LoginDialog(AuthenticationManager &auth_manager, Prompts &prompts, QWidget *parent = nullptr);

    // Unlocking a locked session: only `username` may log in. The name is filled in and fixed,
    // account recovery and creation are not offered (a new password would no longer match the
    // session's key), and a login under another name is refused without checking its password
    // and reported to `on_refused` with the name typed.
    void restrict_to_user(const QString &username,
                          std::function<void(const QString &typed)> on_refused);

    // "Login" or Return in the password field.
    void attempt_login();
    void open_recovery();
    void open_create_account();

    const QString &get_session_token() const { return session_token_; }
    const QString &password() const { return password_; }

    QLineEdit *username_input() const { return username_input_; }
    QLineEdit *password_input() const { return password_input_; }
    QCheckBox *show_password() const { return show_password_; }
    QLabel *status_label() const { return status_label_; }
    QPushButton *forgot_button() const { return forgot_button_; }
    QPushButton *login_button() const { return login_button_; }
    QPushButton *exit_button() const { return exit_button_; }
    QPushButton *create_account_button() const { return create_account_button_; }

private:
    void show_status(const QString &text, const QString &color);

    QLineEdit *username_input_ = nullptr;
    QLineEdit *password_input_ = nullptr;
    QCheckBox *show_password_ = nullptr;
    QLabel *status_label_ = nullptr;
    QPushButton *forgot_button_ = nullptr;
    QPushButton *login_button_ = nullptr;
    QPushButton *exit_button_ = nullptr;
    QPushButton *create_account_button_ = nullptr;

    AuthenticationManager &auth_manager_;
    Prompts &prompts_;
    QString session_token_;
    QString password_;
    QString required_user_;
    std::function<void(const QString &)> on_refused_;
};

} // namespace tvm
