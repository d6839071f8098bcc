/*
 * Builds the form that resets a forgotten password and runs the reset. The button leads to
 * reset_password, which reads the four fields, lets account_form check them, and then has the
 * account manager do the reset through account_form::apply. Problems are meant for the shared
 * status line and leave the dialog open, so the user can correct the input and try again. Only a
 * successful reset shows the confirmation and accepts the dialog.
 */
#include "recovery_dialog.h"

#include "account_form.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/security/authentication_manager.h"
#include "ui/common/dialog_style.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvm {

RecoveryDialog::RecoveryDialog(AuthenticationManager &auth_manager, Prompts &prompts,
                               QWidget *parent)
    : QDialog(parent)
    , auth_manager_(auth_manager)
    , prompts_(prompts)
{
    setWindowTitle(QStringLiteral("Account Recovery"));
    setFixedSize(450, 420);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    layout->addWidget(
        dialog_style::label(this, QStringLiteral("Account Recovery"),
                            QStringLiteral("font-size: 18px; font-weight: bold; color: #1e90ff;")));
    auto *intro = dialog_style::label(
        this,
        QStringLiteral("If you have forgotten your password or username, you can use your "
                       "Recovery Key to reset your account. Recovery keys are usually generated "
                       "during your first login or password change."),
        QStringLiteral("color: #666; font-size: 12px;"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto *form = new QFormLayout;
    username_input_ = dialog_style::input(this, QStringLiteral("Enter username to reset"));
    key_input_ = dialog_style::input(this, QString());
    new_password_input_
        = dialog_style::input(this, QStringLiteral("Enter new secure password"), true);
    confirm_input_ = dialog_style::input(this, QStringLiteral("Confirm new password"), true);
    // One check box serves both password fields, so the new password and its confirmation are
    // shown or hidden together.
    show_passwords_ = dialog_style::show_passwords_box(this, {new_password_input_, confirm_input_});
    form->addRow(QStringLiteral("Username:"), username_input_);
    form->addRow(QStringLiteral("Recovery Key:"), key_input_);
    form->addRow(QStringLiteral("New Password:"), new_password_input_);
    form->addRow(QStringLiteral("Confirm Password:"), confirm_input_);
    form->addRow(QString(), show_passwords_);
    layout->addLayout(form);

    // This label is handed to both account_form helpers in reset_password, so checks of the input
    // and the outcome of the reset share one line.
    status_label_ = dialog_style::status_line(this);
    layout->addWidget(status_label_);

    auto *warning = dialog_style::label(
        this,
        QStringLiteral(
            "⚠️ IMPORTANT: Resetting your password will NOT recover data encrypted with "
            "your old password if they were different. Use your new login password as "
            "the encryption key when prompted next time."),
        QStringLiteral("color: #d9534f; font-size: 11px; font-weight: bold;"));
    warning->setWordWrap(true);
    layout->addWidget(warning);

    auto *buttons = new QHBoxLayout;
    reset_button_ = dialog_style::filled_button(this, QStringLiteral("Reset Password"),
                                                QStringLiteral("#1e90ff"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(reset_button_);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);
    connect(reset_button_, &QPushButton::clicked, this, &RecoveryDialog::reset_password);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
}

// May run any number of times while the dialog is open. A failed attempt returns without clearing
// a field here, so the user need not type everything again.
void RecoveryDialog::reset_password()
{
    // The name and the recovery key are trimmed, since a pasted key easily brings a space or line
    // end with it. The two passwords are taken exactly as typed, so "abc" and "abc " do not match.
    const QString username = username_input_->text().trimmed();
    const QString key = key_input_->text().trimmed();
    const QString password = new_password_input_->text();
    const QString confirm = confirm_input_->text();
    // The order matters: || stops at the first failure, so the manager is not asked to reset
    // anything until the fields have passed. With "abc" and "abd" as the passwords, fields_ready
    // fails and apply is not called.
    if (!account_form::fields_ready(
            status_label_, {username, key, password, confirm}, password, confirm,
            {QStringLiteral("All fields are required"), QStringLiteral("Passwords do not match")})
        || !account_form::apply(status_label_, [&] {
               // The lambda captures the local strings by reference, so it must run before
               // reset_password returns and must not be stored.
               return auth_manager_.reset_password_with_recovery_key(username, key, password);
           }))
        return;
    // Shown while this dialog is still open, as its parent; the dialog closes only after the
    // message is dismissed.
    prompts_.information(this, QStringLiteral("Success"),
                         QStringLiteral("Password reset successful! You can now log in with your "
                                        "new password."));
    accept();
}

} // namespace tvm
