/*
 * Drives ProcedureSelection, which connects the procedure field and the presets dialog to the case
 * definition, without a real main window. The fixture hands it a combo box and callbacks that do
 * no more than count or record, so a test changes the field or scripts the dialog and then reads
 * the counters, the status list and the shared definition. Presets are JSON and case tables are
 * CSV, and the preset file must exist before the list is first filled. The field switches modifier
 * and table; applying the dialog can also replace the steps.
 */
#include "core/cases/case_storage.h"
#include "core/presets/presets_file.h"
#include "scripted_prompts.h"
#include "test_support.h"
#include "ui/presets/procedure_selection.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>

using tvm::CaseStorage;
using tvm::PresetsFile;
using tvm::ProcedureSelection;
using tvm::test::ScriptedPrompts;

namespace {

// The names are out of order on purpose: the expected list Beta, Cataract, Vitrectomy shows that
// the field sorts them. Beta has neither steps nor modifier and must still be listed.
const char *const PRESETS = R"({
  "Vitrectomy": {"base_steps": ["Trocars", "Core vitrectomy"], "modifier": "PPV"},
  "Cataract": {"base_steps": ["Main wound", "Rhexis"], "modifier": "CC",
    "optional_modifiers": [
      {"label": "Malyugin Ring", "suffix": "R", "insert_steps": ["Insert Malyugin", "Remove Malyugin"]}]},
  "Beta": {}
})";

// Differs from the steps of each preset above, so an applied preset always shows as a change.
const QStringList WINDOW_STEPS {"Main wound", "Phaco"};

// Clicks the button whose label reads `text` ("&&" in a label shows as "&").
void click(QWidget &parent, const QString &text)
{
    for (QPushButton *b : parent.findChildren<QPushButton *>())
        if (QString(b->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == text) {
            b->click();
            return;
        }
    // A non-fatal failure: the dialog script carries on and still returns a result.
    ADD_FAILURE() << "no button " << text.toStdString();
}

QStringList combo_items(const QComboBox &combo)
{
    QStringList out;
    for (int i = 0; i < combo.count(); ++i)
        out << combo.itemText(i);
    return out;
}

// The parts of the main window that the procedure field and the presets dialog touch.
class PresetsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before refresh_procedure_list() below, which fills the field from this file.
        tvm::test::write_file(PresetsFile::default_path(), PRESETS);
        mod_input.setEditable(true);
        steps = WINDOW_STEPS;
        // The empty modifier stands for the standard procedure, so this is the same path as
        // table("").
        master_file = CaseStorage::get_csv_filename({});
        tvm::ProcedureWindow window;
        window.parent = &parent;
        window.prompts = [this]() -> tvm::Prompts & {
            return prompts;
        };
        window.mod_input = &mod_input;
        // The selection writes through this pointer; steps, current_modifier and master_file are
        // references into the same object, so the tests see its changes directly.
        window.definition = &definition;
        window.has_step_records = [this] {
            return has_records;
        };
        window.restart_timing = [this] {
            ++restarts;
        };
        window.load_stats = [this] {
            ++stats_loads;
        };
        window.set_status = [this](const QString &text) {
            statuses << text;
        };
        selection = std::make_unique<ProcedureSelection>(window, storage);
        // Each text change that is not blocked reaches the manual handler, whether it comes from
        // the user or from code. The lambda uses the selection, so it must be connected after the
        // selection is made.
        QObject::connect(
            &mod_input, &QComboBox::currentTextChanged, &mod_input,
            [this](const QString &text) { selection->on_manual_modifier_changed(text); });
        // The connection is already live here, so the exact status lists expected below also rely
        // on this fill being silent.
        selection->refresh_procedure_list();
    }

    QString table(const char *name) const { return CaseStorage::get_csv_filename(name); }

    // Runs the dialog: chooses `preset` (if any), ticks the first box when asked, applies.
    void apply_dialog(const QString &preset, bool tick_first)
    {
        // The script must be queued before open_preset_dialog(), which runs it when it shows the
        // dialog.
        prompts.push_dialog([preset, tick_first](QDialog &d) {
            auto *combo = d.findChild<QComboBox *>("preset_combo");
            if (!preset.isEmpty())
                combo->setCurrentIndex(combo->findText(preset));
            // Needs at least one check box in the dialog, since value(0) gives null for an empty
            // list. A click also sends clicked(), which setChecked() would not.
            if (tick_first)
                d.findChildren<QCheckBox *>().value(0)->click();
            click(d, QStringLiteral("Apply & Close"));
            return d.result();
        });
        selection->open_preset_dialog();
    }

    // Declared first, so it is set up before the storage is built and outlives the members below.
    tvm::test::ScopedDataDir data;
    ScriptedPrompts prompts;
    CaseStorage storage;
    QWidget parent;
    // A child of the parent widget but also a member: it is destroyed first and leaves the
    // parent's child list, so it is not deleted twice.
    QComboBox mod_input {&parent};
    tvm::CaseDefinition definition;
    QStringList &steps = definition.steps;
    QString &current_modifier = definition.current_modifier;
    QString &master_file = definition.master_file;
    bool has_records = false;
    int restarts = 0;
    int stats_loads = 0;
    QStringList statuses;
    // Declared last and so destroyed first, while the widgets and the definition it points to
    // still exist.
    std::unique_ptr<ProcedureSelection> selection;
};

} // namespace

// A refill swaps the items but must leave typed text alone, even when it matches no item. A change
// signal here would run the manual handler and switch the procedure on each refresh.
TEST_F(PresetsWindowTest, RefreshingTheListKeepsTheTextAndEmitsNothing)
{
    EXPECT_EQ(combo_items(mod_input), (QStringList {"Beta", "Cataract", "Vitrectomy"}));
    EXPECT_EQ(mod_input.currentText(), QString());

    mod_input.lineEdit()->setText(QStringLiteral("typed"));
    statuses.clear();
    QSignalSpy changes(&mod_input, &QComboBox::currentTextChanged);
    tvm::test::write_file(PresetsFile::default_path(), R"({"Zulu": {}, "Alpha": {}})");
    selection->refresh_procedure_list();
    EXPECT_EQ(combo_items(mod_input), (QStringList {"Alpha", "Zulu"}));
    EXPECT_EQ(mod_input.currentText(), QStringLiteral("typed"));
    EXPECT_EQ(changes.count(), 0);

    // A file that does not parse counts as having no presets: the list empties, the text stays.
    tvm::test::write_file(PresetsFile::default_path(), "[broken");
    selection->refresh_procedure_list();
    EXPECT_EQ(mod_input.count(), 0);
    EXPECT_EQ(mod_input.currentText(), QStringLiteral("typed"));
}

TEST_F(PresetsWindowTest, ChoosingAPresetPutsItsCodeIntoTheField)
{
    mod_input.setCurrentIndex(mod_input.findText("Cataract"));
    EXPECT_EQ(mod_input.currentText(), QStringLiteral("CC"));
    EXPECT_EQ(current_modifier, QStringLiteral("CC"));
    EXPECT_EQ(master_file, table("CC"));
    // Choosing the item first puts "Cataract" into the field, and the handler then replaces it
    // with the code. One status and one statistics load show that neither step counts as a switch
    // of its own.
    EXPECT_EQ(statuses, QStringList {"Procedure: CC"});
    EXPECT_EQ(stats_loads, 1);
    EXPECT_EQ(steps, WINDOW_STEPS); // the step list changes only through the dialog
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(QFileInfo::exists(table("CC")));
}

TEST_F(PresetsWindowTest, TypingSwitchesOnEveryKeystrokeAndClearingGoesStandard)
{
    QTest::keyClicks(mod_input.lineEdit(), QStringLiteral("CC"));
    // Each key is a full switch, so typing "CC" passes through "C" and leaves a table for that
    // too.
    EXPECT_EQ(statuses, (QStringList {"Procedure: C", "Procedure: CC"}));
    EXPECT_TRUE(QFileInfo::exists(table("C")));
    EXPECT_EQ(master_file, table("CC"));
    EXPECT_EQ(stats_loads, 2);

    mod_input.lineEdit()->clear();
    EXPECT_EQ(statuses.last(), QStringLiteral("Procedure: Standard"));
    EXPECT_EQ(current_modifier, QString());
    EXPECT_EQ(master_file, table(""));
}

TEST_F(PresetsWindowTest, ApplyingTheDialogReplacesStepsAndModifier)
{
    apply_dialog("Cataract", true);
    EXPECT_EQ(prompts.titles(), QStringList {"Procedure Presets"});
    // The ticked option adds its steps after the two base steps and its suffix to the modifier:
    // "CC" + "R" gives "CCR".
    EXPECT_EQ(steps, (QStringList {"Main wound", "Rhexis", "Insert Malyugin", "Remove Malyugin"}));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(current_modifier, QStringLiteral("CCR"));
    EXPECT_EQ(master_file, table("CCR"));
    EXPECT_EQ(statuses, QStringList {"Procedure Update: CCR"});
    // Writing "CCR" into the field must not run the manual handler as well, or there would be a
    // second load and a "Procedure: CCR" status.
    EXPECT_EQ(stats_loads, 1);
    EXPECT_EQ(mod_input.currentText(), QStringLiteral("CCR"));
    EXPECT_EQ(combo_items(mod_input), (QStringList {"Beta", "Cataract", "Vitrectomy"}));
    // The new table holds the new steps' columns.
    EXPECT_EQ(
        tvm::test::read_file(master_file),
        "Name,Date,Eye,Modifiers,Total time,Main wound,Rhexis,Insert Malyugin,Remove Malyugin\n");

    // Applying the same again changes nothing but the field.
    {
        // Keeps the handler from switching to "stale", so the definition still says CCR and just
        // the field is out of date.
        const QSignalBlocker blocker(mod_input);
        mod_input.setEditText(QStringLiteral("stale"));
    }
    apply_dialog("Cataract", true);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(statuses.size(), 1);
    EXPECT_EQ(mod_input.currentText(), QStringLiteral("CCR"));
}

TEST_F(PresetsWindowTest, ChangedStepsWithRecordsAskBeforeResetting)
{
    // Set directly in the definition, past the field, so no status is recorded.
    current_modifier = QStringLiteral("OLD");
    has_records = true;
    prompts.push(tvm::Box::No);
    apply_dialog("Vitrectomy", false);
    EXPECT_EQ(prompts.titles(), (QStringList {"Procedure Presets", "Change Configuration?"}));
    EXPECT_EQ(
        prompts.asked()[1].text,
        QStringLiteral("Changing steps configuration will reset current timing data. Continue?"));
    EXPECT_EQ(steps, WINDOW_STEPS);
    // Answering No drops the whole change, the modifier included, not just the steps.
    EXPECT_EQ(current_modifier, QStringLiteral("OLD"));
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(statuses.isEmpty());

    prompts.push(tvm::Box::Yes);
    apply_dialog("Vitrectomy", false);
    EXPECT_EQ(steps, (QStringList {"Trocars", "Core vitrectomy"}));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(current_modifier, QStringLiteral("PPV"));

    // The same steps again: no question even with records.
    prompts.clear();
    apply_dialog("Vitrectomy", false);
    EXPECT_EQ(prompts.titles(), QStringList {"Procedure Presets"});
}

TEST_F(PresetsWindowTest, ApplyingWithoutAPresetKeepsStepsAndGoesStandard)
{
    current_modifier = QStringLiteral("CC");
    // No preset means no steps to take over, so the window's own stay; the modifier becomes empty,
    // which selects the standard table.
    apply_dialog({}, false);
    EXPECT_EQ(steps, WINDOW_STEPS);
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(current_modifier, QString());
    EXPECT_EQ(statuses, QStringList {"Procedure Update: Standard"});
    EXPECT_EQ(master_file, table(""));
}

TEST_F(PresetsWindowTest, CancelKeepsWindowButNotTheSavedPreset)
{
    prompts.push_dialog([](QDialog &d) {
        d.findChild<QLineEdit *>("name_input")->setText(QStringLiteral("Alpha"));
        // Saving writes the file at once, so the later Cancel cannot take it back.
        click(d, QStringLiteral("\U0001F4BE Save Preset"));
        click(d, QStringLiteral("Cancel"));
        return d.result();
    });
    selection->open_preset_dialog();
    EXPECT_TRUE(PresetsFile::load(PresetsFile::default_path()).contains("Alpha"));
    EXPECT_EQ(steps, WINDOW_STEPS);
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(stats_loads, 0);
    // The list is refilled only when the dialog is applied.
    EXPECT_EQ(combo_items(mod_input), (QStringList {"Beta", "Cataract", "Vitrectomy"}));
}
