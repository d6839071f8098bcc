// The skills catalog setting and the per-case skill counts.
#include "core/drawing/skill_counts.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tvm::skills;

namespace {

// Keeps the order of entries(), so comparing the result with a list checks membership and order
// together; counts are checked separately.
QStringList names_of(const SkillCounts &counts)
{
    QStringList names;
    for (const auto &entry : counts.entries())
        names << entry.first;
    return names;
}

} // namespace

TEST(SkillCatalog, DefaultListHas26SkillsFromTrocarsToYamane)
{
    const QStringList defaults = default_catalog();
    ASSERT_EQ(defaults.size(), 26);
    EXPECT_EQ(defaults.front(), QLatin1String("Trocars"));
    EXPECT_EQ(defaults[11], QLatin1String("4mm Scleral Tunnel"));
    EXPECT_EQ(defaults.back(), QLatin1String("Yamane"));
    QStringList unique = defaults;
    // removeDuplicates() edits the list in place and returns how many entries it dropped, so 0 on
    // this copy means that all 26 names differ.
    EXPECT_EQ(unique.removeDuplicates(), 0);
}

TEST(SkillCatalog, ParsingTheSetting)
{
    struct Case
    {
        const char *setting;
        QStringList expected; // empty: the default catalog
    };
    // The first seven rows fall back to the default catalog: no text, an empty array, text that is
    // not JSON, JSON that is not an array, a cut-off array, and an array with no usable name. In
    // the others names are trimmed before duplicates are dropped, the first one keeping its place;
    // the comparison is case-sensitive, so "Endolaser" and "endolaser" both stay. Numbers and
    // booleans become their text.
    const Case cases[] = {
        {"", {}},
        {"[]", {}},
        {"Trocars, FAX", {}},
        {R"({"Trocars": 1})", {}},
        {"\"Trocars\"", {}},
        {"[\"Trocars\"", {}},
        {R"(["", "  ", null])", {}},
        {R"(["Trocars", " Trocars ", "FAX", "Trocars"])", {"Trocars", "FAX"}},
        {R"([" Endolaser ", "endolaser"])", {"Endolaser", "endolaser"}},
        {R"([12, "Caf\u00e9", true])", {"12", "Café", "true"}},
    };
    for (const Case &c : cases) {
        const QStringList expected = c.expected.isEmpty() ? default_catalog() : c.expected;
        EXPECT_EQ(parse_catalog(QString::fromUtf8(c.setting)), expected) << c.setting;
    }
}

TEST(SkillCatalog, SettingTextIsOneLineWithNonAsciiEscaped)
{
    EXPECT_EQ(catalog_setting_text({QStringLiteral("Trocars"), QStringLiteral("FAX")}),
              QLatin1String(R"(["Trocars", "FAX"])"));
    // The emoji lies outside the 16-bit range, so JSON has to escape it as a surrogate pair; the
    // quotes inside the name get a backslash.
    EXPECT_EQ(catalog_setting_text({QStringLiteral("Café \"peel\""), QStringLiteral("😀")}),
              QLatin1String(R"(["Caf\u00e9 \"peel\"", "\ud83d\ude00"])"));
    EXPECT_EQ(catalog_setting_text({}), QLatin1String("[]"));
    const QStringList odd = {QStringLiteral("Ærø"), QStringLiteral("a\\b"), QStringLiteral("x")};
    EXPECT_EQ(parse_catalog(catalog_setting_text(odd)), odd);
}

TEST(SkillCounts, CountValuesAsLoaded)
{
    struct Case
    {
        const char *json;
        int count;
    };
    // Numbers lose their fraction (3.9 gives 3) and negatives become 0. Strings must hold a whole
    // integer, so "3.5" gives 0 although the number 3.9 is accepted. Values too large for an int
    // stop at INT_MAX; the last row is the largest unsigned 64-bit value, which would turn into -1
    // if it were merely cast to a signed type.
    const Case cases[] = {
        {"3", 3},
        {"0", 0},
        {"-2", 0},
        {"3.9", 3},
        {"-0.5", 0},
        {"\"3\"", 3},
        {"\" 7 \"", 7},
        {"\"+4\"", 4},
        {"\"-4\"", 0},
        {"\"3.5\"", 0},
        {"\"x\"", 0},
        {"\"\"", 0},
        {"null", 0},
        {"true", 1},
        {"[2]", 0},
        {"{}", 0},
        {"1e20", INT_MAX},
        {"\"99999999999999999999999\"", INT_MAX},
        {"18446744073709551615", INT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(count_from_json(Json::parse(c.json)), c.count) << c.json;
}

TEST(SkillCounts, LoadingKeepsTheCatalogOrderAndAddsCaseOnlySkillsAfterIt)
{
    const QStringList catalog = default_catalog();
    // Covers a case-only skill, a negative count, a count that is no number, a padded name and two
    // blank names. The blank names are dropped with their counts, so the total is 3 + 2 = 5 and
    // not 11.
    const Json document = Json::parse(R"({"version": 1, "counts": {
        "Pneumatic retinopexy": "3", "FAX": -2, "Yamane": "many", "  Trocars  ": 2.7, "": 5,
        "   ": 1}})");
    const SkillCounts counts = SkillCounts::from_document(catalog, document);
    QStringList expected = catalog;
    expected << QStringLiteral("Pneumatic retinopexy");
    EXPECT_EQ(names_of(counts), expected);
    EXPECT_EQ(counts.count(QStringLiteral("Pneumatic retinopexy")), 3);
    EXPECT_EQ(counts.count(QStringLiteral("FAX")), 0);
    EXPECT_EQ(counts.count(QStringLiteral("Yamane")), 0);
    EXPECT_EQ(counts.count(QStringLiteral("Trocars")), 2);
    EXPECT_EQ(counts.total(), 5);

    // A missing or wrongly typed "counts", or a document that is no object, still gives the full
    // catalog at zero.
    for (const char *absent : {"null", "{}", R"({"counts": [1, 2]})", R"({"counts": "x"})", "7"}) {
        const SkillCounts zero = SkillCounts::from_document(catalog, Json::parse(absent));
        EXPECT_EQ(names_of(zero), catalog) << absent;
        EXPECT_TRUE(zero.all_zero()) << absent;
    }
}

TEST(SkillCounts, DocumentHoldsEverySkillInOrderZerosIncluded)
{
    SkillCounts counts
        = SkillCounts::from_document({QStringLiteral("Trocars"), QStringLiteral("Café")},
                                     Json::parse(R"({"counts": {"Zeta": 2}})"));
    counts.increment(QStringLiteral("Café"));
    // The exact text also fixes the key order: sorting the keys would put "counts" before
    // "version" and "Café" before "Trocars".
    EXPECT_EQ(counts.to_document().dump(),
              R"({"version":1,"counts":{"Trocars":0,"Café":1,"Zeta":2}})");
    // What was written reads back the same.
    const SkillCounts again
        = SkillCounts::from_document({QStringLiteral("Trocars")}, counts.to_document());
    // Café is not in the shorter catalog, so it returns as a case-only skill; the entries match
    // only because such skills keep the document's order.
    EXPECT_EQ(again.entries(), counts.entries());
}

TEST(SkillCounts, PerformedAndStepEditing)
{
    SkillCounts counts = SkillCounts::from_document({QStringLiteral("A"), QStringLiteral("B")},
                                                    Json::parse(R"({"counts": {"B": 4}})"));
    // The edit methods return whether a count changed, so a refused or pointless edit gives false.
    EXPECT_FALSE(counts.decrement(QStringLiteral("A"))) << "never below 0";
    EXPECT_EQ(counts.count(QStringLiteral("A")), 0);
    EXPECT_TRUE(counts.set_performed(QStringLiteral("A"), true));
    EXPECT_EQ(counts.count(QStringLiteral("A")), 1);
    EXPECT_FALSE(counts.set_performed(QStringLiteral("B"), true)) << "max(1, 4) is 4";
    // Unticking drops the whole count from 4 to 0. The steps below then take B through 1 and 2
    // back to 1, which with A at 1 makes the total 2.
    EXPECT_TRUE(counts.set_performed(QStringLiteral("B"), false));
    EXPECT_EQ(counts.count(QStringLiteral("B")), 0);
    EXPECT_TRUE(counts.increment(QStringLiteral("B")));
    EXPECT_TRUE(counts.increment(QStringLiteral("B")));
    EXPECT_TRUE(counts.decrement(QStringLiteral("B")));
    EXPECT_EQ(counts.total(), 2);
    EXPECT_FALSE(counts.increment(QStringLiteral("not listed")));

    counts.set_count(QStringLiteral("A"), INT_MAX);
    EXPECT_FALSE(counts.increment(QStringLiteral("A")));
    // A is at INT_MAX and B at 1, so the sum no longer fits an int; the cast widens before the
    // addition to avoid signed overflow here too.
    EXPECT_EQ(counts.total(), qint64(INT_MAX) + 1);

    EXPECT_TRUE(counts.reset());
    EXPECT_TRUE(counts.all_zero());
    EXPECT_FALSE(counts.reset());
    // A reset clears the counts but keeps the listed skills.
    EXPECT_EQ(names_of(counts), (QStringList {QStringLiteral("A"), QStringLiteral("B")}));
}

TEST(SkillCounts, DuplicatesAreFoundAfterUnicodeCaseFolding)
{
    SkillCounts counts = SkillCounts::from_document(default_catalog(), Json());
    // Folding turns ß into ss, which plain lower-casing would not do, so this name tells the two
    // apart.
    counts.add(QStringLiteral("Straße"));
    struct Case
    {
        const char *typed;
        const char *listed; // nullptr: not listed
    };
    const Case cases[] = {
        {"core vitrectomy", "Core Vitrectomy"},
        {"CORE VITRECTOMY", "Core Vitrectomy"},
        {"ilm PEEL", "ILM peel"},
        {"fax", "FAX"},
        {"STRASSE", "Straße"},
        {"strasse", "Straße"},
        {"Core Vitrectomies", nullptr},
        {"Corevitrectomy", nullptr},
    };
    for (const Case &c : cases) {
        // The result is the spelling in the list, not the one typed.
        const auto listed = counts.find_listed(clean_skill_name(QString::fromUtf8(c.typed)));
        if (c.listed) {
            // Has to be an ASSERT: the next line dereferences the result.
            ASSERT_TRUE(listed) << c.typed;
            EXPECT_EQ(*listed, QString::fromUtf8(c.listed));
        } else {
            EXPECT_FALSE(listed) << c.typed;
        }
    }
    EXPECT_EQ(clean_skill_name(QStringLiteral("  core \t  vitrectomy\n")),
              QLatin1String("core vitrectomy"));
    // Sigma has two lower-case forms, σ and the word-final ς; folding must bring both to the same
    // letter.
    EXPECT_EQ(case_fold(QStringLiteral("ΣΑΣ")), case_fold(QStringLiteral("σας")));
}

TEST(SkillCounts, AddAndRemove)
{
    SkillCounts counts = SkillCounts::from_document({QStringLiteral("A")}, Json());
    EXPECT_TRUE(counts.add(QStringLiteral("B")));
    EXPECT_FALSE(counts.add(QStringLiteral("B")));
    EXPECT_FALSE(counts.add(QString()));
    // Skills from the catalog can be removed as well, not just added ones.
    EXPECT_TRUE(counts.remove(QStringLiteral("A")));
    EXPECT_FALSE(counts.remove(QStringLiteral("A")));
    EXPECT_EQ(names_of(counts), QStringList {QStringLiteral("B")});
}
