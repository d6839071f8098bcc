/*
 * Declares the dialog that swaps a recovery key for a new password. Its widgets are exposed
 * through accessors, so a caller can fill in the fields, call reset_password directly and read the
 * outcome from the status label.
 */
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

    // The accessors hand out pointers to widgets that the dialog owns; they must not be deleted or
    // used after it is gone.
    QLineEdit *username_input() const { return username_input_; }
    QLineEdit *key_input() const { return key_input_; }
    QLineEdit *new_password_input() const { return new_password_input_; }
    QLineEdit *confirm_input() const { return confirm_input_; }
    QLabel *status_label() const { return status_label_; }
    QPushButton *reset_button() const { return reset_button_; }

private:
    QLineEdit *username_input_ = nullptr;
    QLineEdit *key_input_ = nullptr;
    QLineEdit *new_password_input_ = nullptr;
    QLineEdit *confirm_input_ = nullptr;
    QCheckBox *show_passwords_ = nullptr;
    QLabel *status_label_ = nullptr;
    QPushButton *reset_button_ = nullptr;
    QPushButton *cancel_button_ = nullptr;

    // Held by reference, so both objects must outlive the dialog.
    AuthenticationManager &auth_manager_;
    Prompts &prompts_;
};

} // namespace tvm
