/*
 * Asks for the current password and for a new one typed twice, and has the account manager make
 * the change. OK runs change_password() instead of closing the dialog, so after a failed check or
 * a refusal the fields stay as typed for another try. The dialog is accepted only after the
 * manager has agreed; from then on new_password_str() gives the new password, and until then it is
 * empty.
 */
#include "change_password_dialog.h"

#include "account_form.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/security/authentication_manager.h"
#include "ui/common/dialog_style.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tvm {

ChangePasswordDialog::ChangePasswordDialog(AuthenticationManager &auth_manager, Prompts &prompts,
                                           const QString &username, QWidget *parent)
    : QDialog(parent)
    , auth_manager_(auth_manager)
    , prompts_(prompts)
    , username_(username)
{
    setWindowTitle(QStringLiteral("Change Password"));
    setFixedSize(400, 320);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    // These rules are only displayed: the dialog itself tests for empty and differing fields, and
    // the manager's answer decides the rest.
    layout->addWidget(dialog_style::instruction_box(
        this,
        QStringLiteral("Password must be at least 12 characters and contain:\n"
                       "• Uppercase and lowercase letters\n"
                       "• Numbers\n"
                       "• Special characters (!@#$%^&*)")));

    auto *form = new QFormLayout;
    current_input_ = dialog_style::input(this, QString(), true);
    new_input_ = dialog_style::input(this, QString(), true);
    confirm_input_ = dialog_style::input(this, QString(), true);
    // Zero takes away any explicit minimum height, so the layout may shrink the three rows to fit
    // the fixed 320-pixel dialog.
    for (QLineEdit *e : {current_input_, new_input_, confirm_input_})
        e->setMinimumHeight(0);
    show_passwords_
        = dialog_style::show_passwords_box(this, {current_input_, new_input_, confirm_input_});
    form->addRow(QStringLiteral("Current Password:"), current_input_);
    form->addRow(QStringLiteral("New Password:"), new_input_);
    form->addRow(QStringLiteral("Confirm Password:"), confirm_input_);
    form->addRow(QString(), show_passwords_);
    layout->addLayout(form);

    status_label_ = dialog_style::status_line(this);
    layout->addWidget(status_label_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &ChangePasswordDialog::change_password);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ChangePasswordDialog::change_password()
{
    const QString current = current_input_->text();
    const QString next = new_input_->text();
    const QString confirm = confirm_input_->text();
    // The || stops at the first failure, so the manager is not asked until all three fields are
    // filled and the new password equals its confirmation.
    if (!account_form::fields_ready(status_label_, {current, next, confirm}, next, confirm,
                                    {QStringLiteral("All fields are required"),
                                     QStringLiteral("New passwords do not match")})
        || !account_form::apply(
            status_label_, [&] { return auth_manager_.change_password(username_, current, next); }))
        return;
    // Set only after the change went through, and before accept(), so it is ready when the caller
    // sees the accepted result.
    new_password_str_ = next;
    prompts_.information(this, QStringLiteral("Success"),
                         QStringLiteral("Password changed successfully"));
    accept();
}

} // namespace tvm
