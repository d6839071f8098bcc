#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace tvm {

class AuthenticationManager;
class Prompts;

// "Change Password" for one user; keeps the new password (`new_password_str`) after a
// successful change so that the caller can derive the new encryption key from it.
class ChangePasswordDialog final : public QDialog
{
    Q_OBJECT

public:
    ChangePasswordDialog(AuthenticationManager &auth_manager, Prompts &prompts,
                         const QString &username, QWidget *parent = nullptr);

    // OK: checks the fields and asks the account manager.
    void change_password();

    const QString &new_password_str() const { return new_password_str_; }

    QLineEdit *current_input() const { return current_input_; }
    QLineEdit *new_input() const { return new_input_; }
    QLineEdit *confirm_input() const { return confirm_input_; }
    QLabel *status_label() const { return status_label_; }
    QDialogButtonBox *buttons() const { return buttons_; }

private:
    QLineEdit *current_input_ = nullptr;
    QLineEdit *new_input_ = nullptr;
    QLineEdit *confirm_input_ = nullptr;
    QCheckBox *show_passwords_ = nullptr;
    QLabel *status_label_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;

    AuthenticationManager &auth_manager_;
    Prompts &prompts_;
    QString username_;
    QString new_password_str_;
};

} // namespace tvm
