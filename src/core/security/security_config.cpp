/*
 * Holds the security settings as one JSON tree, loaded from a file or, when there is none, from
 * built-in defaults that are then written out. The constructor checks the types of the known
 * settings and throws on a mismatch; after that, get walks the tree in memory, while set changes
 * it and saves it whole. The hiding of paths on the console follows the patient data encryption
 * setting, and is brought up to date at construction and at each save.
 */
#include "security_config.h"

#include "base/atomic_write.h"
#include "base/console.h"
#include "base/error.h"
#include "base/json_writer.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tvm {

SecurityConfig::Json SecurityConfig::default_config()
{
    // The null for session_timeout_minutes is replaced before the return. Left in place it would
    // fail the Integer check in type_errors, and a first start with fresh defaults would be
    // refused.
    Json config = Json::parse(R"({
  "version": "1.0",
  "security": {
    "require_password": false,
    "encrypt_patient_data": true,
    "encrypt_videos": false,
    "session_timeout_minutes": null,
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
    // The lock time-out's default has one source, also for the settings dialog and the timer.
    config["security"]["session_timeout_minutes"] = DEFAULT_SESSION_TIMEOUT_MINUTES;
    return config;
}

namespace {

// has_kind and kind_text both switch over these values, so a new kind needs a case in each.
enum class Kind { Boolean, Integer, String };

// One row of the type table: `section` and `key` are the two steps from the root to the value. A
// setting without a row is accepted with any type.
struct Expected
{
    const char *section;
    const char *key;
    Kind kind;
};

// The type of every known setting; a value of another type is refused, never guessed at.
constexpr Expected EXPECTED[] = {
    {"security", "require_password", Kind::Boolean},
    {"security", "encrypt_patient_data", Kind::Boolean},
    {"security", "encrypt_videos", Kind::Boolean},
    {"security", "session_timeout_minutes", Kind::Integer},
    {"security", "enable_audit_logging", Kind::Boolean},
    {"security", "auto_lock_on_idle", Kind::Boolean},
    {"security", "minimum_password_length", Kind::Integer},
    {"security", "require_password_complexity", Kind::Boolean},
    {"data_retention", "auto_delete_after_days", Kind::Integer},
    {"data_retention", "warn_before_deletion", Kind::Boolean},
    {"data_retention", "warn_days_before", Kind::Integer},
    {"privacy", "anonymize_by_default", Kind::Boolean},
    {"privacy", "remove_metadata_from_videos", Kind::Boolean},
    {"privacy", "prompt_for_anonymization", Kind::Boolean},
    {"audit", "log_file", Kind::String},
    {"audit", "log_access_events", Kind::Boolean},
    {"audit", "log_modification_events", Kind::Boolean},
    {"audit", "log_export_events", Kind::Boolean},
    {"audit", "log_deletion_events", Kind::Boolean},
    {"audit", "retention_days", Kind::Integer},
    {"backup", "encrypt_backups", Kind::Boolean},
    {"backup", "auto_backup_enabled", Kind::Boolean},
    {"backup", "backup_directory", Kind::String},
};

bool has_kind(const SecurityConfig::Json &value, Kind kind)
{
    switch (kind) {
    case Kind::Boolean:
        return value.is_boolean();
    // The isfinite test is needed because trunc of infinity equals infinity and would pass as
    // whole.
    case Kind::Integer:
        // 15.0 is an integer written with a decimal point; 15.5 and "15" are not.
        return value.is_number_integer()
            || (value.is_number_float() && std::isfinite(value.get<double>())
                && value.get<double>() == std::trunc(value.get<double>()));
    case Kind::String:
        return value.is_string();
    }
    return false;
}

// Completes the phrase "must be ..." in the messages of type_errors.
QString kind_text(Kind kind)
{
    switch (kind) {
    case Kind::Boolean:
        return QStringLiteral("true or false (without quotes)");
    case Kind::Integer:
        return QStringLiteral("a whole number (without quotes)");
    case Kind::String:
        return QStringLiteral("a text in double quotes");
    }
    return {};
}

// The value in JSON notation, so a text keeps its quotes: "15" and 15 look different in the
// message.
QString shown(const SecurityConfig::Json &value)
{
    return QString::fromStdString(value.dump());
}

// One line per known setting whose value has the wrong type (empty when all are fine).
QStringList type_errors(const SecurityConfig::Json &config)
{
    if (!config.is_object())
        return {QStringLiteral("the file must hold one JSON object, not %1").arg(shown(config))};
    QStringList errors;
    const auto version = config.find("version");
    if (version != config.end() && !version->is_string())
        errors << QStringLiteral("version must be a text in double quotes, not %1")
                      .arg(shown(*version));
    // A section of the wrong type is reported here once; the loop over EXPECTED then skips it, so
    // its keys add no lines of their own.
    for (const char *section : {"security", "data_retention", "privacy", "audit", "backup"}) {
        const auto it = config.find(section);
        if (it != config.end() && !it->is_object())
            errors << QStringLiteral("%1 must be a section in braces, not %2")
                          .arg(QLatin1String(section), shown(*it));
    }
    for (const Expected &e : EXPECTED) {
        const auto section = config.find(e.section);
        // A missing section or key is no error, since get answers with the caller's fallback.
        if (section == config.end() || !section->is_object())
            continue;
        const auto value = section->find(e.key);
        if (value != section->end() && !has_kind(*value, e.kind))
            errors << QStringLiteral("%1/%2 must be %3, not %4")
                          .arg(QLatin1String(e.section), QLatin1String(e.key), kind_text(e.kind),
                               shown(*value));
    }
    return errors;
}

} // namespace

// Only a JSON true counts; a missing section, a missing key or the text "true" gives false. The
// tests before each step let it take a tree that type_errors has not checked, such as one from
// read_only.
bool SecurityConfig::encrypt_patient_data(const Json &config)
{
    if (!config.is_object())
        return false;
    const auto security = config.find("security");
    if (security == config.end() || !security->is_object())
        return false;
    const auto value = security->find("encrypt_patient_data");
    return value != security->end() && value->is_boolean() && value->get<bool>();
}

// Reads the file without creating it, checking its types or printing anything. A missing,
// unopenable or malformed file gives nullopt, where load_config would give the defaults.
std::optional<SecurityConfig::Json> SecurityConfig::read_only(const QString &config_path)
{
    try {
        QFile f(config_path);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return parse_json_bytes(f.readAll());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

SecurityConfig::SecurityConfig(const QString &config_path)
    : config_path_(config_path)
{
    config_ = load_config();
    // A value of the wrong type could silently switch a protection off (the text "true" is
    // not true): the start is refused and the file left exactly as the user wrote it.
    const QStringList errors = type_errors(config_);
    // The message can say that nothing was changed because load_config only reads a file that
    // exists; it writes one only when there is none.
    if (!errors.isEmpty())
        throw Error(
            QStringLiteral("The security settings cannot be used:\n%1\n\n- %2\n\nCorrect these "
                           "values (or delete the file to restore the defaults) and start "
                           "Tavimora again. Nothing has been changed.")
                .arg(config_path_, errors.join(QStringLiteral("\n- "))));
    set_console_paths_hidden(encrypt_patient_data());
}

SecurityConfig::Json SecurityConfig::load_config()
{
    if (QFileInfo::exists(config_path_)) {
        try {
            QFile f(config_path_);
            // Thrown to reach the catch below, so a failed open and a failed parse end the same
            // way.
            if (!f.open(QIODevice::ReadOnly))
                throw Error(f.errorString());
            // Returned as parsed: keys the file lacks are not filled in from the defaults.
            return parse_json_bytes(f.readAll());
        } catch (const std::exception &e) {
            print_line(QStringLiteral("Error loading config: %1").arg(error_text(e)));
            // The defaults apply in memory only; the file on disk is not rewritten here.
            return default_config();
        }
    }
    // First start: the defaults are written out so that the user has a file to edit. A failed
    // write is only printed, and the run goes on with the same values.
    const Json defaults = default_config();
    try {
        atomic_write_bytes(config_path_, to_json_bytes(defaults));
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Error saving config: %1").arg(error_text(e)));
    }
    return defaults;
}

// Follows `keys` down from the root and returns a copy of what it finds. With the defaults, audit
// then retention_days gives 2555; one more key after that gives `fallback`, as 2555 is not an
// object. An empty list gives the whole tree, and a stored null is returned as null, not as
// `fallback`.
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

// The caller must pass the type listed in EXPECTED for a known setting, because a saved value of
// another type makes the next construction throw.
void SecurityConfig::set(const QStringList &keys, const Json &value)
{
    // Without a key there is nothing to assign to, and keys.last() below needs at least one.
    if (keys.isEmpty())
        return;
    if (!config_.is_object())
        config_ = Json::object();
    Json *node = &config_;
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        // A reference into config_, so changes land in the tree itself; operator[] inserts a null
        // for a missing key. With three keys the loop takes the first two steps and the last key
        // is assigned after it.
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
    // A null or empty tree means "save what is held now"; any other replaces the held one first.
    if (!config.is_null() && !config.empty())
        config_ = config;
    // Done before the write, so the console follows the new setting even when saving fails.
    set_console_paths_hidden(encrypt_patient_data());
    try {
        atomic_write_bytes(config_path_, to_json_bytes(config_));
    } catch (const std::exception &e) {
        // The failure is printed, not thrown: the change stays in memory for this run and the
        // caller is not told.
        print_line(QStringLiteral("Error saving config: %1").arg(error_text(e)));
    }
}

int SecurityConfig::session_timeout_minutes() const
{
    const Json v = get({QStringLiteral("security"), QStringLiteral("session_timeout_minutes")});
    // A value that is not a number, such as null, gives the default.
    if (!v.is_number())
        return DEFAULT_SESSION_TIMEOUT_MINUTES;
    const double minutes = v.get<double>();
    // Clamped while still a double, because converting one beyond the range of int is undefined.
    // So 0 becomes 1, 15.0 becomes 15 and 100000 becomes 35000.
    return static_cast<int>(std::clamp(minutes, 1.0, 35000.0));
}

} // namespace tvm
