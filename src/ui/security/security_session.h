#pragma once

#include "core/security/account_session.h"
#include "core/security/user.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QEvent;
class QTimer;
class QWidget;

namespace tvm {

class ActionRegistry;
class AuditLogger;
class AuthenticationManager;
class EncryptionHandler;
class Prompts;
class SecurityConfig;

// Everything that keeps the main window behind a login: the security settings, the account
// manager, and, from a successful login on, the encryption handler, the session's audit
// logger and the logged-in user; the inactivity timer with its activity filter on the
// window; locking; the Security menu commands, which it registers as actions; and the
// security part of closing. The main window creates one first thing in its constructor and
// owns it for the whole run.
class SecuritySession final : public QObject
{
    Q_OBJECT

public:
    // Loads the settings and the accounts. Throws tvm::Error when the account store cannot be
    // used (legacy-only store, unreadable "users.json"): the application must not start.
    SecuritySession(QWidget *window, Prompts &prompts, SecurityPaths paths);
    ~SecuritySession() override;

    // The login before the window exists. True when logged in and security is set up; false
    // when the login was abandoned or failed (the process then exits with status 0).
    bool perform_login();

    // Creates and starts the inactivity timer and filters the window's input for activity.
    void setup_session_timeout();
    // Restarts the timer on every key press, mouse-button press, mouse move or wheel turn
    // that reaches the window or any widget inside it (dialogs of their own are not inside).
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Hides every window of the application, says "Session Expired", then waits for the
    // login as lock_application does. Ignored while the window is already locked.
    void on_session_timeout();
    // Hides every window of the application (the main window, open dialogs, overlays, boxes)
    // behind a new login that only the locked user can pass; one lock at a time.
    void lock_application();
    bool is_locked() const { return locked_; }

    // Registers the Security menu's operations (security_actions.h) and runs them on this
    // session; "Lock Application" takes Ctrl+L.
    void register_actions(ActionRegistry &registry);

    // Security menu: "Change Password...", "Generate Recovery Key...", "Security Settings...",
    // "View Audit Log...".
    void change_password();
    void generate_recovery_key();
    void show_security_settings();
    void show_audit_report();
    // Issues a new recovery key for the logged-in user and shows it once.
    void show_recovery_key_dialog(QWidget *parent);

    // Closing: stops the inactivity timer (shut-down step 2).
    void stop_session_timer();
    // Closing: logout row, encrypted audit log, logout (shut-down steps 8 and 9). Runs once.
    void shutdown();

    SecurityConfig &security_config() { return account_.security_config(); }
    AuthenticationManager &auth_manager() { return account_.auth_manager(); }
    const std::shared_ptr<EncryptionHandler> &encryption_handler() const
    {
        return account_.encryption_handler();
    }
    const std::shared_ptr<AuditLogger> &audit_logger() const { return account_.audit_logger(); }
    const std::shared_ptr<User> &current_user() const { return account_.current_user(); }
    QTimer *session_timer() const { return session_timer_; }
    QString current_username() const { return account_.current_username(); }
    // Whether patient data is written encrypted (the audit log then keeps no plaintext row).
    bool encryption_in_force() const { return account_.encryption_in_force(); }

signals:
    // The session is about to be locked: nothing of the case may run on while it waits.
    void lock_started();
    // The lock is over: `unlocked` when the user logged in again and the windows are back,
    // false when the application is closing instead.
    void lock_ended(bool unlocked);
    // "encrypt_patient_data" was switched on or off in the settings dialog: the saved cases
    // are to be brought into the new form.
    void encryption_setting_changed();
    // A new password gave the user a new key: whoever reads or writes patient data takes
    // encryption_handler() afresh.
    void encryption_handler_changed();

private:
    void lock(bool expired);
    void end_lock(bool unlocked);
    void hide_application_windows();
    void restore_application_windows();
    void restart_session_timer();
    // The window itself, a widget inside it, or its native window.
    bool is_in_window(const QObject *receiver) const;
    void report_moved_audit_log(QWidget *parent);
    // Asks for the password before patient data may be saved unencrypted; a wrong one is
    // audited and refused.
    bool confirm_encryption_off();

    QWidget *window_;
    Prompts &prompts_;
    AccountSession account_;
    QTimer *session_timer_ = nullptr;
    QList<QPointer<QWidget>> hidden_windows_;
    bool locked_ = false;
    bool shut_down_ = false;
};

} // namespace tvm
