#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace tvm {

// The installation's security settings, kept in "security_config.json" and held in memory as
// a nested JSON object. Keys it does not know stay in the file. Created by the main window
// before the login and owned by it for the whole run; every `set` saves the file.
class SecurityConfig final
{
public:
    using Json = nlohmann::ordered_json;

    static constexpr int DEFAULT_SESSION_TIMEOUT_MINUTES = 15;

    // Loads at once: a missing file is created with the built-in defaults; a broken one is
    // reported on standard output and replaced in memory by the defaults.
    explicit SecurityConfig(const QString &config_path);

    // The value at `keys`, or `fallback` (null: absent) when a key is missing or a value on
    // the way is not an object.
    Json get(const QStringList &keys, const Json &fallback = Json()) const;
    // Sets the value at `keys`, creating missing objects on the way, and saves the file.
    void set(const QStringList &keys, const Json &value);
    // Replaces the configuration when `config` is a non-empty object, then writes the file.
    // A failed write is printed ("Error saving config: …") and the memory keeps the values.
    void save_config(const Json &config = Json());
    Json load_config();

    // security/session_timeout_minutes for the inactivity timer: 15 when absent or not a
    // number, and kept within 1 … 35000 so that the timer interval is always valid.
    int session_timeout_minutes() const;

    // security/encrypt_patient_data: on only when it is the boolean true; a missing setting
    // counts as off.
    bool encrypt_patient_data() const { return encrypt_patient_data(config_); }
    static bool encrypt_patient_data(const Json &config);

    // The configuration kept in `config_path`, read without creating or changing anything;
    // absent when the file is missing or does not parse (the application then runs on the
    // defaults).
    static std::optional<Json> read_only(const QString &config_path);

    const Json &config() const { return config_; }
    const QString &path() const { return config_path_; }

    static Json default_config();

private:
    QString config_path_;
    Json config_;
};

} // namespace tvm
