#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tvm {

class AuthenticationManager;
class Prompts;

// "Account Recovery": sets a new password with a one-time recovery key. Opened by the login
// dialog's "Forgot Password/Username?".
class RecoveryDialog final : public QDialog
{
    Q_OBJECT

public:
    RecoveryDialog(AuthenticationManager &auth_manager, Prompts &prompts,
                   QWidget *parent = nullptr);

    void reset_password();

    QLineEdit *username_input = nullptr;
    QLineEdit *key_input = nullptr;
    QLineEdit *new_password_input = nullptr;
    QLineEdit *confirm_input = nullptr;
    QCheckBox *show_passwords = nullptr;
    QLabel *status_label = nullptr;
    QPushButton *reset_button = nullptr;
    QPushButton *cancel_button = nullptr;

private:
    AuthenticationManager &auth_manager_;
    Prompts &prompts_;
};

} // namespace tvm
