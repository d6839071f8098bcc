/*
 * Keeps an ordered list of skill names with counts and converts it, and the catalog of names, to
 * and from JSON. parse_catalog yields the names, from_document seeds the entries with them and
 * lays the stored counts on top, and to_document writes the result back. Lookups go through exact,
 * case-sensitive name comparison; only find_listed folds case. Counts stay within 0 ... INT_MAX
 * because loading goes through count_from_json and the editing methods through set_count.
 */
#include "core/drawing/skill_counts.h"

#include <QRegularExpression>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tvm::skills {

namespace {

// Elements that are not strings become their JSON text, so the number 4 gives the name "4"; null
// gives an empty name, which parse_catalog drops.
QString element_text(const Json &element)
{
    if (element.is_string())
        return QString::fromStdString(element.get<std::string>());
    if (element.is_null())
        return {};
    return QString::fromStdString(element.dump());
}

// The limits are tested before the cast because converting an out-of-range floating value to int
// is undefined. NaN would pass both tests, so callers must filter it out first.
int clamp_count(long double value)
{
    if (value <= 0)
        return 0;
    if (value >= static_cast<long double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

} // namespace

QStringList default_catalog()
{
    QStringList names;
    for (const char *name : DEFAULT_VITREORETINAL_SKILLS)
        names << QString::fromLatin1(name);
    return names;
}

// Repeats are found after trimming and with case respected: ["FAX", " FAX ", "", "fax"] gives FAX
// and fax. The false passed to parse turns off exceptions for malformed text.
QStringList parse_catalog(const QString &setting_text)
{
    if (setting_text.isEmpty())
        return default_catalog();
    const Json parsed = Json::parse(setting_text.toStdString(), nullptr, false);
    if (!parsed.is_array())
        return default_catalog(); // also text that is not JSON (parsed as "discarded")
    QStringList names;
    for (const Json &element : parsed) {
        const QString name = element_text(element).trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names.isEmpty() ? default_catalog() : names;
}

// Each name is dumped as its own JSON string to get quotes and escapes right; the joining is done
// by hand because a compact dump puts no space after commas. An empty catalog gives "[]", which
// parse_catalog reads back as the default catalog.
QString catalog_setting_text(const QStringList &catalog)
{
    QStringList parts;
    for (const QString &name : catalog)
        parts << QString::fromStdString(
            Json(name.toStdString()).dump(-1, ' ', true, Json::error_handler_t::replace));
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

int count_from_json(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // Must precede the signed test, since is_number_integer is also true for unsigned values and a
    // number above the int64 range would turn negative.
    if (value.is_number_unsigned())
        return clamp_count(static_cast<long double>(value.get<std::uint64_t>()));
    if (value.is_number_integer())
        return clamp_count(static_cast<long double>(value.get<std::int64_t>()));
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? clamp_count(std::trunc(number)) : 0;
    }
    if (value.is_string()) {
        // The whole text must be digits with an optional sign, so " 12 " gives 12 but "2.9" gives
        // 0, although the JSON number 2.9 gives 2.
        static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (!whole.match(text).hasMatch())
            return 0;
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        if (!ok) // more digits than fit: only the sign matters
            return text.startsWith(QLatin1Char('-')) ? 0 : INT_MAX;
        return clamp_count(static_cast<long double>(number));
    }
    return 0;
}

QString clean_skill_name(const QString &typed)
{
    return typed.simplified();
}

// Runs ICU twice: first without a buffer to learn the length, then to fill a string of that size.
// Folding can lengthen text, as ß becomes ss. Qt's own folding is the fallback if ICU reports an
// error.
QString case_fold(const QString &text)
{
    if (text.isEmpty())
        return text;
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = u_strFoldCase(nullptr, 0, source, static_cast<int32_t>(text.size()),
                                         U_FOLD_CASE_DEFAULT, &status);
    // The overflow status is the expected outcome of the measuring call, so it does not count as a
    // failure.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return text.toCaseFolded();
    QString folded(needed, Qt::Uninitialized);
    // ICU functions return at once when handed a failed status, so the overflow from the first
    // call has to be cleared.
    status = U_ZERO_ERROR;
    u_strFoldCase(reinterpret_cast<UChar *>(folded.data()), needed, source,
                  static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    return U_FAILURE(status) ? text.toCaseFolded() : folded;
}

// With catalog FAX, Akreos and counts {"Akreos": 2, "Other": 1} the entries are FAX 0, Akreos 2,
// Other 1. Keys are trimmed before the lookup, so two keys differing only in outer spaces share an
// entry and the later one wins.
SkillCounts SkillCounts::from_document(const QStringList &catalog, const Json &document)
{
    SkillCounts counts;
    for (const QString &name : catalog)
        counts.entries_.emplace_back(name, 0);
    if (!document.is_object())
        return counts;
    const auto stored = document.find("counts");
    if (stored == document.end() || !stored->is_object())
        return counts;
    for (const auto &[key, value] : stored->items()) {
        const QString name = QString::fromStdString(key).trimmed();
        if (name.isEmpty())
            continue;
        const int count = count_from_json(value);
        if (Entry *entry = counts.find(name))
            entry->second = count;
        else
            counts.entries_.emplace_back(name, count);
    }
    return counts;
}

Json SkillCounts::to_document() const
{
    Json document = Json::object();
    document["version"] = DOCUMENT_VERSION;
    Json counts = Json::object();
    for (const auto &[name, count] : entries_)
        counts[name.toStdString()] = count;
    document["counts"] = std::move(counts);
    return document;
}

// The pointer refers into entries_, so it must not be kept across add or remove, which can move
// the elements.
SkillCounts::Entry *SkillCounts::find(const QString &name)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry &entry) { return entry.first == name; });
    return it == entries_.end() ? nullptr : &*it;
}

const SkillCounts::Entry *SkillCounts::find(const QString &name) const
{
    return const_cast<SkillCounts *>(this)->find(name);
}

bool SkillCounts::contains(const QString &name) const
{
    return find(name) != nullptr;
}

int SkillCounts::count(const QString &name) const
{
    const Entry *entry = find(name);
    return entry ? entry->second : 0;
}

// An unlisted name is not added; it returns false just like an unchanged count.
bool SkillCounts::set_count(const QString &name, int count)
{
    Entry *entry = find(name);
    const int value = std::max(0, count);
    if (!entry || entry->second == value)
        return false;
    entry->second = value;
    return true;
}

// The INT_MAX test comes first because adding 1 there would overflow.
bool SkillCounts::increment(const QString &name)
{
    const int current = count(name);
    return current < INT_MAX && set_count(name, current + 1);
}

// At 0 this asks for -1, which set_count raises to 0 and reports as no change.
bool SkillCounts::decrement(const QString &name)
{
    return set_count(name, count(name) - 1);
}

// Checking a skill at 3 leaves it at 3. Unchecking drops it to 0, so checking it again gives 1,
// not 3.
bool SkillCounts::set_performed(const QString &name, bool performed)
{
    return set_count(name, performed ? std::max(1, count(name)) : 0);
}

// Returns the listed spelling, so "fax" finds "FAX"; the first match in list order wins.
std::optional<QString> SkillCounts::find_listed(const QString &name) const
{
    const QString folded = case_fold(name);
    for (const auto &entry : entries_) {
        if (case_fold(entry.first) == folded)
            return entry.first;
    }
    return std::nullopt;
}

// Only the exact name is refused: "fax" can be added beside "FAX" unless the caller asks
// find_listed first.
bool SkillCounts::add(const QString &name)
{
    if (name.isEmpty() || contains(name))
        return false;
    entries_.emplace_back(name, 0);
    return true;
}

// Affects this list alone; from_document brings the skill back at 0 if the catalog still names it.
bool SkillCounts::remove(const QString &name)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry &entry) { return entry.first == name; });
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

bool SkillCounts::reset()
{
    if (all_zero())
        return false;
    for (auto &entry : entries_)
        entry.second = 0;
    return true;
}

// Also true for an empty list, so reset then reports no change.
bool SkillCounts::all_zero() const
{
    return std::all_of(entries_.begin(), entries_.end(),
                       [](const Entry &entry) { return entry.second == 0; });
}

// Summed in 64 bits because a few counts near INT_MAX would overflow an int.
qint64 SkillCounts::total() const
{
    qint64 sum = 0;
    for (const auto &entry : entries_)
        sum += entry.second;
    return sum;
}

} // namespace tvm::skills
