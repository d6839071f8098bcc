#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace tvm {

// File name of the presets file in the data directory.
inline constexpr const char *PRESETS_FILE_NAME = "procedure_presets.json";

// The steps of a new preset: the cataract template.
extern const QStringList DEFAULT_PRESET_STEPS;

// Shown after an optional step in the presets dialog; never stored.
inline constexpr const char *OPTIONAL_TAG = " [Optional]";

// A ticked addition to a preset: its suffix is appended to the base code and its steps to
// the end of the step list.
struct OptionalModifier
{
    QString label;
    QString suffix;
    QStringList insert_steps;

    bool operator==(const OptionalModifier &) const = default;
};

// One named procedure configuration as the presets file stores it.
struct ProcedurePreset
{
    QStringList base_steps;
    QString modifier;
    QList<OptionalModifier> optional_modifiers;

    bool operator==(const ProcedurePreset &) const = default;
};

// The presets file "procedure_presets.json": a JSON object of preset name -> preset, kept in
// the order of the file. Presets that are not saved through set_preset are written back
// exactly as they were read (unknown keys included). Plain data, no Qt widgets; whoever
// reads the file owns the object for as long as it edits it.
class PresetsFile final
{
public:
    PresetsFile() = default;

    // data_path of "procedure_presets.json" (the shipped default is copied there on first use).
    static QString default_path();

    // Reads and checks the file. Throws tvm::Error when it cannot be read, is not JSON, is not
    // an object of objects, or a known key has the wrong type.
    static PresetsFile load(const QString &path);
    static PresetsFile parse(const QByteArray &bytes);

    // Names in the order of the file.
    QStringList names() const;
    // Names sorted by code point.
    QStringList sorted_names() const;
    bool contains(const QString &name) const;
    bool empty() const { return root_.empty(); }

    // The preset with defaults for missing keys: `fallback_steps` for "base_steps", "" for
    // "modifier", none for "optional_modifiers". The name must exist.
    ProcedurePreset preset(const QString &name, const QStringList &fallback_steps) const;
    // The preset's "modifier", or the name itself when that key is missing. The name must exist.
    QString modifier_code(const QString &name) const;

    // Stores the preset with its keys in the file's order ("base_steps", "modifier",
    // "optional_modifiers"); an existing preset keeps its place, a new one goes to the end.
    void set_preset(const QString &name, const ProcedurePreset &preset);
    void remove(const QString &name);

    // The whole file: two-space indent, \u escapes, platform line separators.
    QByteArray to_bytes() const;
    // Replaces the file at `path` in one step. Throws tvm::Error.
    void save(const QString &path) const;

private:
    explicit PresetsFile(nlohmann::ordered_json root)
        : root_(std::move(root))
    { }
    const nlohmann::ordered_json &entry(const QString &name) const;

    nlohmann::ordered_json root_ = nlohmann::ordered_json::object();
};

// Base code trimmed, then the suffixes of the ticked optional modifiers in their order.
// `ticked` runs parallel to `optional_modifiers`; missing entries count as unticked.
QString final_modifier(const QString &base_code, const QList<OptionalModifier> &optional_modifiers,
                       const QList<bool> &ticked);

// Tagged steps of the presets dialog.
QString tag_optional(const QString &step);
bool is_optional_entry(const QString &entry);
QString strip_optional_tag(const QString &entry);
// Every entry with its tags removed, in order.
QStringList strip_optional_tags(const QStringList &entries);
// Only the entries that are not optional, in order.
QStringList untagged_entries(const QStringList &entries);

// `names` sorted by Unicode code point.
QStringList sorted_by_code_point(QStringList names);

} // namespace tvm
