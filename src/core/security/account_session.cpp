/*
 * Holds a login session together: the settings, the account manager, the key derived from the
 * password and the audit logger. begin() needs a password the account manager has accepted and
 * sets up user, key and logger; a later password change goes through replace_handler(), which
 * moves the logger and the settings seal to the new key; end() closes the log. The logger asks
 * encryption_in_force() through a callback, so a changed setting counts at its next check.
 */
#include "account_session.h"

#include "base/app_paths.h"
#include "core/crypto/encryption_handler.h"
#include "core/crypto/key_digest.h"
#include "core/security/audit_logger.h"
#include "core/security/authentication_manager.h"
#include "core/security/default_admin_password.h"
#include "core/security/security_config.h"

namespace tvm {

SecurityPaths SecurityPaths::from_app_paths()
{
    return {app_paths::data_path(QStringLiteral("security_config.json")),
            app_paths::data_path(QStringLiteral("users.encrypted")),
            app_paths::data_path(QStringLiteral("audit_log.csv")),
            app_paths::data_path(QStringLiteral(".tavimora_salt")),
            app_paths::resource_path(QStringLiteral("security/default_admin.json"))};
}

AccountSession::AccountSession(SecurityPaths paths)
    : paths_(std::move(paths))
    , security_config_(std::make_unique<SecurityConfig>(paths_.security_config))
    , auth_manager_(std::make_unique<AuthenticationManager>(paths_.users_file))
{
    // A login or password change counts only when the password's key is the account's key.
    auth_manager_->set_key_deriver(
        [this](const QString &password) { return make_handler(password); });
    // What this session has already encrypted follows the key to a new password.
    auth_manager_->set_key_change_preparer(
        [this](const std::shared_ptr<EncryptionHandler> &next) -> std::function<void()> {
            // Before begin() there is no logger and so no journal to move to the new key.
            if (!audit_logger_)
                return {};
            return audit_logger_->prepare_rekey(next);
        });
}

AccountSession::~AccountSession() = default;

std::shared_ptr<EncryptionHandler> AccountSession::make_handler(const QString &password) const
{
    return std::make_shared<EncryptionHandler>(password, paths_.salt_file);
}

// Prefers the key derived while the password was being checked, and derives one from the password
// and the salt file only when there is none to take.
std::shared_ptr<EncryptionHandler> AccountSession::handler_for(const QString &password)
{
    if (auto handler = auth_manager_->take_derived_handler())
        return handler;
    return make_handler(password);
}

bool AccountSession::encryption_in_force() const
{
    return encryption_handler_ && security_config_->encrypt_patient_data();
}

bool AccountSession::is_default_admin(const QString &password) const
{
    return current_user_ && current_user_->username == QStringLiteral("admin")
        && is_default_admin_password(password, paths_.default_admin);
}

void AccountSession::record_refused_login(const QString &typed_name) const
{
    // Without a key the row goes to the plain log; recover() moves it into the journal at a later
    // login with encryption in force.
    AuditLogger pre_login(paths_.audit_log);
    pre_login.log_login(typed_name.isEmpty() ? QStringLiteral("unknown") : typed_name, false);
}

void AccountSession::begin(const QString &password)
{
    current_user_ = auth_manager_->current_user();
    try {
        encryption_handler_ = handler_for(password);
        audit_logger_ = std::make_shared<AuditLogger>(paths_.audit_log, encryption_handler_,
                                                      [this] { return encryption_in_force(); });
        // Leftovers of an earlier run are taken in before this run adds its first row.
        audit_logger_->recover();
        audit_logger_->log_login(current_user_->username, true);
    } catch (...) {
        // Whichever step threw, key and logger are dropped together, so no half-built session
        // stays behind.
        encryption_handler_.reset();
        audit_logger_.reset();
        throw;
    }
}

void AccountSession::replace_handler(std::shared_ptr<EncryptionHandler> next)
{
    // Must be read before the key changes: the seal is a digest made with the old key and would
    // not match under the new one. An "off" that held is then sealed again, or
    // restore_unsealed_encryption() would switch encryption back on.
    const bool sealed_off = encryption_sealed_off();
    encryption_handler_ = std::move(next);
    if (audit_logger_)
        audit_logger_->set_encryption_handler(encryption_handler_);
    if (sealed_off)
        set_patient_data_encryption(false);
}

void AccountSession::adopt_password(const QString &password)
{
    // The audit journal has already moved to the new key along with the password.
    replace_handler(handler_for(password));
}

void AccountSession::adopt_derived_key()
{
    if (auto handler = auth_manager_->take_derived_handler())
        replace_handler(std::move(handler));
}

namespace {

const QString SECURITY = QStringLiteral("security");
const QString ENCRYPT_PATIENT_DATA = QStringLiteral("encrypt_patient_data");
const QString ENCRYPTION_OFF_SEAL = QStringLiteral("encryption_off_seal");

} // namespace

// The digest covers a fixed text that names the setting and its value, so only the key makes one
// seal differ from another. Hex lets it be stored as a JSON string.
QString AccountSession::encryption_off_seal() const
{
    if (!encryption_handler_)
        return {};
    return QString::fromLatin1(
        keyed_digest(*encryption_handler_, QByteArrayLiteral("tavimora settings seal"),
                     QByteArrayLiteral("security/encrypt_patient_data=false"))
            .toHex());
}

bool AccountSession::encryption_sealed_off() const
{
    const auto value = security_config_->get({SECURITY, ENCRYPT_PATIENT_DATA});
    const auto seal = security_config_->get({SECURITY, ENCRYPTION_OFF_SEAL});
    // The type checks come before the get calls, since nlohmann::json throws when a value of
    // another type is asked for.
    return encryption_handler_ && value.is_boolean() && !value.get<bool>() && seal.is_string()
        && QString::fromStdString(seal.get<std::string>()) == encryption_off_seal();
}

bool AccountSession::restore_unsealed_encryption()
{
    // Read before the setting is changed, so that the audit row can quote the value that was
    // found.
    const auto value = security_config_->get({SECURITY, ENCRYPT_PATIENT_DATA});
    if (!encryption_handler_ || (value.is_boolean() && value.get<bool>())
        || encryption_sealed_off())
        return false;
    set_patient_data_encryption(true);
    if (audit_logger_)
        audit_logger_->log_event(
            AuditLogger::EVENT_MODIFY,
            QStringLiteral("Encryption switch-off refused: not made in Security Settings"),
            QStringLiteral("Security Settings"),
            QStringLiteral("encrypt_patient_data was %1; set to True")
                .arg(QString::fromStdString(value.dump())),
            current_username(), false);
    return true;
}

void AccountSession::set_patient_data_encryption(bool on)
{
    // The seal goes in first: a setting saved without it would be switched back on.
    if (on) {
        // The setting goes first here: a stop before the seal is removed still leaves encryption
        // on.
        security_config_->set({SECURITY, ENCRYPT_PATIENT_DATA}, true);
        auto config = security_config_->config();
        if (config.contains(SECURITY.toStdString()) && config[SECURITY.toStdString()].is_object()
            && config[SECURITY.toStdString()].erase(ENCRYPTION_OFF_SEAL.toStdString()) > 0)
            security_config_->save_config(config);
        return;
    }
    security_config_->set({SECURITY, ENCRYPTION_OFF_SEAL}, encryption_off_seal().toStdString());
    security_config_->set({SECURITY, ENCRYPT_PATIENT_DATA}, false);
}

bool AccountSession::password_gives_session_key(const QString &password) const
{
    if (!encryption_handler_ || password.isEmpty())
        return false;
    return same_key(*make_handler(password), *encryption_handler_);
}

void AccountSession::drop_derived_key()
{
    auth_manager_->take_derived_handler();
}

void AccountSession::end()
{
    if (ended_)
        return;
    // Set before the work starts, so a second call does nothing even if the first was left by an
    // exception.
    ended_ = true;
    if (audit_logger_ && current_user_) {
        // The logout row has to come before encrypt_log(), because a closed log refuses further
        // rows.
        audit_logger_->log_logout(current_user_->username);
        if (encryption_handler_) {
            audit_logger_->set_encryption_handler(encryption_handler_);
            audit_logger_->encrypt_log();
        }
    }
    auth_manager_->logout();
}

} // namespace tvm
