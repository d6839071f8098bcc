/*
 * Holds the presets as one ordered JSON document and converts single entries to and from
 * ProcedurePreset on demand. Parsing checks the types of the known keys before a PresetsFile
 * exists, so the readers test only whether a key is present and then convert its value unchecked.
 * Edits change the document in memory until save writes it as a whole. The free functions at the
 * end compose the final modifier, handle the tags of optional steps and sort names.
 */
#include "presets_file.h"

#include "base/app_paths.h"
#include "base/atomic_write.h"
#include "base/error.h"
#include "base/json_writer.h"

#include <QFile>

#include <algorithm>

namespace tvm {

using nlohmann::ordered_json;

// Built during static initialization, so static initializers in other source files cannot rely on
// it being filled.
const QStringList DEFAULT_PRESET_STEPS = {
    QStringLiteral("Main wound"), QStringLiteral("Rhexis"), QStringLiteral("Hydro"),
    QStringLiteral("Cracks"),     QStringLiteral("Phaco"),  QStringLiteral("Cortex"),
    QStringLiteral("IOL"),        QStringLiteral("Visco"),  QStringLiteral("Hydrate/Check wounds"),
};

namespace {

// These spellings are the file format. After a rename, existing files would load with the old key
// ignored and its default used instead.
const char *const KEY_BASE_STEPS = "base_steps";
const char *const KEY_MODIFIER = "modifier";
const char *const KEY_OPTIONAL = "optional_modifiers";
const char *const KEY_LABEL = "label";
const char *const KEY_SUFFIX = "suffix";
const char *const KEY_INSERT = "insert_steps";

QString qstr(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string stdstr(const QString &s)
{
    return s.toStdString();
}

// `where` grows into a path as the checks descend, giving messages such as "preset 'A'.modifier:
// expected text".
[[noreturn]] void fail(const QString &where, const char *what)
{
    throw Error(QStringLiteral("%1: %2").arg(where, QLatin1String(what)));
}

void check_string_list(const ordered_json &value, const QString &where)
{
    if (!value.is_array())
        fail(where, "expected a list of step names");
    // An empty list passes, since it has no item to reject.
    for (const auto &item : value)
        if (!item.is_string())
            fail(where, "expected a list of step names");
}

void check_optional(const ordered_json &value, const QString &where)
{
    if (!value.is_object())
        fail(where, "expected an object");
    // Both keys may be missing, but a key that is present with null is rejected, because null is
    // not a string.
    for (const char *key : {KEY_LABEL, KEY_SUFFIX})
        if (value.contains(key) && !value[key].is_string())
            fail(where + QStringLiteral(".") + QLatin1String(key), "expected text");
    if (value.contains(KEY_INSERT))
        check_string_list(value[KEY_INSERT],
                          where + QStringLiteral(".") + QLatin1String(KEY_INSERT));
}

// A preset whose known keys have the wrong type would break every reader later on; such a
// file is treated as unreadable as a whole.
void check_preset(const std::string &name, const ordered_json &value)
{
    const QString where = QStringLiteral("preset '%1'").arg(qstr(name));
    if (!value.is_object())
        fail(where, "expected an object");
    if (value.contains(KEY_BASE_STEPS))
        check_string_list(value[KEY_BASE_STEPS], where + QStringLiteral(".base_steps"));
    if (value.contains(KEY_MODIFIER) && !value[KEY_MODIFIER].is_string())
        fail(where + QStringLiteral(".modifier"), "expected text");
    if (value.contains(KEY_OPTIONAL)) {
        const ordered_json &list = value[KEY_OPTIONAL];
        if (!list.is_array())
            fail(where + QStringLiteral(".optional_modifiers"), "expected a list");
        // The path carries no index, so an error names the preset and the key but not which list
        // item is wrong.
        for (const auto &item : list)
            check_optional(item, where + QStringLiteral(".optional_modifiers"));
    }
}

QStringList to_string_list(const ordered_json &value)
{
    QStringList out;
    for (const auto &item : value)
        out << qstr(item.get<std::string>());
    return out;
}

ordered_json to_json_list(const QStringList &list)
{
    // Starting from an explicit array makes an empty list come out as []. A default value would
    // stay null, which check_string_list rejects on the next load.
    ordered_json out = ordered_json::array();
    for (const QString &s : list)
        out.push_back(stdstr(s));
    return out;
}

// A missing key and a stored "" give the same result. The conversion throws for a value that is
// not a string, so the object must have passed the checks.
QString text_or_empty(const ordered_json &object, const char *key)
{
    return object.contains(key) ? qstr(object[key].get<std::string>()) : QString();
}

} // namespace

QString PresetsFile::default_path()
{
    return app_paths::data_path(QLatin1String(PRESETS_FILE_NAME));
}

PresetsFile PresetsFile::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own and may return only part of the data, so the error
    // state is tested before parsing.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    return parse(bytes);
}

PresetsFile PresetsFile::parse(const QByteArray &bytes)
{
    ordered_json root = parse_json_bytes(bytes);
    // An empty object is valid and simply holds no presets; a list or a bare value at the top is
    // refused.
    if (!root.is_object())
        throw Error(QStringLiteral("the presets file does not hold a JSON object"));
    for (const auto &[name, value] : root.items())
        check_preset(name, value);
    return PresetsFile(std::move(root));
}

QStringList PresetsFile::names() const
{
    QStringList out;
    for (const auto &item : root_.items())
        out << qstr(item.key());
    return out;
}

QStringList PresetsFile::sorted_names() const
{
    return sorted_by_code_point(names());
}

bool PresetsFile::contains(const QString &name) const
{
    return root_.contains(stdstr(name));
}

// The reference points into root_. ordered_json keeps its members in a vector, so adding or
// removing a preset can invalidate it; use it before any edit.
const ordered_json &PresetsFile::entry(const QString &name) const
{
    const auto it = root_.find(stdstr(name));
    if (it == root_.end())
        throw Error(QStringLiteral("No preset named '%1'").arg(name));
    return *it;
}

ProcedurePreset PresetsFile::preset(const QString &name, const QStringList &fallback_steps) const
{
    const ordered_json &value = entry(name);
    ProcedurePreset out;
    // The fallback replaces only a missing key. A stored empty list stays empty.
    out.base_steps
        = value.contains(KEY_BASE_STEPS) ? to_string_list(value[KEY_BASE_STEPS]) : fallback_steps;
    out.modifier = text_or_empty(value, KEY_MODIFIER);
    if (value.contains(KEY_OPTIONAL)) {
        for (const auto &item : value[KEY_OPTIONAL]) {
            OptionalModifier mod;
            mod.label = text_or_empty(item, KEY_LABEL);
            mod.suffix = text_or_empty(item, KEY_SUFFIX);
            if (item.contains(KEY_INSERT))
                mod.insert_steps = to_string_list(item[KEY_INSERT]);
            out.optional_modifiers << mod;
        }
    }
    return out;
}

QString PresetsFile::modifier_code(const QString &name) const
{
    const ordered_json &value = entry(name);
    // Unlike preset(), which gives "" for a missing key, this falls back to the name. A stored ""
    // is returned as it is, so callers must be ready for an empty code.
    return value.contains(KEY_MODIFIER) ? qstr(value[KEY_MODIFIER].get<std::string>()) : name;
}

// The entry is built from nothing, so unknown keys of a preset replaced here are lost, while other
// presets keep theirs.
void PresetsFile::set_preset(const QString &name, const ProcedurePreset &preset)
{
    ordered_json optional = ordered_json::array();
    for (const OptionalModifier &mod : preset.optional_modifiers) {
        ordered_json item = ordered_json::object();
        item[KEY_LABEL] = stdstr(mod.label);
        item[KEY_SUFFIX] = stdstr(mod.suffix);
        item[KEY_INSERT] = to_json_list(mod.insert_steps);
        optional.push_back(std::move(item));
    }
    ordered_json value = ordered_json::object();
    value[KEY_BASE_STEPS] = to_json_list(preset.base_steps);
    value[KEY_MODIFIER] = stdstr(preset.modifier);
    value[KEY_OPTIONAL] = std::move(optional);
    // operator[] replaces an existing key where it stands and appends a new one.
    root_[stdstr(name)] = std::move(value);
}

void PresetsFile::remove(const QString &name)
{
    // Erasing a name that is not present does nothing.
    root_.erase(stdstr(name));
}

QByteArray PresetsFile::to_bytes() const
{
    return to_json_bytes(root_, JsonLineEnds::Platform);
}

void PresetsFile::save(const QString &path) const
{
    // The bytes are complete before the write begins, so a failure to serialize leaves the
    // existing file untouched.
    atomic_write_bytes(path, to_bytes());
}

// With base " P1 ", suffixes "-A" and "-B" and ticks false, true, the result is "P1-B". Only the
// base is trimmed; spaces inside a suffix are kept.
QString final_modifier(const QString &base_code, const QList<OptionalModifier> &optional_modifiers,
                       const QList<bool> &ticked)
{
    QString out = base_code.trimmed();
    // The bound on `ticked` lets a shorter list through without reading past its end, and surplus
    // ticks are ignored.
    for (qsizetype i = 0; i < optional_modifiers.size(); ++i)
        if (i < ticked.size() && ticked[i])
            out += optional_modifiers[i].suffix;
    return out;
}

QString tag_optional(const QString &step)
{
    return step + QLatin1String(OPTIONAL_TAG);
}

bool is_optional_entry(const QString &entry)
{
    return entry.contains(QLatin1String("[Optional]"));
}

// Removes every occurrence, not just one at the end: "Hydro [Optional]" becomes "Hydro", and an
// entry without the tag comes back unchanged.
QString strip_optional_tag(const QString &entry)
{
    QString out = entry;
    out.remove(QLatin1String(OPTIONAL_TAG));
    return out;
}

QStringList strip_optional_tags(const QStringList &entries)
{
    QStringList out;
    for (const QString &e : entries)
        out << strip_optional_tag(e);
    return out;
}

QStringList untagged_entries(const QStringList &entries)
{
    QStringList out;
    for (const QString &e : entries)
        if (!is_optional_entry(e))
            out << e;
    return out;
}

// Works on its own copy, so the caller's list keeps its order. Case matters and no locale rules
// apply: "Zeta" sorts before "alpha" because capitals have lower code points.
QStringList sorted_by_code_point(QStringList names)
{
    // QString's operator< compares UTF-16 units, which orders characters beyond the BMP
    // before U+E000..U+FFFF; comparing UCS-4 gives code point order.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.toStdU32String() < b.toStdU32String();
    });
    return names;
}

} // namespace tvm
