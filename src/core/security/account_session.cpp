#include "account_session.h"

#include "base/app_paths.h"
#include "core/crypto/encryption_handler.h"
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

std::shared_ptr<EncryptionHandler> AccountSession::handler_for(const QString &password)
{
    if (auto handler = auth_manager_->take_derived_handler())
        return handler;
    return make_handler(password);
}

bool AccountSession::encryption_in_force() const
{
    const auto value = security_config_->get(
        {QStringLiteral("security"), QStringLiteral("encrypt_patient_data")}, false);
    return encryption_handler_ && value.is_boolean() && value.get<bool>();
}

bool AccountSession::is_default_admin(const QString &password) const
{
    return current_user_ && current_user_->username == QStringLiteral("admin")
        && is_default_admin_password(password, paths_.default_admin);
}

void AccountSession::record_refused_login(const QString &typed_name) const
{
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
        audit_logger_->recover();
        audit_logger_->log_login(current_user_->username, true);
    } catch (...) {
        encryption_handler_.reset();
        audit_logger_.reset();
        throw;
    }
}

void AccountSession::adopt_password(const QString &password)
{
    // The audit journal has already moved to the new key along with the password.
    encryption_handler_ = handler_for(password);
    if (audit_logger_)
        audit_logger_->set_encryption_handler(encryption_handler_);
}

void AccountSession::adopt_derived_key()
{
    if (auto handler = auth_manager_->take_derived_handler()) {
        encryption_handler_ = std::move(handler);
        if (audit_logger_)
            audit_logger_->set_encryption_handler(encryption_handler_);
    }
}

void AccountSession::drop_derived_key()
{
    auth_manager_->take_derived_handler();
}

void AccountSession::end()
{
    if (ended_)
        return;
    ended_ = true;
    if (audit_logger_ && current_user_) {
        audit_logger_->log_logout(current_user_->username);
        if (encryption_handler_) {
            audit_logger_->set_encryption_handler(encryption_handler_);
            audit_logger_->encrypt_log();
        }
    }
    auth_manager_->logout();
}

} // namespace tvm
