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

    QLineEdit *username_input() const { return username_input_; }
    QLineEdit *email_input() const { return email_input_; }
    QLineEdit *password_input() const { return password_input_; }
    QLineEdit *confirm_input() const { return confirm_input_; }
    QLabel *status_label() const { return status_label_; }
    QPushButton *create_button() const { return create_button_; }

private:
    QLineEdit *username_input_ = nullptr;
    QLineEdit *email_input_ = nullptr;
    QLineEdit *password_input_ = nullptr;
    QLineEdit *confirm_input_ = nullptr;
    QCheckBox *show_passwords_ = nullptr;
    QLabel *status_label_ = nullptr;
    QPushButton *create_button_ = nullptr;
    QPushButton *cancel_button_ = nullptr;

    AuthenticationManager &auth_manager_;
    Prompts &prompts_;
};

} // namespace tvm
