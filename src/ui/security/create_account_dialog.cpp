/*
 * Collects a username, an optional email and a password typed twice, and creates an administrator
 * account from them. The button leads to create_account(), which first makes sure that no account
 * exists, then checks the fields, then calls the account manager. Each failure puts a text in the
 * status label and leaves the dialog open. Only a completed creation shows the success box and
 * accepts the dialog.
 */
#include "create_account_dialog.h"

#include "account_form.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/security/authentication_manager.h"
#include "ui/common/dialog_style.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvm {

CreateAccountDialog::CreateAccountDialog(AuthenticationManager &auth_manager, Prompts &prompts,
                                         QWidget *parent)
    : QDialog(parent)
    , auth_manager_(auth_manager)
    , prompts_(prompts)
{
    setWindowTitle(QStringLiteral("Create New Account"));
    setFixedSize(400, 560);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    layout->addWidget(
        dialog_style::label(this, QStringLiteral("Create Account"),
                            QStringLiteral("font-size: 18px; font-weight: bold; color: #28a745;")));
    // Shown as guidance only; nothing in this dialog measures the password against these rules
    // before handing it to the manager.
    layout->addWidget(dialog_style::instruction_box(
        this,
        QStringLiteral("Password must be at least 12 characters and contain:\n"
                       "• Uppercase and lowercase letters\n"
                       "• Numbers and special characters"),
        11));

    auto *form = new QFormLayout;
    username_input_ = dialog_style::input(this, QStringLiteral("Choose a username"));
    email_input_ = dialog_style::input(this, QStringLiteral("Enter email (optional)"));
    password_input_ = dialog_style::input(this, QStringLiteral("Choose a secure password"), true);
    confirm_input_ = dialog_style::input(this, QStringLiteral("Confirm your password"), true);
    show_passwords_ = dialog_style::show_passwords_box(this, {password_input_, confirm_input_});
    form->addRow(QStringLiteral("Username:"), username_input_);
    form->addRow(QStringLiteral("Email:"), email_input_);
    form->addRow(QStringLiteral("Password:"), password_input_);
    form->addRow(QStringLiteral("Confirm:"), confirm_input_);
    form->addRow(QString(), show_passwords_);
    layout->addLayout(form);

    status_label_ = dialog_style::status_line(this);
    layout->addWidget(status_label_);

    auto *buttons = new QHBoxLayout;
    create_button_ = dialog_style::filled_button(this, QStringLiteral("Create Account"),
                                                 QStringLiteral("#28a745"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(create_button_);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);
    connect(create_button_, &QPushButton::clicked, this, &CreateAccountDialog::create_account);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
}

void CreateAccountDialog::create_account()
{
    // Asked at each press of the button and before the form is read, so an account made while this
    // dialog was open still stops a second one.
    if (!auth_manager_.users().empty()) {
        status_label_->setText(QStringLiteral(
            "This pilot already has a local account. Log in to access its records."));
        return;
    }
    // The username is trimmed but the password is not: " ann " becomes "ann", and a name of spaces
    // becomes empty and fails the check below, while spaces in a password count as typed.
    const QString username = username_input_->text().trimmed();
    const QString password = password_input_->text();
    // The email is not among the required fields, so an empty one goes on to the manager.
    if (!account_form::fields_ready(status_label_, {username, password, confirm_input_->text()},
                                    password, confirm_input_->text(),
                                    {QStringLiteral("Username and password are required"),
                                     QStringLiteral("Passwords do not match")}))
        return;
    // The call's outcome is read from exceptions alone, not from a returned flag and message, so
    // account_form::apply() does not fit here.
    try {
        auth_manager_.create_user(username, password, QStringLiteral("admin"),
                                  email_input_->text().trimmed());
    } catch (const Error &e) {
        // An Error shows its own message, other exceptions get the "Error:" prefix. Keep this
        // handler first: a handler for a base class placed above it would take the exception
        // instead.
        status_label_->setText(e.message());
        return;
    } catch (const std::exception &e) {
        status_label_->setText(QStringLiteral("Error: %1").arg(error_text(e)));
        return;
    }
    prompts_.information(this, QStringLiteral("Success"),
                         QStringLiteral("Account created successfully! You can now log in."));
    // Both handlers return, so an accepted dialog means that create_user() came back without
    // throwing.
    accept();
}

} // namespace tvm
