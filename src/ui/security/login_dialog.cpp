/*
 * Builds the modal login window and runs its three ways forward: logging in, recovering an account
 * and creating the first one. attempt_login passes the typed name and password to the account
 * manager and, on success, keeps the returned token and the password before accepting, so the
 * caller must read both while the dialog object still exists. A caller that unlocks an existing
 * session calls restrict_to_user before running the dialog. That sets required_user_, which
 * attempt_login, open_recovery and open_create_account each test, an empty value meaning that
 * there is no restriction.
 */
#include "login_dialog.h"

#include "base/error.h"
#include "base/prompts.h"
#include "core/security/authentication_manager.h"
#include "create_account_dialog.h"
#include "recovery_dialog.h"
#include "ui/common/dialog_style.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvm {

LoginDialog::LoginDialog(AuthenticationManager &auth_manager, Prompts &prompts, QWidget *parent)
    : QDialog(parent)
    , auth_manager_(auth_manager)
    , prompts_(prompts)
{
    setWindowTitle(QStringLiteral("Tavimora - Secure Login"));
    setMinimumSize(480, 420);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    auto *title = dialog_style::label(
        this, QStringLiteral("🔒 Tavimora"),
        QStringLiteral("font-size: 24px; font-weight: bold; color: #1e90ff;"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *subtitle = dialog_style::label(this, QStringLiteral("Secure Surgical Analysis System"),
                                         QStringLiteral("font-size: 12px; color: #666;"));
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);
    layout->addSpacing(20);

    auto *form = new QFormLayout;
    form->setSpacing(10);
    username_input_ = dialog_style::input(this, QStringLiteral("Enter username"));
    password_input_ = dialog_style::input(this, QStringLiteral("Enter password"), true);
    show_password_ = new QCheckBox(QStringLiteral("Show Password"), this);
    dialog_style::toggle_echo(show_password_, {password_input_});
    form->addRow(QStringLiteral("Username:"), username_input_);
    form->addRow(QStringLiteral("Password:"), password_input_);
    form->addRow(QString(), show_password_);
    layout->addLayout(form);
    // Return in the password field reaches "Login" as the dialog's default button; a second
    // connection to returnPressed would check the password twice (two failed attempts, and
    // the second, on the cleared field, hiding the first one's message).

    status_label_ = new QLabel(this);
    status_label_->setAlignment(Qt::AlignCenter);
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);

    forgot_button_ = dialog_style::link_button(this, QStringLiteral("Forgot Password/Username?"),
                                               QStringLiteral("#1e90ff"), 11);
    // Stretch 0 with a centred alignment keeps the link at its own width instead of letting the
    // layout spread it over the whole row.
    layout->addWidget(forgot_button_, 0, Qt::AlignCenter);
    connect(forgot_button_, &QPushButton::clicked, this, &LoginDialog::open_recovery);

    auto *buttons = new QHBoxLayout;
    login_button_ = dialog_style::filled_button(
        this, QStringLiteral("Login"), QStringLiteral("#1e90ff"), QStringLiteral("#1c7fd8"));
    login_button_->setDefault(true);
    exit_button_ = new QPushButton(QStringLiteral("Exit"), this);
    // Push buttons in a dialog are auto-default, so one that has the focus would take over Return
    // from "Login". Exit and the two link buttons give that up.
    exit_button_->setAutoDefault(false);
    forgot_button_->setAutoDefault(false);
    buttons->addWidget(login_button_);
    buttons->addWidget(exit_button_);
    layout->addLayout(buttons);
    connect(login_button_, &QPushButton::clicked, this, &LoginDialog::attempt_login);
    connect(exit_button_, &QPushButton::clicked, this, &QDialog::reject);

    create_account_button_ = dialog_style::link_button(
        this, QStringLiteral("New User? Create Account"), QStringLiteral("#28a745"), 11);
    create_account_button_->setAutoDefault(false);
    layout->addWidget(create_account_button_, 0, Qt::AlignCenter);
    connect(create_account_button_, &QPushButton::clicked, this, &LoginDialog::open_create_account);

    auto *footer
        = dialog_style::label(this, QStringLiteral("Local account login - Access events logged"),
                              QStringLiteral("font-size: 9px; color: #999;"));
    footer->setAlignment(Qt::AlignCenter);
    layout->addWidget(footer);

    username_input_->setFocus();
}

// The colour goes into a style sheet, so "red" becomes "color: red;". The new text replaces the
// previous message.
void LoginDialog::show_status(const QString &text, const QString &color)
{
    status_label_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    status_label_->setText(text);
}

// Call this before the dialog is run, and with a non-empty name, since an empty required_user_
// switches the restriction off.
void LoginDialog::restrict_to_user(const QString &username,
                                   std::function<void(const QString &typed)> on_refused)
{
    required_user_ = username;
    on_refused_ = std::move(on_refused);
    username_input_->setText(username);
    // Read-only stops typing but not setText from code, which is why attempt_login still compares
    // the name.
    username_input_->setReadOnly(true);
    forgot_button_->hide();
    create_account_button_->hide();
    password_input_->setFocus();
}

// Each path that does not accept leaves the dialog open with a message in the status line. Except
// when a field was empty, it also clears the password field and focuses it for the next try.
void LoginDialog::attempt_login()
{
    // Outer spaces are dropped from the name, so " anna " logs in as "anna", but kept in the
    // password, where they count as typed.
    const QString username = username_input_->text().trimmed();
    const QString password = password_input_->text();
    if (username.isEmpty() || password.isEmpty()) {
        show_status(QStringLiteral("Please enter username and password"), QStringLiteral("red"));
        return;
    }
    // The comparison is exact and case-sensitive: "Anna" is refused when the session belongs to
    // "anna".
    if (!required_user_.isEmpty() && username != required_user_) {
        // Another account must never take over the locked session and its key.
        show_status(QStringLiteral("Only %1 can unlock this session.").arg(required_user_),
                    QStringLiteral("red"));
        password_input_->clear();
        // The callback is optional, and calling an empty std::function would throw.
        if (on_refused_)
            on_refused_(username);
        password_input_->setFocus();
        return;
    }
    // The bcrypt check blocks for a noticeable moment: show the dialog disabled meanwhile.
    setEnabled(false);
    // Lets the disabled look be painted before the blocking call. User input is excluded so that a
    // second click cannot start another attempt from inside this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    bool accepted = false;
    try {
        // The second value depends on the first: the session token on success, otherwise the
        // message to show.
        const auto [ok, answer] = auth_manager_.authenticate(username, password);
        if (ok) {
            session_token_ = answer;
            password_ = password;
            accepted = true;
        } else {
            show_status(answer, QStringLiteral("red"));
        }
    } catch (const std::exception &e) {
        show_status(QStringLiteral("Error: %1").arg(error_text(e)), QStringLiteral("red"));
    }
    // Reached after an exception too, because the catch block only sets the status. It must come
    // before setFocus below, as a disabled widget cannot take the focus.
    setEnabled(true);
    if (accepted) {
        // Called outside the try block, so an exception from a slot that reacts to the accepted
        // dialog is not shown as a login error.
        accept();
        return;
    }
    password_input_->clear();
    password_input_->setFocus();
}

// A completed recovery does not log the user in; this dialog stays open for the new password. The
// guard is needed although the button is hidden, because the method is public.
void LoginDialog::open_recovery()
{
    if (!required_user_.isEmpty())
        return;
    RecoveryDialog dialog(auth_manager_, prompts_, this);
    prompts_.exec_dialog(dialog);
}

void LoginDialog::open_create_account()
{
    if (!required_user_.isEmpty())
        return;
    // Creation is offered only while the account list is empty. One existing account is enough to
    // end here with the notice.
    if (!auth_manager_.users().empty()) {
        prompts_.information(this, QStringLiteral("Local account"),
                             QStringLiteral("This installation already has a local account. Use "
                                            "that account to open its encrypted records."));
        return;
    }
    CreateAccountDialog dialog(auth_manager_, prompts_, this);
    if (prompts_.exec_dialog(dialog) == QDialog::Accepted) {
        // The child dialog has finished but is still on the stack, so its field can be read. Only
        // the name is carried over; the user types the password again to log in.
        username_input_->setText(dialog.username_input()->text().trimmed());
        show_status(QStringLiteral("Account created successfully. Please login."),
                    QStringLiteral("green"));
    }
}

} // namespace tvm
