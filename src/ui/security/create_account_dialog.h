#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tvm {

class AuthenticationManager;
class Prompts;

// "Create New Account": makes the one (administrator) account of a data directory. Opened by
// the login dialog on an installation without an account.
class CreateAccountDialog final : public QDialog
{
    Q_OBJECT

public:
    CreateAccountDialog(AuthenticationManager &auth_manager, Prompts &prompts,
                        QWidget *parent = nullptr);

    void create_account();

    QLineEdit *username_input = nullptr;
    QLineEdit *email_input = nullptr;
    QLineEdit *password_input = nullptr;
    QLineEdit *confirm_input = nullptr;
    QCheckBox *show_passwords = nullptr;
    QLabel *status_label = nullptr;
    QPushButton *create_button = nullptr;
    QPushButton *cancel_button = nullptr;

private:
    AuthenticationManager &auth_manager_;
    Prompts &prompts_;
};

} // namespace tvm
