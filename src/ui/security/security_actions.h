#pragma once

#include <QString>

// The ids of the Security menu's operations in the action registry; the security session
// registers and runs them.
namespace tvm::security_action {
inline const QString CHANGE_PASSWORD = QStringLiteral("security.change_password");
inline const QString LOCK = QStringLiteral("security.lock");
inline const QString AUDIT_LOG = QStringLiteral("security.audit_log");
inline const QString SETTINGS = QStringLiteral("security.settings");
inline const QString RECOVERY_KEY = QStringLiteral("security.recovery_key");
} // namespace tvm::security_action
