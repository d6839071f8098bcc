/*
 * Runs ModifierController against a real CaseStorage in a test data directory and checks both
 * results of a modifier change: the returned ModifierSwitch and the case tables on disk. Text from
 * the field is looked up among the presets, turned into a modifier code, compared with the
 * modifier in force and mapped to a table file, which is created from the step list when it is
 * missing. The modifier in force is passed in by the caller, so each test supplies it by hand.
 */
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "core/presets/modifier_controller.h"
#include "core/presets/presets_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using tvm::CaseStorage;
using tvm::ModifierController;
using tvm::ModifierSwitch;

namespace {

// The table header is derived from these names, not copied: "Phaco" becomes the column "Quads" and
// "Hydrate/Check wounds" becomes "Check wounds".
const QStringList STEPS {"Main wound", "Phaco", "Hydrate/Check wounds"};

class ModifierControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture's members, the controller included, are built before SetUp runs, so the
        // controller cannot have read these presets in its constructor.
        tvm::test::write_file(tvm::PresetsFile::default_path(),
                              R"({"Cataract": {"modifier": "CC"},
                                  "Named": {"base_steps": ["A"]},
                                  "Plain": {"modifier": ""}})");
    }

    QString table(const QString &name) const
    {
        // Spells out the folder instead of asking CaseStorage, so a change in where tables are
        // kept makes the tests fail.
        return QDir(data.path()).filePath(QStringLiteral("Total_Cases/") + name);
    }

    // Declaration order matters: the controller is built on the storage, and the reverse order of
    // destruction keeps the directory alive longest.
    tvm::test::ScopedDataDir data;
    CaseStorage storage;
    // Works on this same storage object, so encryption settings a test makes later apply to the
    // controller's next call.
    ModifierController controller {storage};
};

} // namespace

TEST_F(ModifierControllerTest, PresetNameTurnsIntoItsCodeAndSwitchesTable)
{
    const ModifierSwitch change = controller.on_manual_modifier_changed("Cataract", "", STEPS);
    EXPECT_EQ(change.field_text, QStringLiteral("CC"));
    EXPECT_TRUE(change.switched);
    EXPECT_EQ(change.modifier, QStringLiteral("CC"));
    EXPECT_EQ(change.master_file, table("all_cases_CC.csv"));
    EXPECT_EQ(change.status, QStringLiteral("Procedure: CC"));
    EXPECT_EQ(tvm::test::read_file(change.master_file),
              "Name,Date,Eye,Modifiers,Total time,Main wound,Quads,Check wounds\n");

    // Choosing the preset again while CC is in force only rewrites the field.
    const ModifierSwitch again = controller.on_manual_modifier_changed("Cataract", "CC", STEPS);
    // The resolved code is compared, not the typed text: "Cataract" gives "CC", which equals the
    // current "CC".
    EXPECT_FALSE(again.switched);
    EXPECT_EQ(again.field_text, QStringLiteral("CC"));
}

TEST_F(ModifierControllerTest, TypedTextAndPresetsWithoutACodeAreTakenLiterally)
{
    struct Case
    {
        QString text;
        QString modifier;
        // A bare file name; the fixture's table() adds the folder.
        QString table;
        QString status;
    };
    // Outer blanks are trimmed, so " C " gives C and "  " gives the standard table without a
    // suffix. Preset lookup is case-sensitive: "cataract" does not find "Cataract".
    const Case cases[] = {
        {" C ", "C", "all_cases_C.csv", "Procedure: C"},
        {"Named", "Named", "all_cases_Named.csv", "Procedure: Named"}, // no "modifier" key
        {"Plain", "Plain", "all_cases_Plain.csv", "Procedure: Plain"}, // empty code
        {"cataract", "cataract", "all_cases_cataract.csv", "Procedure: cataract"},
        {"  ", "", "all_cases.csv", "Procedure: Standard"},
    };
    for (const Case &c : cases) {
        // "X" equals none of the expected modifiers, so no row of the list is a repeat of the
        // modifier in force.
        const ModifierSwitch change = controller.on_manual_modifier_changed(c.text, "X", STEPS);
        // An unset field_text means the field keeps what was typed, even where the modifier was
        // trimmed.
        EXPECT_FALSE(change.field_text.has_value()) << c.text.toStdString();
        EXPECT_EQ(change.modifier, c.modifier);
        EXPECT_EQ(change.master_file, table(c.table));
        EXPECT_EQ(change.status, c.status);
        EXPECT_TRUE(QFileInfo::exists(change.master_file)) << c.table.toStdString();
    }
}

TEST_F(ModifierControllerTest, TypingLetterByLetterCreatesEachMissingTable)
{
    QString current;
    QStringList statuses;
    // Every keystroke counts as a complete modifier, so typing "CC" leaves a table for "C" behind
    // as well.
    for (const QString text : {"C", "CC"}) {
        const ModifierSwitch change = controller.on_manual_modifier_changed(text, current, STEPS);
        ASSERT_TRUE(change.switched);
        current = change.modifier;
        statuses << change.status;
    }
    EXPECT_EQ(statuses, (QStringList {"Procedure: C", "Procedure: CC"}));
    EXPECT_TRUE(QFileInfo::exists(table("all_cases_C.csv")));
    EXPECT_TRUE(QFileInfo::exists(table("all_cases_CC.csv")));
    // Trimming comes before the comparison, so a trailing blank is no switch.
    EXPECT_FALSE(controller.on_manual_modifier_changed("CC ", "CC", STEPS).switched);
}

TEST_F(ModifierControllerTest, ExistingTablesAreNeverReplacedByATemplate)
{
    // An encrypted table with rows, while encryption is in force.
    auto handler = std::make_shared<const tvm::EncryptionHandler>(
        tvm::EncryptionHandler::from_key(QByteArray(32, 'k')));
    storage.set_encryption_handler(handler);
    storage.set_encryption_setting([] { return true; });
    const QString plain = CaseStorage::get_csv_filename("CC"); // creates the totals folder
    const QByteArray twin_bytes = handler->encrypt_data(
        "Name,Date,Eye,Modifiers,Total time\n00123,2024-01-02,OD,CC,600.00\n");
    // Only the encrypted twin exists now; a check for the plain name alone would take the table
    // for missing.
    tvm::test::write_file(plain + ".enc", twin_bytes);

    const ModifierSwitch change = controller.on_manual_modifier_changed("CC", "", STEPS);
    EXPECT_TRUE(change.switched);
    // The switch reports the plain name even when the data is in the ".enc" twin; the storage
    // finds the twin from it.
    EXPECT_EQ(change.master_file, plain);
    EXPECT_EQ(tvm::test::read_file(plain + ".enc"), twin_bytes);
    EXPECT_FALSE(QFileInfo::exists(plain));
    const auto rows = storage._load_csv_dataframe(plain);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->row_count(), 1);

    // A plain table is kept as it is too.
    const QString other = CaseStorage::get_csv_filename("D");
    // This header differs from the template's, so an overwrite would show.
    tvm::test::write_file(other, "Name,Date\n1,2\n");
    storage.set_encryption_setting([] { return false; });
    controller.on_manual_modifier_changed("D", "CC", STEPS);
    EXPECT_EQ(tvm::test::read_file(other), "Name,Date\n1,2\n");

    // A new table is created in the form in force.
    storage.set_encryption_setting([] { return true; });
    controller.on_manual_modifier_changed("E", "D", STEPS);
    EXPECT_TRUE(QFileInfo::exists(table("all_cases_E.csv.enc")));
    EXPECT_FALSE(QFileInfo::exists(table("all_cases_E.csv")));
}

TEST_F(ModifierControllerTest, NoTemplateWithoutSteps)
{
    // Without steps there are no columns to build a template from, yet the switch itself still
    // goes through.
    const ModifierSwitch change = controller.on_manual_modifier_changed("CC", "", {});
    EXPECT_TRUE(change.switched);
    EXPECT_FALSE(CaseStorage::table_exists(change.master_file));
}

TEST_F(ModifierControllerTest, UnreadablePresetsFileLeavesTheTextLiteral)
{
    // Replaces the fixture's valid presets. The parse error must stay inside the controller, with
    // "Cataract" then used as the code instead of "CC".
    tvm::test::write_file(tvm::PresetsFile::default_path(), "{broken");
    const ModifierSwitch change = controller.on_manual_modifier_changed("Cataract", "", STEPS);
    EXPECT_FALSE(change.field_text.has_value());
    EXPECT_EQ(change.modifier, QStringLiteral("Cataract"));
}

TEST_F(ModifierControllerTest, AppliedDialogModifier)
{
    // The dialog hands over a finished code, and the status text starts differently from that of a
    // typed change.
    const ModifierSwitch change = controller.apply_final_modifier("CCR", "CC", STEPS);
    EXPECT_TRUE(change.switched);
    EXPECT_EQ(change.field_text, QStringLiteral("CCR"));
    EXPECT_EQ(change.status, QStringLiteral("Procedure Update: CCR"));
    EXPECT_TRUE(QFileInfo::exists(table("all_cases_CCR.csv")));

    const ModifierSwitch standard = controller.apply_final_modifier("", "CCR", STEPS);
    EXPECT_EQ(standard.status, QStringLiteral("Procedure Update: Standard"));
    EXPECT_EQ(standard.master_file, table("all_cases.csv"));

    // Field text is returned even without a switch, so the field can be brought in line with the
    // dialog.
    const ModifierSwitch same = controller.apply_final_modifier("CC", "CC", STEPS);
    EXPECT_FALSE(same.switched);
    EXPECT_EQ(same.field_text, QStringLiteral("CC"));
}
