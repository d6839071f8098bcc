/*
 * Runs the security side of a user's session around one main window: login, inactivity lock,
 * password and recovery key changes, security settings and the audit report. perform_login opens
 * the session through account_, and setup_session_timeout then starts a timer that input in the
 * window keeps pushing back. Both the timer and the menu action end in lock, which hides the
 * windows until the same user logs in again or the window is closed. locked_ and shut_down_ keep
 * these paths from overlapping, and shutdown ends the session for good.
 */
#include "security_session.h"

#include "audit_viewer_dialog.h"
#include "base/error.h"
#include "base/prompts.h"
#include "change_password_dialog.h"
#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "core/security/authentication_manager.h"
#include "core/security/security_config.h"
#include "login_dialog.h"
#include "recovery_key_dialog.h"
#include "security_actions.h"
#include "security_settings_dialog.h"
#include "ui/common/action_registry.h"
#include "ui/common/app_clipboard.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tvm {

namespace {

// The role that show_security_settings and show_audit_report ask for before they open anything.
const QString ADMIN_ROLE = QStringLiteral("admin");

// Converts the configured minutes to the milliseconds QTimer expects: 15 minutes give 15 * 60 *
// 1000 = 900000.
int timeout_ms(const SecurityConfig &config)
{
    return config.session_timeout_minutes() * 60 * 1000;
}

} // namespace

SecuritySession::SecuritySession(QWidget *window, Prompts &prompts, SecurityPaths paths)
    : QObject(window)
    , window_(window)
    , prompts_(prompts)
    , account_(std::move(paths))
{ }

SecuritySession::~SecuritySession() = default;

void SecuritySession::register_actions(ActionRegistry &registry)
{
    // Each entry becomes an action in the registry whose trigger calls a member function of this
    // object. As this is the receiver, Qt removes the connections when the session is destroyed.
    const auto add = [this, &registry](const QString &id, const QString &text, auto run,
                                       const QKeySequence &shortcut = {}) {
        connect(registry.add(id, text, shortcut), &QAction::triggered, this, run);
    };
    add(security_action::CHANGE_PASSWORD, tr("Change Password..."),
        &SecuritySession::change_password);
    add(security_action::LOCK, tr("Lock Application"), &SecuritySession::lock_application,
        QKeySequence(Qt::CTRL | Qt::Key_L));
    add(security_action::AUDIT_LOG, tr("View Audit Log..."), &SecuritySession::show_audit_report);
    add(security_action::SETTINGS, tr("Security Settings..."),
        &SecuritySession::show_security_settings);
    add(security_action::RECOVERY_KEY, tr("Generate Recovery Key..."),
        &SecuritySession::generate_recovery_key);
}

// Does nothing without a logger or when no log was set aside. The message names just the file,
// while the full path is passed as a separate argument.
void SecuritySession::report_moved_audit_log(QWidget *parent)
{
    const auto aside = audit_logger() ? audit_logger()->take_moved_aside() : std::nullopt;
    if (!aside)
        return;
    prompts_.warning(parent, QStringLiteral("Audit Log Unreadable"),
                     QStringLiteral("The encrypted audit log could not be read. It has been kept "
                                    "as %1 and a new encrypted audit log has been started.")
                         .arg(QFileInfo(*aside).fileName()),
                     *aside);
}

// Returns true only when the session is ready for use. A cancelled login, a refused change of the
// default password and an exception during set-up each return false, so the caller must not go on
// as if logged in.
bool SecuritySession::perform_login()
{
    QString password;
    QString typed_name;
    // The block destroys the login dialog before the session is set up; the values needed later
    // are copied out first.
    bool accepted = false;
    {
        LoginDialog dialog(auth_manager(), prompts_, nullptr);
        accepted = prompts_.exec_dialog(dialog) == QDialog::Accepted;
        typed_name = dialog.username_input()->text().trimmed();
        password = dialog.password();
    }
    if (!accepted) {
        // A dialog left without logging in is recorded under whatever name was in the field, which
        // may be empty.
        account_.record_refused_login(typed_name);
        return false;
    }
    try {
        // The session must begin before the steps below, which report on its audit log, check its
        // encryption setting and look at its account.
        account_.begin(password);
        report_moved_audit_log(nullptr);
        if (account_.restore_unsealed_encryption())
            prompts_.warning(
                nullptr, QStringLiteral("Encryption Kept On"),
                QStringLiteral("The security settings said that patient data is not to be "
                               "encrypted, but encryption was not switched off in Security "
                               "Settings by a logged-in user. Patient data stays encrypted.\n\n"
                               "To switch encryption off, use Security > Security Settings."));
        if (account_.is_default_admin(password)) {
            prompts_.warning(
                nullptr, QStringLiteral("Change Default Password"),
                QStringLiteral("You are using the default password. You must change it now."));
            ChangePasswordDialog change(auth_manager(), prompts_, current_username(), nullptr);
            // The default password may not be kept: cancelling the change makes the whole login
            // fail, even though the password was accepted.
            if (prompts_.exec_dialog(change) != QDialog::Accepted)
                return false;
            // The session was begun with the old password, so it has to take over the new one
            // before the recovery key is issued.
            account_.adopt_password(change.new_password_str());
            show_recovery_key_dialog(nullptr);
        }
        return true;
    } catch (const std::exception &e) {
        prompts_.critical(nullptr, QStringLiteral("Initialization Error"),
                          QStringLiteral("Failed to initialize security: %1").arg(error_text(e)));
        return false;
    }
}

// Can be called again: the timer and the application-wide filter are set up once, and later calls
// only restart the countdown.
void SecuritySession::setup_session_timeout()
{
    if (!session_timer_) {
        session_timer_ = new QTimer(this);
        connect(session_timer_, &QTimer::timeout, this, &SecuritySession::on_session_timeout);
        // On the application, not only the window: a focused child that uses a key (a text
        // field, a list) does not pass it on, and mouse moves reach the window's widgets only
        // through the application.
        qApp->installEventFilter(this);
    }
    session_timer_->start(timeout_ms(security_config()));
}

// Pushes the lock back by a full period. With a 5 minute setting, a key press after 4 minutes
// starts a new 5 minutes. Before setup_session_timeout there is no timer and the call does
// nothing.
void SecuritySession::restart_session_timer()
{
    if (!session_timer_)
        return;
    session_timer_->stop();
    session_timer_->start(timeout_ms(security_config())); // the setting is read afresh
}

// Watches only. The event is passed on to the base class whatever its type, so noticing activity
// does not take input away from the widget it was meant for.
bool SecuritySession::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        if (is_in_window(watched))
            restart_session_timer();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool SecuritySession::is_in_window(const QObject *receiver) const
{
    if (receiver == window_)
        return true;
    // window() gives the top-level widget, so a deeply nested field counts as part of the main
    // window, while a widget in a separate dialog resolves to that dialog and does not. The type
    // test makes the cast valid.
    if (receiver->isWidgetType())
        return static_cast<const QWidget *>(receiver)->window() == window_;
    // Mouse moves come to the window's native window first.
    return receiver->isWindowType() && receiver == window_->windowHandle();
}

void SecuritySession::on_session_timeout()
{
    lock(true);
}

void SecuritySession::lock_application()
{
    lock(false);
}

// Hides the main window and every other visible top-level window, remembering the others so that
// restore_application_windows can bring back exactly those. Windows that were already hidden are
// not recorded and stay hidden after the unlock.
void SecuritySession::hide_application_windows()
{
    hidden_windows_.clear();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w == window_ || !w->isVisible())
            continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip) {
            w->close(); // menus and tips are transient: closed, not kept
            continue;
        }
        // A guarded pointer, because a window can be deleted while the session is locked; it then
        // reads as null and is skipped on return.
        hidden_windows_ << QPointer<QWidget>(w);
        // QWidget's own hide: QDialog's would end a running exec() and so answer the open
        // question or dialog as cancelled.
        w->QWidget::setVisible(false);
    }
    window_->hide();
}

void SecuritySession::restore_application_windows()
{
    window_->show();
    // Ends up as the last recorded window that still exists, or the main window if there is none,
    // so an open dialog gets the focus back rather than the window behind it.
    QWidget *top = window_;
    for (const QPointer<QWidget> &w : std::as_const(hidden_windows_)) {
        if (!w)
            continue;
        // Mirrors the hide: QWidget's own setVisible is used, leaving a dialog whose exec() is
        // still running in that loop.
        w->QWidget::setVisible(true);
        top = w;
    }
    hidden_windows_.clear();
    // Nothing else gives the focus back where no window manager runs.
    top->activateWindow();
}

// Called twice in a normal unlock, first from the dialog's finished signal and again from lock.
// The first call clears locked_, so the second returns at once and the login is logged and
// announced only once.
void SecuritySession::end_lock(bool unlocked)
{
    if (!locked_)
        return;
    account_.drop_derived_key(); // the session keeps the key it has
    if (unlocked) {
        if (audit_logger())
            audit_logger()->log_login(current_username(), true);
        restore_application_windows();
    } else {
        // Without an unlock the windows are not shown again; the list is just forgotten.
        hidden_windows_.clear();
    }
    // Cleared before the signal, so that slots already find the lock ended.
    locked_ = false;
    emit lock_ended(unlocked);
}

// Blocks in the login dialog's event loop until the user unlocks or gives up. expired only decides
// whether the inactivity notice comes first; the rest is the same for the timer and the menu
// action.
void SecuritySession::lock(bool expired)
{
    // The timer keeps running while locked: never stack a second box or lock dialog.
    if (locked_ || shut_down_)
        return;
    // Set before the first signal or dialog, because their event loops can deliver another timeout
    // or lock request, which must find the flag already raised.
    locked_ = true;
    if (audit_logger())
        audit_logger()->log_event(AuditLogger::EVENT_LOGOUT, QStringLiteral("Application locked"),
                                  {}, {}, current_username());
    emit lock_started();
    app_clipboard::clear_own(); // what was copied of the case must not outlive the lock
    // With the windows hidden, closing the dialogs must not count as closing the last window.
    const bool quit_on_close = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    // Nothing of the case may stay on screen while the session waits for its user.
    hide_application_windows();
    if (expired)
        prompts_.warning(
            window_, QStringLiteral("Session Expired"),
            QStringLiteral("Your session has expired due to inactivity. Please log in again."));
    bool accepted = false;
    {
        LoginDialog dialog(auth_manager(), prompts_, window_);
        const QString owner = current_username();
        // A refused name is logged as a failed login with the typed name as the user and the owner
        // in the details. owner is captured by value, so the callback has its own copy.
        dialog.restrict_to_user(owner, [this, owner](const QString &typed) {
            if (audit_logger())
                audit_logger()->log_event(AuditLogger::EVENT_FAILED_LOGIN,
                                          QStringLiteral("Unlock refused: session of another user"),
                                          {}, QStringLiteral("Locked session of ") + owner, typed,
                                          false);
        });
        // The lock ends inside the dialog, before its event loop returns: prompts that wait
        // for the unlock run in loops above that one and must be let go first.
        connect(&dialog, &QDialog::finished, this,
                [this](int result) { end_lock(result == QDialog::Accepted); });
        accepted = prompts_.exec_dialog(dialog) == QDialog::Accepted;
    }
    end_lock(accepted); // a dialog closed without finishing (scripted) ends the lock here
    // Restored before the window is closed below, so that close follows the application's usual
    // rule for quitting.
    QApplication::setQuitOnLastWindowClosed(quit_on_close);
    if (!accepted)
        window_->close(); // the normal shut-down runs from the window's close handler
}

// Does nothing when nobody is logged in. Cancelling leaves the session's key as it was.
void SecuritySession::change_password()
{
    if (!current_user())
        return;
    ChangePasswordDialog dialog(auth_manager(), prompts_, current_username(), window_);
    if (prompts_.exec_dialog(dialog) != QDialog::Accepted)
        return;
    // The manager made the new key before it stored the new password: both or neither.
    account_.adopt_derived_key();
    // Emitted after the new key has been adopted, so listeners that ask for the handler now get
    // the current one. The recovery key question comes last and does not affect the password
    // change.
    emit encryption_handler_changed();
    if (prompts_.question(
            window_, QStringLiteral("Update Recovery Key"),
            QStringLiteral("Your password has been changed. Would you like to generate "
                           "a new Recovery Key as well?")))
        show_recovery_key_dialog(window_);
}

// "No" is the preselected answer, so pressing Return by reflex does not replace the existing key.
void SecuritySession::generate_recovery_key()
{
    if (prompts_.message(window_, Box::Warning, QStringLiteral("Generate Recovery Key"),
                         QStringLiteral("This will invalidate your old recovery key. Continue?"),
                         Box::Yes | Box::No, Box::No)
        == Box::Yes)
        show_recovery_key_dialog(window_);
}

// The key is generated while the dialog is being constructed, so a new one is issued before the
// user sees it, however the dialog is then closed. Callers that want a confirmation must ask
// first.
void SecuritySession::show_recovery_key_dialog(QWidget *parent)
{
    if (!current_user())
        return;
    // The key lives only in the dialog, which is gone when this returns.
    RecoveryKeyDialog dialog(auth_manager().generate_recovery_key(current_username()), parent);
    prompts_.exec_dialog(dialog);
}

// Nothing is written until the role check, the dialog and, where needed, the password check have
// all passed. The old values are read before the first set, since the comparisons below need them.
void SecuritySession::show_security_settings()
{
    if (!auth_manager().has_role(ADMIN_ROLE)) {
        prompts_.warning(window_, QStringLiteral("Access Denied"),
                         QStringLiteral("Only administrators can modify security settings."));
        return;
    }
    SecuritySettingsDialog dialog(security_config(), window_);
    if (prompts_.exec_dialog(dialog) != QDialog::Accepted)
        return;
    const auto settings = dialog.get_settings();
    const QString section = QStringLiteral("security");
    const auto old_timeout
        = security_config().get({section, QStringLiteral("session_timeout_minutes")});
    const auto old_encrypt
        = security_config().get({section, QStringLiteral("encrypt_patient_data")});
    // get<bool> is reached only for a real boolean; a value of another type counts as off here.
    const bool was_on = old_encrypt.is_boolean() && old_encrypt.get<bool>();
    if (was_on && !settings.encrypt_data && !confirm_encryption_off())
        return; // nothing is saved
    security_config().set({section, QStringLiteral("session_timeout_minutes")}, settings.timeout);
    account_.set_patient_data_encryption(settings.encrypt_data);
    security_config().set({section, QStringLiteral("encrypt_videos")}, settings.encrypt_videos);

    const bool timeout_changed = old_timeout != SecurityConfig::Json(settings.timeout);
    if (timeout_changed && session_timer_) {
        session_timer_->stop();
        // Uses the new value directly: changing 15 to 30 minutes restarts the timer at 1800000 ms.
        // An unchanged timeout leaves the countdown running.
        session_timer_->start(settings.timeout * 60 * 1000);
    }
    // Collects the text for one audit entry, for example "Updated settings: timeout:30m,
    // encryption:False". No entry is written when the list stays empty.
    QStringList changes;
    if (timeout_changed)
        changes << QStringLiteral("timeout:%1m").arg(settings.timeout);
    if (old_encrypt != SecurityConfig::Json(settings.encrypt_data))
        changes << QStringLiteral("encryption:%1")
                       .arg(settings.encrypt_data ? QStringLiteral("True")
                                                  : QStringLiteral("False"));
    if (!changes.isEmpty() && audit_logger())
        audit_logger()->log_modify(current_username(), QStringLiteral("Security Settings"),
                                   QStringLiteral("Updated settings: ")
                                       + changes.join(QStringLiteral(", ")));
    if (was_on != settings.encrypt_data)
        emit encryption_setting_changed();
    prompts_.information(window_, QStringLiteral("Settings Saved"),
                         QStringLiteral("Security settings have been updated."));
}

// Returns true only if the typed password gives the key of the running session. Cancelling the
// prompt returns false silently, whereas a wrong password is also logged and reported.
bool SecuritySession::confirm_encryption_off()
{
    const auto password = prompts_.get_text(
        window_, QStringLiteral("Switch Off Encryption"),
        QStringLiteral("From now on patient data will be saved unencrypted.\nEnter your password "
                       "to confirm:"),
        Box::Password);
    if (!password)
        return false;
    if (account_.password_gives_session_key(*password))
        return true;
    if (audit_logger())
        audit_logger()->log_event(AuditLogger::EVENT_MODIFY,
                                  QStringLiteral("Encryption switch-off refused: wrong password"),
                                  QStringLiteral("Security Settings"), {}, current_username(),
                                  false);
    prompts_.warning(window_, QStringLiteral("Encryption Not Switched Off"),
                     QStringLiteral("The password is not correct. No setting has been changed."));
    return false;
}

void SecuritySession::show_audit_report()
{
    if (!auth_manager().has_role(ADMIN_ROLE)) {
        prompts_.warning(window_, QStringLiteral("Access Denied"),
                         QStringLiteral("Only administrators can view audit logs."));
        return;
    }
    if (!audit_logger())
        return;
    // The viewer receives the names of all accounts, not only that of the current user.
    QStringList names;
    for (const auto &u : auth_manager().users())
        names << u->username;
    AuditViewerDialog dialog(*audit_logger(), names, prompts_, current_username(), window_);
    prompts_.exec_dialog(dialog);
}

void SecuritySession::stop_session_timer()
{
    if (session_timer_)
        session_timer_->stop();
}

// Takes effect once; repeated calls return at the first test. shut_down_ is raised first, so a
// lock request that arrives during the steps below is ignored.
void SecuritySession::shutdown()
{
    if (shut_down_)
        return;
    shut_down_ = true;
    stop_session_timer();
    app_clipboard::clear_own();
    account_.end();
    // If the session was locked, those waiting for the lock to end are told that it ended without
    // an unlock. Clearing locked_ also turns a later end_lock from the login dialog into a no-op.
    if (locked_) {
        locked_ = false;
        emit lock_ended(false);
    }
}

} // namespace tvm
