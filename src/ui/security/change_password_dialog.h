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

    QLineEdit *current_input = nullptr;
    QLineEdit *new_input = nullptr;
    QLineEdit *confirm_input = nullptr;
    QCheckBox *show_passwords = nullptr;
    QLabel *status_label = nullptr;
    QDialogButtonBox *buttons = nullptr;

private:
    AuthenticationManager &auth_manager_;
    Prompts &prompts_;
    QString username_;
    QString new_password_str_;
};

} // namespace tvm
