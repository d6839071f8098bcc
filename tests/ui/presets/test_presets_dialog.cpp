/*
 * Drives the procedure preset dialog and its nested optional modifier dialog through their real
 * widgets, then checks the rows, the code preview, the questions asked and the presets file on
 * disk. Answers are queued in the scripted prompts before the click that needs them, since a click
 * runs the whole exchange before it returns. The fixture writes a known presets file first, and a
 * dialog opened afterwards works on its own copy until Save or Delete writes it back. Steps from
 * ticked optional modifiers carry a tag in the list, which keeps them apart from the base steps
 * that are saved.
 */
#include "ui/presets/optional_modifier_dialog.h"
#include "core/presets/presets_file.h"
#include "ui/presets/procedure_preset_dialog.h"
#include "scripted_prompts.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using tvm::OptionalModifier;
using tvm::OptionalModifierDialog;
using tvm::PresetsFile;
using tvm::ProcedurePresetDialog;
using tvm::test::ScriptedPrompts;

namespace {

// The file order is Cataract, Vitrectomy, Bare, which differs from the alphabetical order of the
// combo, so tests can tell the two apart. "Bare" has no keys at all and exercises the fallback
// values.
const char *const PRESETS = R"({
  "Cataract": {"base_steps": ["Main wound", "Rhexis", "Phaco", "IOL"], "modifier": "CC",
    "optional_modifiers": [
      {"label": "Malyugin Ring", "suffix": "R", "insert_steps": ["Insert Malyugin", "Remove Malyugin"]},
      {"label": "Tension Ring", "suffix": "T", "insert_steps": ["Insert CTR"]}]},
  "Vitrectomy": {"base_steps": ["Trocars", "Core vitrectomy"], "modifier": "PPV"},
  "Bare": {}
})";

// These are the steps handed to the dialog on opening. They also stand in for the base steps of a
// preset that has none, such as "Bare".
const QStringList WINDOW_STEPS {"Step one", "Step two"};
const QStringList CATARACT_STEPS {"Main wound", "Rhexis", "Phaco", "IOL"};

const QString ADD_BASE_STEP = QStringLiteral("\u2795 Add Base Step");
const QString EDIT_STEP = QStringLiteral("\u270f\ufe0f Edit Step");
const QString REMOVE_STEP = QStringLiteral("\u274c Remove Step");
const QString ADD_OPTIONAL = QStringLiteral("\u2795 Add Optional Modifier");
const QString EDIT_SELECTED = QStringLiteral("\u270f\ufe0f Edit Selected");
const QString REMOVE_SELECTED = QStringLiteral("\u274c Remove Selected");
const QString SAVE_PRESET = QStringLiteral("\U0001F4BE Save Preset");
const QString DELETE_PRESET = QStringLiteral("\U0001F5D1\ufe0f Delete Preset");

// The button whose label reads `text` ("&&" in a label shows as "&").
QPushButton *button(QWidget &parent, const QString &text)
{
    for (QPushButton *b : parent.findChildren<QPushButton *>())
        if (QString(b->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == text)
            return b;
    // The failure is recorded without stopping the test, so the caller gets null and has to be
    // ready for it, as click() is.
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

void click(QWidget &parent, const QString &text)
{
    if (QPushButton *b = button(parent, text))
        b->click();
}

// Looks a widget up by type and object name, so renaming an object in a dialog breaks the tests
// here. A missing widget is reported as a failure and returned as null.
template<typename T> T *child(QWidget &parent, const char *name)
{
    T *found = parent.findChild<T *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QStringList rows(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QStringList combo_items(QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Gives the steps the form they have in the list when they come from a ticked optional modifier,
// so expected rows can be written as base steps + tagged(...).
QStringList tagged(const QStringList &steps)
{
    QStringList out;
    for (const QString &s : steps)
        out << tvm::tag_optional(s);
    return out;
}

constexpr int YES = tvm::Box::Yes;
constexpr int NO = tvm::Box::No;

// Holds the presets file, the scripted answers and pointers into the dialog opened last. The
// pointers belong to that dialog and are valid only while the object returned by open() lives.
class PresetDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The data folder member is constructed with the fixture, before SetUp runs, so it is
        // already in place when the default path is asked for.
        path = PresetsFile::default_path();
        tvm::test::write_file(path, PRESETS);
    }

    std::unique_ptr<ProcedurePresetDialog> open(const QStringList &steps = WINDOW_STEPS)
    {
        // The file has to be in its intended state before this call, because the dialog fills its
        // combo from it on opening. A test that needs other content writes it first.
        auto dialog = std::make_unique<ProcedurePresetDialog>(steps, prompts);
        combo = child<QComboBox>(*dialog, "preset_combo");
        name = child<QLineEdit>(*dialog, "name_input");
        list = child<QListWidget>(*dialog, "steps_list");
        code = child<QLineEdit>(*dialog, "base_code_input");
        preview = child<QLabel>(*dialog, "preview_label");
        return dialog;
    }

    // Changing the index triggers the same handling as a user's choice. An unknown name gives -1,
    // which leaves the combo with no current entry.
    void choose(const QString &preset) { combo->setCurrentIndex(combo->findText(preset)); }

    // Searches again on every call. Choosing a preset or changing its optional modifiers changes
    // the set of boxes, so take a fresh list after such a step instead of keeping old pointers.
    QList<QCheckBox *> boxes(QWidget &dialog) { return dialog.findChildren<QCheckBox *>(); }

    // Reads the file anew, so it shows what was really written and not the dialog's own copy.
    PresetsFile stored() const { return PresetsFile::load(path); }

    tvm::test::ScopedDataDir data;
    ScriptedPrompts prompts;
    QString path;
    QComboBox *combo = nullptr;
    QLineEdit *name = nullptr;
    QListWidget *list = nullptr;
    QLineEdit *code = nullptr;
    QLabel *preview = nullptr;
};

} // namespace

TEST_F(PresetDialogTest, OpensWithTheWindowStepsAndNoPresetChosen)
{
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Procedure Presets"));
    EXPECT_EQ(dialog->size(), QSize(600, 700));
    // The fixed first entry is followed by the preset names in alphabetical order, not in file
    // order.
    EXPECT_EQ(combo_items(combo),
              (QStringList {"-- New Preset --", "Bare", "Cataract", "Vitrectomy"}));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_FALSE(name->isReadOnly());
    EXPECT_EQ(name->placeholderText(), QStringLiteral("Enter name for new preset"));
    EXPECT_EQ(code->placeholderText(), QStringLiteral("e.g., CC, CCPC"));
    EXPECT_EQ(rows(list), WINDOW_STEPS);
    EXPECT_EQ(preview->text(), QStringLiteral("(none)"));
    EXPECT_TRUE(boxes(*dialog).isEmpty());
    EXPECT_FALSE(button(*dialog, DELETE_PRESET)->isEnabled());
    EXPECT_EQ(list->dragDropMode(), QAbstractItemView::InternalMove);

    QStringList groups;
    for (QGroupBox *g : dialog->findChildren<QGroupBox *>())
        groups << g->title();
    EXPECT_EQ(groups,
              (QStringList {"Select or Create Preset", "Procedure Steps (Base + Optional)",
                            "Base Modifier Code", "Optional Modifiers (Check to add steps)"}));
    for (const QString &text :
         {ADD_BASE_STEP, EDIT_STEP, REMOVE_STEP, ADD_OPTIONAL, EDIT_SELECTED, REMOVE_SELECTED,
          SAVE_PRESET, DELETE_PRESET, QStringLiteral("Cancel"), QStringLiteral("Apply & Close")})
        EXPECT_NE(button(*dialog, text), nullptr);
    EXPECT_TRUE(button(*dialog, SAVE_PRESET)->styleSheet().contains("#28a745"));
    EXPECT_TRUE(button(*dialog, DELETE_PRESET)->styleSheet().contains("#dc3545"));
    EXPECT_TRUE(button(*dialog, "Apply & Close")->styleSheet().contains("#007bff"));
    EXPECT_TRUE(preview->styleSheet().contains("#00d000"));

    // The buttons close the dialog as they say.
    click(*dialog, "Apply & Close");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    click(*dialog, "Cancel");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(PresetDialogTest, UnreadablePresetsFileOpensWithoutPresets)
{
    // This replaces the valid file from SetUp before the dialog opens. Broken JSON leaves the
    // fixed entry alone in the combo, and the window's steps are still shown.
    tvm::test::write_file(path, "{ not json");
    auto dialog = open();
    EXPECT_EQ(combo_items(combo), QStringList {"-- New Preset --"});
    EXPECT_EQ(rows(list), WINDOW_STEPS);
}

TEST_F(PresetDialogTest, ChoosingPresetsAndNewPreset)
{
    auto dialog = open();
    choose("Cataract");
    EXPECT_EQ(name->text(), QStringLiteral("Cataract"));
    // The name of an existing preset is locked, so editing it cannot turn a save into a rename.
    EXPECT_TRUE(name->isReadOnly());
    EXPECT_EQ(rows(list), CATARACT_STEPS);
    EXPECT_EQ(code->text(), QStringLiteral("CC"));
    EXPECT_EQ(preview->text(), QStringLiteral("CC"));
    EXPECT_TRUE(button(*dialog, DELETE_PRESET)->isEnabled());
    const auto cataract_boxes = boxes(*dialog);
    ASSERT_EQ(cataract_boxes.size(), 2);
    EXPECT_EQ(cataract_boxes[0]->text(), QStringLiteral("Malyugin Ring"));
    EXPECT_FALSE(cataract_boxes[0]->isChecked());

    // Missing keys: the window's steps, no code, no optional modifiers.
    choose("Bare");
    EXPECT_EQ(rows(list), WINDOW_STEPS);
    EXPECT_EQ(preview->text(), QStringLiteral("(none)"));
    EXPECT_TRUE(boxes(*dialog).isEmpty());

    choose("-- New Preset --");
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_FALSE(name->isReadOnly());
    // Going back to the new entry loads the built-in default steps, not the window's steps that
    // were shown when the dialog opened.
    EXPECT_EQ(rows(list), tvm::DEFAULT_PRESET_STEPS);
    EXPECT_TRUE(code->text().isEmpty());
    EXPECT_FALSE(button(*dialog, DELETE_PRESET)->isEnabled());
}

TEST_F(PresetDialogTest, TickingAddsTaggedStepsAndSuffixes)
{
    auto dialog = open();
    choose("Cataract");
    auto b = boxes(*dialog);
    b[0]->click();
    // The suffix of a ticked modifier is appended to the base code: "CC" plus "R" gives "CCR".
    EXPECT_EQ(preview->text(), QStringLiteral("CCR"));
    EXPECT_EQ(rows(list), CATARACT_STEPS + tagged({"Insert Malyugin", "Remove Malyugin"}));
    // Row 4 is the first one after the four base steps, so it is the first tagged row and has the
    // highlight colour; row 0 is a base step and has not.
    EXPECT_EQ(list->item(4)->foreground().color(), QColor("#ffc107"));
    EXPECT_NE(list->item(0)->foreground().color(), QColor("#ffc107"));
    // The tag is for display and must not leave the dialog, so the returned steps are the plain
    // names.
    EXPECT_EQ(dialog->get_selected_steps(),
              (CATARACT_STEPS + QStringList {"Insert Malyugin", "Remove Malyugin"}));
    EXPECT_EQ(dialog->get_modifier(), QStringLiteral("CCR"));

    b[1]->click();
    EXPECT_EQ(preview->text(), QStringLiteral("CCRT"));
    b[0]->click(); // unticking removes only its own steps
    EXPECT_EQ(rows(list), CATARACT_STEPS + tagged({"Insert CTR"}));
    EXPECT_EQ(preview->text(), QStringLiteral("CCT"));

    // The base code is trimmed before the suffixes are added, so "  XY " with "T" still ticked
    // gives "XYT".
    code->setText(QStringLiteral("  XY "));
    EXPECT_EQ(preview->text(), QStringLiteral("XYT"));
}

TEST_F(PresetDialogTest, DraggedRowsSaveOnlyUntaggedStepsInTheirNewOrder)
{
    auto dialog = open();
    choose("Cataract");
    boxes(*dialog)[0]->click();
    // [Main wound, Rhexis, Phaco, IOL, Insert*, Remove*]: a tagged step to the middle, IOL first.
    ASSERT_TRUE(list->model()->moveRow({}, 4, {}, 1));
    // The first move put the tagged Insert step before row 1, giving Main wound, Insert*, Rhexis,
    // Phaco, IOL, Remove*. IOL is still at row 4, and this moves it to the front.
    ASSERT_TRUE(list->model()->moveRow({}, 4, {}, 0));
    EXPECT_EQ(dialog->shown_steps(),
              (QStringList {"IOL", "Main wound", tvm::tag_optional("Insert Malyugin"), "Rhexis",
                            "Phaco", tvm::tag_optional("Remove Malyugin")}));

    click(*dialog, SAVE_PRESET);
    EXPECT_EQ(prompts.titles(), QStringList {"Saved"}); // its own preset: no overwrite question
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("Preset 'Cataract' saved successfully!"));
    const PresetsFile file = stored();
    // Saving an existing preset keeps its place in the file.
    EXPECT_EQ(file.names(), (QStringList {"Cataract", "Vitrectomy", "Bare"}));
    const tvm::ProcedurePreset saved = file.preset("Cataract", {});
    EXPECT_EQ(saved.base_steps, (QStringList {"IOL", "Main wound", "Rhexis", "Phaco"}));
    // The saved code is the base code "CC", not the shown "CCR". Ticks and their suffixes belong
    // to the current case and not to the preset, while both optional modifiers stay defined in it.
    EXPECT_EQ(saved.modifier, QStringLiteral("CC"));
    EXPECT_EQ(saved.optional_modifiers.size(), 2);
}

TEST_F(PresetDialogTest, EditsStayInTheDialogUntilSaved)
{
    auto dialog = open();
    choose("Cataract");
    prompts.push(QStringLiteral("Capsule polish"));
    click(*dialog, ADD_BASE_STEP);
    code->setText(QStringLiteral("ZZ"));
    boxes(*dialog)[1]->click();
    // The added base step sits after the other base steps and before the tagged ones.
    EXPECT_EQ(rows(list),
              (CATARACT_STEPS + QStringList {"Capsule polish", tvm::tag_optional("Insert CTR")}));

    // Choosing another preset throws away the unsaved step, code and tick, so on return Cataract
    // is shown as it is in the file.
    choose("Vitrectomy");
    EXPECT_EQ(rows(list), (QStringList {"Trocars", "Core vitrectomy"}));
    choose("Cataract");
    EXPECT_EQ(rows(list), CATARACT_STEPS);
    EXPECT_EQ(code->text(), QStringLiteral("CC"));
    EXPECT_FALSE(boxes(*dialog)[1]->isChecked());
    EXPECT_EQ(preview->text(), QStringLiteral("CC"));
    EXPECT_EQ(stored().preset("Cataract", {}).base_steps, CATARACT_STEPS);
}

TEST_F(PresetDialogTest, AddingAnOptionalModifierKeepsTheTickedOnes)
{
    auto dialog = open();
    choose("Cataract");
    boxes(*dialog)[0]->click();
    // The callback runs when the next click opens the nested dialog. It plays the user there and
    // returns the result, which tells the caller whether Save was pressed.
    prompts.push_dialog([this](QDialog &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Configure Optional Modifier"));
        child<QLineEdit>(d, "label_input")->setText(QStringLiteral(" Iris hooks "));
        child<QLineEdit>(d, "suffix_input")->setText(QStringLiteral(" H "));
        // This answer is queued inside the callback because the nested dialog asks for the step
        // text while it is open. All three texts have outer spaces, which must be gone from the
        // stored modifier.
        prompts.push(QStringLiteral("  Insert hooks "));
        click(d, QStringLiteral("\u2795 Add Step"));
        click(d, QStringLiteral("Save"));
        return d.result();
    });
    click(*dialog, ADD_OPTIONAL);

    // The list of boxes is read again, since it now has a third entry. The new modifier comes last
    // and unticked, so neither its step nor its suffix shows yet.
    const auto b = boxes(*dialog);
    ASSERT_EQ(b.size(), 3);
    EXPECT_TRUE(b[0]->isChecked());
    EXPECT_FALSE(b[1]->isChecked());
    EXPECT_EQ(b[2]->text(), QStringLiteral("Iris hooks"));
    EXPECT_EQ(rows(list), CATARACT_STEPS + tagged({"Insert Malyugin", "Remove Malyugin"}));
    EXPECT_EQ(preview->text(), QStringLiteral("CCR"));
    b[2]->click();
    // Suffixes follow the order of the modifiers: "CC", then "R" from the first box and "H" from
    // the third.
    EXPECT_EQ(preview->text(), QStringLiteral("CCRH"));
    EXPECT_EQ(rows(list).last(), tvm::tag_optional("Insert hooks"));

    // A cancelled dialog adds nothing.
    click(*dialog, ADD_OPTIONAL);
    EXPECT_EQ(boxes(*dialog).size(), 3);
}

TEST_F(PresetDialogTest, EditingAndRemovingTheClickedOptionalModifier)
{
    auto dialog = open();
    choose("Cataract");
    // Edit Selected and Remove Selected act on the box clicked last, whatever is ticked, so this
    // click also chooses their target.
    boxes(*dialog)[0]->click(); // ticked and clicked last
    prompts.push_dialog([this](QDialog &d) {
        EXPECT_EQ(child<QLineEdit>(d, "label_input")->text(), QStringLiteral("Malyugin Ring"));
        EXPECT_EQ(rows(child<QListWidget>(d, "steps_list")),
                  (QStringList {"Insert Malyugin", "Remove Malyugin"}));
        child<QLineEdit>(d, "suffix_input")->setText(QStringLiteral("M"));
        // Row 1 is "Remove Malyugin"; taking it out leaves "Insert Malyugin" as the single step.
        child<QListWidget>(d, "steps_list")->setCurrentRow(1);
        click(d, QStringLiteral("\u274c Remove Step"));
        click(d, QStringLiteral("Save"));
        return d.result();
    });
    click(*dialog, EDIT_SELECTED);
    // The modifier stays ticked after the edit, and its rows and suffix are refreshed at once: two
    // tagged steps become one and "CCR" becomes "CCM".
    EXPECT_TRUE(boxes(*dialog)[0]->isChecked());
    EXPECT_EQ(rows(list), CATARACT_STEPS + tagged({"Insert Malyugin"}));
    EXPECT_EQ(preview->text(), QStringLiteral("CCM"));

    prompts.push(NO);
    click(*dialog, REMOVE_SELECTED);
    EXPECT_EQ(prompts.asked().back().text,
              QStringLiteral("Remove optional modifier 'Malyugin Ring'?"));
    EXPECT_EQ(boxes(*dialog).size(), 2);

    prompts.push(YES);
    click(*dialog, REMOVE_SELECTED);
    const auto b = boxes(*dialog);
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(b[0]->text(), QStringLiteral("Tension Ring"));
    // Removing a ticked modifier takes its steps and suffix along, so no tagged row is left
    // without an owner.
    EXPECT_EQ(rows(list), CATARACT_STEPS);
    EXPECT_EQ(preview->text(), QStringLiteral("CC"));

    // Nothing is clicked any more.
    prompts.clear();
    click(*dialog, EDIT_SELECTED);
    EXPECT_EQ(prompts.titles(), QStringList {"No Selection"});
}

TEST_F(PresetDialogTest, ActionsWithoutASelectionWarn)
{
    auto dialog = open();
    choose("Cataract");
    const std::pair<QString, QString> cases[] = {
        {EDIT_STEP, "Please select a step to edit."},
        {REMOVE_STEP, "Please select a step to remove."},
        {EDIT_SELECTED, "Please click on a checkbox first, then click Edit."},
        {REMOVE_SELECTED, "Please click on a checkbox first, then click Remove."},
    };
    for (const auto &[text, message] : cases) {
        // Starting each case with an empty record lets the size check prove that exactly one
        // message appeared.
        prompts.clear();
        click(*dialog, text);
        // A fatal check is needed here, because the next lines read the first entry.
        ASSERT_EQ(prompts.asked().size(), 1u) << text.toStdString();
        EXPECT_EQ(prompts.asked()[0].title, QStringLiteral("No Selection"));
        EXPECT_EQ(prompts.asked()[0].text, message);
        EXPECT_EQ(prompts.asked()[0].icon, tvm::Box::Warning);
    }
    EXPECT_EQ(rows(list), CATARACT_STEPS);
}

TEST_F(PresetDialogTest, EditingAndRemovingSteps)
{
    auto dialog = open();
    choose("Cataract");
    boxes(*dialog)[1]->click();

    // A tagged step keeps its tag and its selection.
    list->setCurrentRow(4);
    prompts.push(QStringLiteral(" Insert ring "));
    click(*dialog, EDIT_STEP);
    EXPECT_EQ(prompts.asked().back().title, QStringLiteral("Edit Step"));
    EXPECT_EQ(rows(list)[4], tvm::tag_optional("Insert ring"));
    EXPECT_EQ(list->currentRow(), 4);
    EXPECT_TRUE(list->item(4)->isSelected());

    // A base step is renamed in the base steps as well; an empty answer changes nothing.
    list->setCurrentRow(1);
    // This answer is empty once trimmed, so the step keeps its name.
    prompts.push(QStringLiteral("   "));
    click(*dialog, EDIT_STEP);
    EXPECT_EQ(rows(list)[1], QStringLiteral("Rhexis"));
    prompts.push(QStringLiteral("Capsulorhexis"));
    click(*dialog, EDIT_STEP);
    EXPECT_EQ(rows(list)[1], QStringLiteral("Capsulorhexis"));

    list->setCurrentRow(2);
    prompts.push(NO);
    click(*dialog, REMOVE_STEP);
    EXPECT_EQ(prompts.asked().back().title, QStringLiteral("Confirm Delete"));
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("Remove step 'Phaco'?"));
    // Four base steps and one tagged step are still there after No.
    EXPECT_EQ(rows(list).size(), 5);
    list->setCurrentRow(2);
    prompts.push(YES);
    click(*dialog, REMOVE_STEP);
    EXPECT_EQ(
        rows(list),
        (QStringList {"Main wound", "Capsulorhexis", "IOL", tvm::tag_optional("Insert ring")}));

    click(*dialog, SAVE_PRESET);
    // The rename and the removal reach the file, and the tagged step is left out of it.
    EXPECT_EQ(stored().preset("Cataract", {}).base_steps,
              (QStringList {"Main wound", "Capsulorhexis", "IOL"}));
}

TEST_F(PresetDialogTest, SaveRefusesWithoutNameOrSteps)
{
    {
        // The blocks end each dialog before the next opens; open() then points the fixture's
        // fields at the new widgets.
        auto dialog = open();
        click(*dialog, SAVE_PRESET);
        EXPECT_EQ(prompts.titles(), QStringList {"No Name"});
        EXPECT_EQ(prompts.asked()[0].text, QStringLiteral("Please enter a name for the preset."));
    }
    prompts.clear();
    {
        // The name is filled in here so that the check for a missing name passes and the one for
        // missing steps is reached.
        auto dialog = open(QStringList {}); // no base steps
        name->setText(QStringLiteral("Empty"));
        click(*dialog, SAVE_PRESET);
        EXPECT_EQ(prompts.titles(), QStringList {"No Steps"});
        EXPECT_EQ(prompts.asked()[0].text, QStringLiteral("Please add at least one base step."));
    }
    EXPECT_FALSE(stored().contains("Empty"));
}

TEST_F(PresetDialogTest, SavingUnderAnExistingNameAsksBeforeOverwriting)
{
    // Comparing the raw bytes shows that answering No does not rewrite the file at all, not even
    // with equal content.
    const QByteArray before = tvm::test::read_file(path);
    auto dialog = open();
    // The name is trimmed before it is compared, so it clashes with the stored "Vitrectomy". The
    // overwrite question is asked because this preset was not the one chosen in the combo.
    name->setText(QStringLiteral(" Vitrectomy "));
    code->setText(QStringLiteral("NEW"));
    prompts.push(NO);
    click(*dialog, SAVE_PRESET);
    EXPECT_EQ(prompts.titles(), QStringList {"Overwrite?"});
    EXPECT_EQ(prompts.asked()[0].text,
              QStringLiteral("Preset 'Vitrectomy' already exists. Overwrite?"));
    EXPECT_EQ(tvm::test::read_file(path), before);

    prompts.push(YES);
    click(*dialog, SAVE_PRESET);
    const PresetsFile file = stored();
    EXPECT_EQ(file.names(), (QStringList {"Cataract", "Vitrectomy", "Bare"})); // kept its place
    // Overwriting replaces the whole preset: the steps are the window's and "NEW" takes the place
    // of "PPV".
    EXPECT_EQ(file.preset("Vitrectomy", {}), (tvm::ProcedurePreset {WINDOW_STEPS, "NEW", {}}));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Vitrectomy"));
    // After the save the dialog treats the preset as chosen, so its name is locked from here on.
    EXPECT_TRUE(name->isReadOnly());
}

TEST_F(PresetDialogTest, NewPresetIsAppendedToFileAndCombo)
{
    auto dialog = open();
    name->setText(QStringLiteral("Alpha"));
    code->setText(QStringLiteral(" AL "));
    click(*dialog, SAVE_PRESET);
    EXPECT_EQ(prompts.titles(), QStringList {"Saved"});
    EXPECT_EQ(stored().names(), (QStringList {"Cataract", "Vitrectomy", "Bare", "Alpha"}));
    EXPECT_EQ(stored().preset("Alpha", {}).modifier, QStringLiteral("AL"));
    // The new name goes to the end of the combo, although "Alpha" would come first in alphabetical
    // order.
    EXPECT_EQ(combo_items(combo).last(), QStringLiteral("Alpha"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Alpha"));
    EXPECT_TRUE(name->isReadOnly());
    EXPECT_TRUE(button(*dialog, DELETE_PRESET)->isEnabled());
    // Saving selects the new entry without losing the steps that were on screen.
    EXPECT_EQ(rows(list), WINDOW_STEPS);
}

TEST_F(PresetDialogTest, FailedWritesReportAndKeepEverything)
{
    // The presets path lies below a regular file: every write fails.
    const QString blocker = QDir(data.path()).filePath("blocker");
    tvm::test::write_file(blocker, "x");
    // A path below a regular file cannot be created, so saving fails, and it does so without
    // relying on permissions.
    const QString bad_path = blocker + "/procedure_presets.json";
    tvm::test::write_file(path, PRESETS);
    // Built directly instead of through open(), because this dialog needs its own path. The
    // fixture's widget pointers stay null in this test, so the widgets are looked up by hand.
    ProcedurePresetDialog dialog(WINDOW_STEPS, prompts, nullptr, bad_path);
    auto *name_field = child<QLineEdit>(dialog, "name_input");
    name_field->setText(QStringLiteral("Kept"));
    click(dialog, SAVE_PRESET);
    ASSERT_EQ(prompts.titles(), QStringList {"Error"});
    EXPECT_EQ(prompts.asked()[0].icon, tvm::Box::Critical);
    EXPECT_TRUE(prompts.asked()[0].text.startsWith("Failed to save presets: "));
    EXPECT_TRUE(dialog.stored_presets().contains("Kept")); // can be saved again

    // A failed delete leaves the preset in the copy and the combo.
    ProcedurePresetDialog with_presets(WINDOW_STEPS, prompts);
    auto *preset_combo = child<QComboBox>(with_presets, "preset_combo");
    preset_combo->setCurrentIndex(preset_combo->findText("Bare"));
    QFile::remove(path);
    // Creating the inner folder also creates `path` itself as a folder.
    QDir().mkpath(path + "/occupied"); // a non-empty folder cannot be replaced by a file
    prompts.clear();
    prompts.push(YES);
    click(with_presets, DELETE_PRESET);
    // The delete was confirmed and then failed on writing, so both messages appear in this order
    // and no "Deleted" follows.
    EXPECT_EQ(prompts.titles(), (QStringList {"Confirm Delete", "Error"}));
    EXPECT_TRUE(with_presets.stored_presets().contains("Bare"));
    EXPECT_EQ(preset_combo->currentText(), QStringLiteral("Bare"));
}

TEST_F(PresetDialogTest, DeletingAPreset)
{
    auto dialog = open();
    // The button is disabled for this entry, and Qt ignores click() on a disabled button.
    click(*dialog, DELETE_PRESET); // "-- New Preset --": nothing happens
    EXPECT_TRUE(prompts.asked().empty());

    choose("Vitrectomy");
    prompts.push(NO);
    click(*dialog, DELETE_PRESET);
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("Delete preset 'Vitrectomy'?"));
    // Answering No leaves the preset in the file.
    EXPECT_TRUE(stored().contains("Vitrectomy"));

    prompts.push(YES);
    click(*dialog, DELETE_PRESET);
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("Deleted"));
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("Preset 'Vitrectomy' deleted."));
    EXPECT_EQ(stored().names(), (QStringList {"Cataract", "Bare"}));
    // Both the file and the combo lose the entry, each keeping its own order, and the selection
    // returns to the new entry.
    EXPECT_EQ(combo_items(combo), (QStringList {"-- New Preset --", "Bare", "Cataract"}));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_FALSE(button(*dialog, DELETE_PRESET)->isEnabled());
}

// Needs no fixture, because this dialog edits one value in memory and hands it back through
// get_config().
TEST(OptionalModifierDialog, EditsOneOptionalModifier)
{
    ScriptedPrompts prompts;
    OptionalModifierDialog empty(prompts);
    EXPECT_EQ(empty.windowTitle(), QStringLiteral("Configure Optional Modifier"));
    EXPECT_EQ(empty.size(), QSize(500, 400));
    // With nothing passed in and nothing typed, the result equals a default-constructed modifier.
    EXPECT_EQ(empty.get_config(), OptionalModifier {});
    EXPECT_EQ(child<QLineEdit>(empty, "label_input")->placeholderText(),
              QStringLiteral("e.g., Malyugin Ring"));
    EXPECT_EQ(child<QLineEdit>(empty, "suffix_input")->placeholderText(),
              QStringLiteral("e.g., R (will append to base modifier)"));
    auto *example = child<QLabel>(empty, "example_label");
    EXPECT_TRUE(example->text().contains(
        "When checked, modifier 'CC' becomes 'CCR' and the two steps are added to the list."));
    EXPECT_TRUE(example->styleSheet().contains("#f0f0f0"));

    OptionalModifierDialog dialog(prompts, OptionalModifier {"Ring", "R", {"A", "B"}});
    auto *list = child<QListWidget>(dialog, "steps_list");
    child<QLineEdit>(dialog, "label_input")->setText(QStringLiteral("  Malyugin Ring "));
    child<QLineEdit>(dialog, "suffix_input")->setText(QStringLiteral(" R "));

    click(dialog, QStringLiteral("\u270f\ufe0f Edit Step"));
    EXPECT_EQ(prompts.titles(), QStringList {"No Selection"});
    EXPECT_EQ(prompts.asked()[0].text, QStringLiteral("Please select a step to edit."));
    click(dialog, QStringLiteral("\u274c Remove Step")); // no selection: nothing, no question
    EXPECT_EQ(list->count(), 2);

    prompts.push(QStringLiteral(" C "));
    click(dialog, QStringLiteral("\u2795 Add Step"));
    // An empty answer adds no step, so the list stays at A, B, C after this click.
    prompts.push(QStringLiteral(""));
    click(dialog, QStringLiteral("\u2795 Add Step"));
    list->setCurrentRow(0);
    prompts.push(QStringLiteral("Insert Malyugin"));
    click(dialog, QStringLiteral("\u270f\ufe0f Edit Step"));
    // The steps are now Insert Malyugin, B, C, so row 1 is B. It goes without a question, unlike a
    // step in the preset dialog, and no answer is queued for it.
    list->setCurrentRow(1);
    click(dialog, QStringLiteral("\u274c Remove Step"));

    // The label and suffix come back trimmed, and the steps are in list order.
    EXPECT_EQ(dialog.get_config(),
              (OptionalModifier {"Malyugin Ring", "R", {"Insert Malyugin", "C"}}));
    click(dialog, QStringLiteral("Save"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
