/*
 * Checks how procedure presets are read from JSON, changed in memory and written back, and the
 * helpers that build a final modifier and mark optional steps. Parsing is strict about types but
 * lenient about missing keys, which get defaults only when a preset is asked for. File order is
 * part of the data, so the tests compare names and output bytes in sequence. The fixtures come
 * from the test data directory, and the written form is held against a golden file.
 */
#include "base/error.h"
#include "core/presets/presets_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>

using tvm::OptionalModifier;
using tvm::PresetsFile;
using tvm::ProcedurePreset;

namespace {

// TVM_TEST_DATA_DIR must be defined as a string literal, because it is joined to "/presets/" at
// compile time.
QString fixture(const char *name)
{
    return QStringLiteral(TVM_TEST_DATA_DIR "/presets/") + QLatin1String(name);
}

QByteArray golden_written()
{
    QByteArray bytes = tvm::test::read_file(fixture("presets_written.json"));
#ifdef Q_OS_WIN
    // Output on Windows is expected with CRLF. The golden file itself must hold bare LF, or the
    // replacement would double the carriage returns.
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

} // namespace

// Reading keeps the file's order; saving one preset rewrites it in place with its keys in
// the stored order, a new preset goes to the end, and the others come back as they were
// read (unknown keys and missing keys included), all as pure ASCII.
TEST(PresetsFile, RewritesWholeFileKeepingOrderAndUntouchedPresets)
{
    PresetsFile presets = PresetsFile::load(fixture("presets_read.json"));
    ASSERT_EQ(presets.names(),
              (QStringList {"Zeta", "Cataract", QString::fromUtf8("Vitrectomía"),
                            QString::fromUtf8("Ämter")}));

    // The name exists already, so the preset keeps its second place while all its values are
    // replaced.
    presets.set_preset(
        QStringLiteral("Cataract"),
        {{"Main wound", "Rhexis", "IOL"}, "CC", {{"Capsular Tension Ring", "T", {"Insert CTR"}}}});
    presets.set_preset(QString::fromUtf8("Neu ✓"),
                       {{QString::fromUtf8("Stufe é"), QString::fromUtf8("Emoji 😀")}, "N", {}});

    const QByteArray bytes = presets.to_bytes();
    EXPECT_EQ(bytes, golden_written());
    // Where char is signed, a byte of 0x80 or more would be negative and pass the comparison
    // without the cast.
    for (const char c : bytes)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("procedure_presets.json"));
    // The target exists beforehand, so save has to replace its content rather than append to it.
    tvm::test::write_file(path, "old content that is longer than nothing");
    presets.save(path);
    EXPECT_EQ(tvm::test::read_file(path), bytes);
    // Hidden files are listed too, so a temporary file left behind by the save would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList {"procedure_presets.json"});

    // Read back: same presets, same order.
    const PresetsFile back = PresetsFile::parse(bytes);
    EXPECT_EQ(back.names().last(), QString::fromUtf8("Neu ✓"));
    EXPECT_EQ(back.preset(QString::fromUtf8("Neu ✓"), {}).base_steps.last(),
              QString::fromUtf8("Emoji 😀"));
}

TEST(PresetsFile, MissingKeysTakeTheirDefaults)
{
    const PresetsFile presets = PresetsFile::load(fixture("presets_read.json"));
    // The fallback for presets that store no steps of their own; "Cataract" below has steps and
    // ignores it.
    const QStringList window_steps {"A", "B"};

    const ProcedurePreset bare = presets.preset(QString::fromUtf8("Ämter"), window_steps);
    EXPECT_EQ(bare.base_steps, window_steps);
    // QString() compares equal to an empty string, so this does not tell a missing code from an
    // empty one; modifier_code below does.
    EXPECT_EQ(bare.modifier, QString());
    EXPECT_TRUE(bare.optional_modifiers.isEmpty());

    const ProcedurePreset cataract = presets.preset(QStringLiteral("Cataract"), window_steps);
    EXPECT_EQ(cataract.base_steps, (QStringList {"Main wound", "Rhexis"}));
    ASSERT_EQ(cataract.optional_modifiers.size(), 1);
    EXPECT_EQ(cataract.optional_modifiers[0],
              (OptionalModifier {"Malyugin Ring", "R", {"Insert Malyugin", "Remove Malyugin"}}));

    // The code of a preset without "modifier" is its name; an empty code stays empty.
    EXPECT_EQ(presets.modifier_code(QString::fromUtf8("Vitrectomía")),
              QString::fromUtf8("Vitrectomía"));
    EXPECT_EQ(presets.modifier_code(QString::fromUtf8("Ämter")), QString());
    EXPECT_EQ(presets.modifier_code(QStringLiteral("Cataract")), QStringLiteral("CC"));

    // An optional modifier without keys reads as empty.
    const PresetsFile sparse = PresetsFile::parse(R"({"P": {"optional_modifiers": [{}]}})");
    EXPECT_EQ(sparse.preset("P", {}).optional_modifiers.value(0), OptionalModifier {});
}

TEST(PresetsFile, RemovingAPresetKeepsTheOthersInOrder)
{
    PresetsFile presets = PresetsFile::load(fixture("presets_read.json"));
    presets.remove(QStringLiteral("Cataract"));
    EXPECT_EQ(presets.names(),
              (QStringList {"Zeta", QString::fromUtf8("Vitrectomía"), QString::fromUtf8("Ämter")}));
    EXPECT_FALSE(presets.contains(QStringLiteral("Cataract")));
    // An object without presets is still valid JSON; only its start is compared, so a closing line
    // end does not matter.
    EXPECT_TRUE(PresetsFile().to_bytes().startsWith("{}"));
}

TEST(PresetsFile, UnreadableFilesAreRefused)
{
    // A missing key is accepted but a wrong type is not, at whatever depth: the 3 in ["ok", 3]
    // refuses the whole file.
    const char *const bad[] = {
        "{not json",
        "[1, 2]",
        R"({"P": "a string"})",
        R"({"P": {"base_steps": "Main wound"}})",
        R"({"P": {"base_steps": ["ok", 3]}})",
        R"({"P": {"modifier": 5}})",
        R"({"P": {"optional_modifiers": {}}})",
        R"({"P": {"optional_modifiers": [{"label": 1}]}})",
        R"({"P": {"optional_modifiers": [{"insert_steps": [null]}]}})",
    };
    for (const char *text : bad)
        EXPECT_THROW(PresetsFile::parse(text), tvm::Error) << text;
    // A missing file is an error as well, not an empty set of presets.
    EXPECT_THROW(PresetsFile::load(QStringLiteral("/nonexistent/procedure_presets.json")),
                 tvm::Error);
}

TEST(PresetsFile, NamesSortByCodePoint)
{
    // In UTF-16 the emoji starts with D83D, which is below FF21, so a plain QString comparison
    // would put it before the fullwidth A.
    const PresetsFile presets = PresetsFile::parse(
        QString::fromUtf8(R"({"b": {}, "B": {}, "😀": {}, "Ａ": {}, "a": {}})").toUtf8());
    // Fullwidth A (U+FF21) comes before the emoji (U+1F600), although its UTF-16 unit is larger.
    EXPECT_EQ(presets.sorted_names(),
              (QStringList {"B", "a", "b", QString::fromUtf8("Ａ"), QString::fromUtf8("😀")}));
}

TEST(FinalModifier, BaseCodeThenTickedSuffixesInOrder)
{
    // The middle entry has an empty suffix, so ticking it adds nothing to the code.
    const QList<OptionalModifier> mods {
        {"Malyugin Ring", "R", {}}, {"Empty", "", {}}, {"Tension ring", "T", {}}};
    struct Case
    {
        QString base;
        // Matched to the modifiers by position.
        QList<bool> ticked;
        QString expected;
    };
    // The base is trimmed first, then the ticked suffixes follow in list order: "CC" with all
    // three ticked is CC + R + nothing + T = "CCRT".
    const Case cases[] = {
        {" CC ", {true, false, false}, "CCR"},
        {"CC", {false, false, false}, "CC"},
        {"CC", {true, true, true}, "CCRT"},
        {"CC", {false, true, false}, "CC"},
        {"", {false, false, true}, "T"},
        {"  ", {}, ""},
        {"CC", {true}, "CCR"}, // fewer flags than modifiers: the rest count as unticked
    };
    for (const Case &c : cases)
        EXPECT_EQ(tvm::final_modifier(c.base, mods, c.ticked), c.expected) << c.base.toStdString();
}

TEST(OptionalTag, TaggingAndStripping)
{
    EXPECT_EQ(tvm::tag_optional("Insert Malyugin"), QStringLiteral("Insert Malyugin [Optional]"));
    EXPECT_TRUE(tvm::is_optional_entry("Insert Malyugin [Optional]"));
    // The bracketed marker counts anywhere in the text, not just at the end; the bare word without
    // brackets does not.
    EXPECT_TRUE(tvm::is_optional_entry("typed [Optional] by hand"));
    EXPECT_FALSE(tvm::is_optional_entry("Optional step"));

    const QStringList shown {"Main wound", "Insert Malyugin [Optional]", "Rhexis",
                             "Remove Malyugin [Optional]"};
    // Stripping keeps all four entries and removes the tag, whereas untagged_entries drops the
    // tagged ones and so gives back the base steps.
    EXPECT_EQ(tvm::strip_optional_tags(shown),
              (QStringList {"Main wound", "Insert Malyugin", "Rhexis", "Remove Malyugin"}));
    EXPECT_EQ(tvm::untagged_entries(shown), (QStringList {"Main wound", "Rhexis"}));
}
