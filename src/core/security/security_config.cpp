#include "security_config.h"

#include "base/atomic_write.h"
#include "base/console.h"
#include "base/error.h"
#include "base/json_writer.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tvm {

SecurityConfig::Json SecurityConfig::default_config()
{
    return Json::parse(R"({
  "version": "1.0",
  "security": {
    "require_password": false,
    "encrypt_patient_data": true,
    "encrypt_videos": false,
    "session_timeout_minutes": 15,
    "enable_audit_logging": true,
    "auto_lock_on_idle": true,
    "minimum_password_length": 12,
    "require_password_complexity": true
  },
  "data_retention": {
    "auto_delete_after_days": 2555,
    "warn_before_deletion": true,
    "warn_days_before": 30
  },
  "privacy": {
    "anonymize_by_default": false,
    "remove_metadata_from_videos": true,
    "prompt_for_anonymization": true
  },
  "audit": {
    "log_file": "audit_log.csv",
    "log_access_events": true,
    "log_modification_events": true,
    "log_export_events": true,
    "log_deletion_events": true,
    "retention_days": 2555
  },
  "backup": {
    "encrypt_backups": true,
    "auto_backup_enabled": false,
    "backup_directory": "encrypted_backups"
  }
})");
}

SecurityConfig::SecurityConfig(const QString &config_path)
    : config_path_(config_path)
{
    config_ = load_config();
}

SecurityConfig::Json SecurityConfig::load_config()
{
    if (QFileInfo::exists(config_path_)) {
        try {
            QFile f(config_path_);
            if (!f.open(QIODevice::ReadOnly))
                throw Error(f.errorString());
            return parse_json_bytes(f.readAll());
        } catch (const std::exception &e) {
            print_line(QStringLiteral("Error loading config: %1").arg(error_text(e)));
            return default_config();
        }
    }
    const Json defaults = default_config();
    try {
        atomic_write_bytes(config_path_, to_json_bytes(defaults));
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Error saving config: %1").arg(error_text(e)));
    }
    return defaults;
}

SecurityConfig::Json SecurityConfig::get(const QStringList &keys, const Json &fallback) const
{
    const Json *node = &config_;
    for (const QString &key : keys) {
        if (!node->is_object())
            return fallback;
        const auto it = node->find(key.toStdString());
        if (it == node->end())
            return fallback;
        node = &*it;
    }
    return *node;
}

void SecurityConfig::set(const QStringList &keys, const Json &value)
{
    if (keys.isEmpty())
        return;
    if (!config_.is_object())
        config_ = Json::object();
    Json *node = &config_;
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        Json &next = (*node)[keys[i].toStdString()];
        if (!next.is_object())
            next = Json::object(); // a missing (or non-object) step becomes an empty section
        node = &next;
    }
    (*node)[keys.last().toStdString()] = value;
    save_config();
}

void SecurityConfig::save_config(const Json &config)
{
    if (!config.is_null() && !config.empty())
        config_ = config;
    try {
        atomic_write_bytes(config_path_, to_json_bytes(config_));
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Error saving config: %1").arg(error_text(e)));
    }
}

int SecurityConfig::session_timeout_minutes() const
{
    const Json v = get({QStringLiteral("security"), QStringLiteral("session_timeout_minutes")});
    if (!v.is_number())
        return DEFAULT_SESSION_TIMEOUT_MINUTES;
    const double minutes = v.get<double>();
    return static_cast<int>(std::clamp(minutes, 1.0, 35000.0));
}

} // namespace tvm
