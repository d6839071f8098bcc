#pragma once

#include "core/security/user.h"

#include <QString>

#include <memory>

namespace tvm {

class AuditLogger;
class AuthenticationManager;
class EncryptionHandler;
class SecurityConfig;

// Where the security objects keep their files.
struct SecurityPaths
{
    QString security_config; // "security_config.json" of the data directory
    QString users_file; // "users.encrypted" (the accounts live in "users.json" beside it)
    QString audit_log; // "audit_log.csv"
    QString salt_file; // ".tavimora_salt"
    QString default_admin; // resource "security/default_admin.json"

    // The data directory's and resource folder's files (app_paths).
    static SecurityPaths from_app_paths();
};

// The logged-in side of a session, without its dialogs: the security settings, the account
// manager and, from a successful login on, the user, the key made from their password and
// the session's audit logger; and what a login, a new password and the end of the session
// write.
class AccountSession final
{
public:
    // Loads the settings and the accounts. Throws tvm::Error when the account store cannot be
    // used (legacy-only store, unreadable "users.json").
    explicit AccountSession(SecurityPaths paths);
    ~AccountSession();
    AccountSession(const AccountSession &) = delete;
    AccountSession &operator=(const AccountSession &) = delete;

    // A login that was abandoned or refused, recorded by a logger without a key: only now,
    // so that a start that logs in leaves no plaintext log behind.
    void record_refused_login(const QString &typed_name) const;
    // The account manager has accepted `password`: the user, the key and the audit logger
    // (leftovers of a killed run folded in), and the login row. Throws on a key or log that
    // cannot be set up, and then holds no key and no logger.
    void begin(const QString &password);
    // The password has changed to `password`: the session and its log follow the new key.
    void adopt_password(const QString &password);
    // The password was changed from the menu: the key the account manager made for it, if
    // any, becomes the session's and its log's.
    void adopt_derived_key();
    // An unlock keeps the key the session has; the one made for the typed password goes.
    void drop_derived_key();
    // Logout row, audit log encrypted, account manager logged out. Runs once.
    void end();

    // Whether patient data is written encrypted (only an explicit true, as the case storage
    // reads it, and only with a key).
    bool encryption_in_force() const;
    // Encryption of patient data is off only when a logged-in user switched it off in the
    // settings dialog, which seals that choice with the data key. Found off without the seal
    // (a missing setting, a file edited by hand or copied from elsewhere) it is switched back
    // on and audited; true then, so that the user can be told. Needs the session's key.
    bool restore_unsealed_encryption();
    // Sets security/encrypt_patient_data (saved at once); "off" is sealed with the session's
    // key, "on" removes the seal.
    void set_patient_data_encryption(bool on);
    // Whether all of `password` (not only the part bcrypt reads) gives the session's key.
    bool password_gives_session_key(const QString &password) const;
    // Whether `password` is the built-in administrator password (which must be changed).
    bool is_default_admin(const QString &password) const;
    QString current_username() const { return current_user_ ? current_user_->username : QString(); }

    SecurityConfig &security_config() { return *security_config_; }
    AuthenticationManager &auth_manager() { return *auth_manager_; }
    const std::shared_ptr<EncryptionHandler> &encryption_handler() const
    {
        return encryption_handler_;
    }
    const std::shared_ptr<AuditLogger> &audit_logger() const { return audit_logger_; }
    const std::shared_ptr<User> &current_user() const { return current_user_; }

private:
    std::shared_ptr<EncryptionHandler> make_handler(const QString &password) const;
    // The key the account manager made for the password just accepted, or a new one.
    std::shared_ptr<EncryptionHandler> handler_for(const QString &password);
    QString encryption_off_seal() const;
    bool encryption_sealed_off() const;
    // The session's key changes to `next`; a sealed "off" is sealed again with it.
    void replace_handler(std::shared_ptr<EncryptionHandler> next);

    SecurityPaths paths_;
    std::unique_ptr<SecurityConfig> security_config_;
    std::unique_ptr<AuthenticationManager> auth_manager_;
    std::shared_ptr<EncryptionHandler> encryption_handler_;
    std::shared_ptr<AuditLogger> audit_logger_;
    std::shared_ptr<User> current_user_;
    bool ended_ = false;
};

} // namespace tvm
