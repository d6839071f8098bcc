#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// The vitreoretinal skills of a case: the shared catalog of skill names (kept in the settings
// store) and the per-case counts stored in the case file.
namespace tvm::skills {

using Json = nlohmann::ordered_json;

inline constexpr int DOCUMENT_VERSION = 1;

inline constexpr std::array<const char *, 26> DEFAULT_VITREORETINAL_SKILLS = {
    "Trocars",
    "Suture Sclerotomies",
    "Core Vitrectomy",
    "Shave Vitrectomy",
    "Diathermy",
    "Retinotomy",
    "FAX",
    "Endolaser",
    "Lensectomy",
    "Aspirate Lens Fragments",
    "Peritomy",
    "4mm Scleral Tunnel",
    "Akreos",
    "Scleral Buckle",
    "External Drainage",
    "Vitreous Biopsy",
    "IOL Explant",
    "Triamcinolone",
    "Induce PVD",
    "Brilliant Blue",
    "Silicone Oil",
    "Silicone Oil Removal",
    "ILM peel",
    "ERM peel",
    "Fragmatome",
    "Yamane",
};

QStringList default_catalog();

// The catalog from the setting's text: a JSON array of names, each trimmed, empty ones and
// repeats dropped. Missing or empty text, text that is not a JSON array, or an array with no
// name left gives the default catalog.
QStringList parse_catalog(const QString &setting_text);
// The setting's text: a one-line JSON array with ", " between names and non-ASCII characters
// escaped.
QString catalog_setting_text(const QStringList &catalog);

// A count as a loaded document may hold it: whole numbers, fractions cut towards zero and
// text holding a whole number are taken, negatives become 0, anything else is 0.
int count_from_json(const Json &value);

// Runs of white space made one space, ends trimmed: how a typed skill name is taken.
QString clean_skill_name(const QString &typed);
// Full Unicode case folding, so that names differing only in case (ß and SS included) match.
QString case_fold(const QString &text);

// Skill name -> count, in order: the catalog's skills, then any that only the loaded case
// names.
class SkillCounts final
{
public:
    using Entry = std::pair<QString, int>;

    SkillCounts() = default;
    // Every catalog skill at 0, then the document's counts (null or a non-object: none).
    static SkillCounts from_document(const QStringList &catalog, const Json &document);
    // {"version": 1, "counts": {name: count, ...}}, zeros included.
    Json to_document() const;

    const std::vector<Entry> &entries() const { return entries_; }
    bool contains(const QString &name) const;
    int count(const QString &name) const; // 0 for a name not listed
    // Sets a listed skill's count (never below 0); false when nothing changed.
    bool set_count(const QString &name, int count);
    bool increment(const QString &name);
    bool decrement(const QString &name);
    // "Performed" checked: at least 1; unchecked: 0.
    bool set_performed(const QString &name, bool performed);

    // The listed skill whose name matches `name` after case folding, if any.
    std::optional<QString> find_listed(const QString &name) const;
    // Appends a skill at 0; false if exactly that name is already listed.
    bool add(const QString &name);
    bool remove(const QString &name);
    // Every count back to 0, skills kept; false when all were 0 already.
    bool reset();
    bool all_zero() const;
    qint64 total() const;

private:
    Entry *find(const QString &name);
    const Entry *find(const QString &name) const;

    std::vector<Entry> entries_;
};

} // namespace tvm::skills
