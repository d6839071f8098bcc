/*
 * Lets the user pick, edit, save and delete procedure presets, and works out the step list and
 * modifier code that result from the ticked optional modifiers. The state lives in member lists,
 * and the widgets are redrawn from it: most actions change base_steps, modified_steps,
 * optional_modifiers or ticked and then call a rebuild method. Dragging goes the other way, with
 * the list's rows copied back into modified_steps. Steps from a ticked modifier sit in
 * modified_steps with a tag that sets them apart from base steps, and the tag is stripped when the
 * steps are handed out. Preset changes reach the presets file only through saving or deleting, not
 * through closing the dialog.
 */
#include "procedure_preset_dialog.h"

#include "base/console.h"
#include "base/error.h"
#include "optional_modifier_dialog.h"
#include "base/prompts.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>


namespace tvm {

namespace {

// Text colour for the rows that came from a ticked modifier, so that they stand out from the base
// steps.
const QColor OPTIONAL_STEP_COLOUR(QStringLiteral("#ffc107"));

QPushButton *make_button(const QString &text, QWidget *parent, const QString &style = {})
{
    auto *button = new QPushButton(text, parent);
    if (!style.isEmpty())
        button->setStyleSheet(style);
    return button;
}

} // namespace

// The base list and the working list both start as the caller's current steps, with no optional
// modifiers.
ProcedurePresetDialog::ProcedurePresetDialog(const QStringList &current_steps_, Prompts &prompts,
                                             QWidget *parent, QString presets_path)
    : QDialog(parent)
    , prompts_(prompts)
    , presets_path_(std::move(presets_path))
    , current_steps(current_steps_)
    , base_steps(current_steps_)
    , modified_steps(current_steps_)
{
    setWindowTitle(QStringLiteral("Procedure Presets"));
    setModal(true);
    resize(600, 700);
    // The order matters: build_ui fills the preset box from the loaded presets, and rebuild_all
    // writes into widgets that build_ui creates.
    load_presets();
    build_ui();
    rebuild_all();
}

// Loading, saving and deleting all go through here, so they work on the same file. An empty
// constructor path selects the default one.
QString ProcedurePresetDialog::resolved_presets_path() const
{
    return presets_path_.isEmpty() ? PresetsFile::default_path() : presets_path_;
}

// A missing file is not an error and leaves the preset collection empty. A file that fails to load
// is reported on the console and also gives an empty collection, so the dialog still opens.
void ProcedurePresetDialog::load_presets()
{
    try {
        const QString path = resolved_presets_path();
        if (QFileInfo::exists(path))
            presets = PresetsFile::load(path);
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Error loading presets: %1").arg(error_text(e)));
        presets = PresetsFile();
    }
}

void ProcedurePresetDialog::build_ui()
{
    auto *layout = new QVBoxLayout(this);

    // 1. Choosing or naming a preset.
    auto *select_group = new QGroupBox(QStringLiteral("Select or Create Preset"), this);
    auto *select_form = new QFormLayout(select_group);
    preset_combo = new QComboBox(select_group);
    preset_combo->setObjectName(QStringLiteral("preset_combo"));
    preset_combo->addItem(QLatin1String(NEW_PRESET_ENTRY));
    preset_combo->addItems(presets.sorted_names());
    // Connected after the entries are added, because the first item added to an empty combo box
    // becomes current and emits this signal. Connected earlier, it would run on_preset_selected
    // before the other widgets exist and replace the caller's steps with the defaults.
    connect(preset_combo, &QComboBox::currentIndexChanged, this,
            &ProcedurePresetDialog::on_preset_selected);
    select_form->addRow(QStringLiteral("Preset:"), preset_combo);
    name_input = new QLineEdit(select_group);
    name_input->setObjectName(QStringLiteral("name_input"));
    name_input->setPlaceholderText(QStringLiteral("Enter name for new preset"));
    select_form->addRow(QStringLiteral("Preset Name:"), name_input);
    layout->addWidget(select_group);

    // 2. The steps, base and optional.
    auto *steps_group = new QGroupBox(QStringLiteral("Procedure Steps (Base + Optional)"), this);
    auto *steps_layout = new QVBoxLayout(steps_group);
    steps_list = new QListWidget(steps_group);
    steps_list->setObjectName(QStringLiteral("steps_list"));
    steps_list->setSelectionMode(QAbstractItemView::SingleSelection);
    steps_list->setDragDropMode(QAbstractItemView::InternalMove);
    steps_list->setDefaultDropAction(Qt::MoveAction);
    // A drop may arrive as one move or as an insertion followed by a removal; either way the
    // rows' texts are the list once the last signal has come.
    connect(steps_list->model(), &QAbstractItemModel::rowsMoved, this,
            &ProcedurePresetDialog::on_rows_moved);
    connect(steps_list->model(), &QAbstractItemModel::rowsRemoved, this,
            &ProcedurePresetDialog::on_rows_moved);
    steps_layout->addWidget(steps_list);
    auto *step_buttons = new QHBoxLayout;
    auto *add_step_btn = make_button(QStringLiteral("\u2795 Add Base Step"), steps_group);
    auto *edit_step_btn = make_button(QStringLiteral("\u270f\ufe0f Edit Step"), steps_group);
    auto *remove_step_btn = make_button(QStringLiteral("\u274c Remove Step"), steps_group);
    connect(add_step_btn, &QPushButton::clicked, this, &ProcedurePresetDialog::add_base_step);
    connect(edit_step_btn, &QPushButton::clicked, this, &ProcedurePresetDialog::edit_step);
    connect(remove_step_btn, &QPushButton::clicked, this, &ProcedurePresetDialog::remove_step);
    step_buttons->addWidget(add_step_btn);
    step_buttons->addWidget(edit_step_btn);
    step_buttons->addWidget(remove_step_btn);
    steps_layout->addLayout(step_buttons);
    layout->addWidget(steps_group);

    // 3. The base code.
    auto *code_group = new QGroupBox(QStringLiteral("Base Modifier Code"), this);
    auto *code_form = new QFormLayout(code_group);
    base_code_input = new QLineEdit(code_group);
    base_code_input->setObjectName(QStringLiteral("base_code_input"));
    base_code_input->setPlaceholderText(QStringLiteral("e.g., CC, CCPC"));
    // update_preview writes to preview_label, which is created further down, so the code field
    // must not be given any text until build_ui has finished.
    connect(base_code_input, &QLineEdit::textChanged, this, &ProcedurePresetDialog::update_preview);
    code_form->addRow(QStringLiteral("Base Code:"), base_code_input);
    layout->addWidget(code_group);

    // 4. The optional modifiers.
    auto *optional_group
        = new QGroupBox(QStringLiteral("Optional Modifiers (Check to add steps)"), this);
    auto *optional_layout = new QVBoxLayout(optional_group);
    auto *scroll = new QScrollArea(optional_group);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(150);
    checkbox_container = new QWidget(scroll);
    checkbox_layout = new QVBoxLayout(checkbox_container);
    // The stretch stays the last layout item and pushes the check boxes to the top;
    // rebuild_checkboxes relies on it when it works out where to insert.
    checkbox_layout->addStretch();
    scroll->setWidget(checkbox_container);
    optional_layout->addWidget(scroll);
    auto *optional_buttons = new QHBoxLayout;
    auto *add_mod_btn = make_button(QStringLiteral("\u2795 Add Optional Modifier"), optional_group);
    auto *edit_mod_btn = make_button(QStringLiteral("\u270f\ufe0f Edit Selected"), optional_group);
    auto *remove_mod_btn = make_button(QStringLiteral("\u274c Remove Selected"), optional_group);
    connect(add_mod_btn, &QPushButton::clicked, this,
            &ProcedurePresetDialog::add_optional_modifier);
    connect(edit_mod_btn, &QPushButton::clicked, this,
            &ProcedurePresetDialog::edit_optional_modifier);
    connect(remove_mod_btn, &QPushButton::clicked, this,
            &ProcedurePresetDialog::remove_optional_modifier);
    optional_buttons->addWidget(add_mod_btn);
    optional_buttons->addWidget(edit_mod_btn);
    optional_buttons->addWidget(remove_mod_btn);
    optional_layout->addLayout(optional_buttons);
    layout->addWidget(optional_group);

    // 5. The preview.
    auto *preview_row = new QHBoxLayout;
    preview_row->addWidget(new QLabel(QStringLiteral("Final Modifier:"), this));
    preview_label = new QLabel(this);
    preview_label->setObjectName(QStringLiteral("preview_label"));
    preview_label->setStyleSheet(
        QStringLiteral("font-weight: bold; color: #00d000; font-size: 14px;"));
    preview_row->addWidget(preview_label);
    preview_row->addStretch();
    layout->addLayout(preview_row);

    // 6. The dialog's buttons.
    auto *buttons = new QHBoxLayout;
    auto *save_btn = make_button(
        QStringLiteral("\U0001F4BE Save Preset"), this,
        QStringLiteral("background-color: #28a745; color: white; font-weight: bold;"));
    delete_btn = make_button(QStringLiteral("\U0001F5D1\ufe0f Delete Preset"), this,
                             QStringLiteral("background-color: #dc3545; color: white;"));
    // The dialog opens on the entry for a new preset, where there is nothing to delete.
    // on_preset_selected switches the button on for rows above 0.
    delete_btn->setEnabled(false);
    auto *cancel_btn = make_button(QStringLiteral("Cancel"), this);
    // "&&" shows one ampersand instead of marking a shortcut letter.
    auto *apply_btn = make_button(
        QStringLiteral("Apply && Close"), this,
        QStringLiteral("background-color: #007bff; color: white; font-weight: bold;"));
    connect(save_btn, &QPushButton::clicked, this, &ProcedurePresetDialog::save_preset);
    connect(delete_btn, &QPushButton::clicked, this, &ProcedurePresetDialog::delete_preset);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    // Accepts without writing the presets file. The outcome is read through get_selected_steps and
    // get_modifier, which use the current state whether or not it was saved as a preset.
    connect(apply_btn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(save_btn);
    buttons->addWidget(delete_btn);
    buttons->addStretch();
    buttons->addWidget(cancel_btn);
    buttons->addWidget(apply_btn);
    layout->addLayout(buttons);
}

// Returns base and optional steps together in the order shown, with the tags removed so that they
// don't leak out of the dialog.
QStringList ProcedurePresetDialog::get_selected_steps() const
{
    return strip_optional_tags(modified_steps);
}

// Computed on each call from the code field and the ticks, so there is no cached value to keep up
// to date. ticked has to run parallel to optional_modifiers: entry i of one belongs to entry i of
// the other.
QString ProcedurePresetDialog::get_modifier() const
{
    return final_modifier(base_code_input->text(), optional_modifiers, ticked);
}

// Replaces the whole editing state with that of the chosen row, dropping unsaved edits. Row 0 is
// the entry for a new preset, and -1 means that no row is current; both give the default steps, an
// empty code and no optional modifiers.
void ProcedurePresetDialog::on_preset_selected(int index)
{
    if (index <= 0) {
        name_input->clear();
        name_input->setReadOnly(false);
        delete_btn->setEnabled(false);
        base_steps = DEFAULT_PRESET_STEPS;
        base_code_input->clear();
        optional_modifiers.clear();
    } else {
        const QString name = preset_combo->itemText(index);
        name_input->setText(name);
        // The name of an existing preset is locked, so saving writes back to the same preset
        // instead of creating a second one under a new name.
        name_input->setReadOnly(true);
        const ProcedurePreset preset = presets.contains(name)
            ? presets.preset(name, current_steps)
            : ProcedurePreset {current_steps, {}, {}};
        base_steps = preset.base_steps;
        // Setting the text can trigger update_preview at once, while optional_modifiers and ticked
        // still belong to the previous preset. They match each other at that point, and
        // rebuild_all below replaces the passing preview.
        base_code_input->setText(preset.modifier);
        optional_modifiers = preset.optional_modifiers;
        delete_btn->setEnabled(true);
    }
    // A new set of optional modifiers starts unticked, with none clicked.
    ticked = QList<bool>(optional_modifiers.size(), false);
    clicked_modifier.reset();
    modified_steps = base_steps;
    rebuild_all();
}

void ProcedurePresetDialog::rebuild_all()
{
    rebuild_step_list();
    rebuild_checkboxes();
    update_preview();
}

// Redraws the list from modified_steps. Clearing loses the selection, so a caller that wants a row
// selected afterwards passes it in; a row outside the new list is ignored.
void ProcedurePresetDialog::rebuild_step_list(std::optional<int> select_row)
{
    // While this is set, on_rows_moved ignores the list's signals. Otherwise a half-filled list
    // could be copied over modified_steps while the loop below is still reading it.
    rebuilding_ = true;
    steps_list->clear();
    for (const QString &entry : std::as_const(modified_steps)) {
        // Passing the list as parent appends the item and gives the list ownership of it.
        auto *item = new QListWidgetItem(entry, steps_list);
        if (is_optional_entry(entry))
            item->setForeground(OPTIONAL_STEP_COLOUR);
    }
    rebuilding_ = false;
    if (select_row && *select_row >= 0 && *select_row < steps_list->count())
        steps_list->setCurrentRow(*select_row);
}

// Recreates all the boxes, because each handler holds the position of its modifier and a removal
// shifts those positions. Not to be called from a box's own signal, as the box would be deleted
// while it is still emitting.
void ProcedurePresetDialog::rebuild_checkboxes()
{
    for (QCheckBox *box : std::as_const(checkboxes))
        delete box;
    checkboxes.clear();
    // Keeps ticked as long as optional_modifiers; entries gained by growing are false.
    ticked.resize(optional_modifiers.size());
    for (qsizetype i = 0; i < optional_modifiers.size(); ++i) {
        auto *box = new QCheckBox(optional_modifiers[i].label, checkbox_container);
        box->setStyleSheet(QStringLiteral("font-size: 12px;"));
        // Done before the handlers are connected, so restoring a tick doesn't reach
        // on_checkbox_toggled and append the modifier's steps a second time.
        box->setChecked(ticked[i]);
        const int index = int(i);
        // Edit and remove act on the box clicked last, whether that click ticked or unticked it.
        // clicked comes from user action and not from setChecked, so redrawing the boxes leaves
        // the choice alone.
        connect(box, &QCheckBox::clicked, this, [this, index] { clicked_modifier = index; });
        connect(box, &QCheckBox::toggled, this,
                [this, index](bool checked) { on_checkbox_toggled(index, checked); });
        // Before the trailing stretch.
        checkbox_layout->insertWidget(checkbox_layout->count() - 1, box);
        checkboxes << box;
    }
}

void ProcedurePresetDialog::update_preview()
{
    const QString modifier = get_modifier();
    preview_label->setText(modifier.isEmpty() ? QStringLiteral("(none)") : modifier);
}

// Steps go to the end of the working list, so ticking a box again after unticking it does not
// restore places they had been dragged to.
void ProcedurePresetDialog::append_tagged(const QStringList &steps)
{
    for (const QString &step : steps)
        modified_steps << tag_optional(step);
}

// Takes out one matching entry per step, the first found. If two ticked modifiers both add
// "Stain", the list holds two tagged copies and unticking one modifier leaves the other copy. An
// untagged base step of the same name does not match, and a step that is no longer listed is
// skipped.
void ProcedurePresetDialog::remove_tagged(const QStringList &steps)
{
    for (const QString &step : steps)
        modified_steps.removeOne(tag_optional(step));
}

// Records the tick and adds or removes the modifier's steps; base_steps is not touched. Only the
// step list and the preview are redrawn, because the box that sent the signal must survive the
// call.
void ProcedurePresetDialog::on_checkbox_toggled(int index, bool checked)
{
    if (index < 0 || index >= optional_modifiers.size())
        return;
    ticked[index] = checked;
    if (checked)
        append_tagged(optional_modifiers[index].insert_steps);
    else
        remove_tagged(optional_modifiers[index].insert_steps);
    rebuild_step_list();
    update_preview();
}

// Takes the order after a drag from the row texts, which carry the tags, so optional steps stay
// recognisable. When a drop arrives as insertion and removal, the copy is made at the removal,
// when the moved row is no longer listed twice. base_steps keeps its old order until save_preset.
void ProcedurePresetDialog::on_rows_moved()
{
    if (rebuilding_)
        return;
    QStringList rows;
    for (int i = 0; i < steps_list->count(); ++i)
        rows << steps_list->item(i)->text();
    modified_steps = rows;
}

// Returns -1 when nothing is selected. The row serves directly as an index into modified_steps,
// which works because the list shows one row per entry in the same order.
int ProcedurePresetDialog::selected_step_row() const
{
    const QList<QListWidgetItem *> selected = steps_list->selectedItems();
    return selected.isEmpty() ? -1 : steps_list->row(selected.first());
}

void ProcedurePresetDialog::add_base_step()
{
    const std::optional<QString> name = prompts_.get_text(this, QStringLiteral("Add Base Step"),
                                                          QStringLiteral("Enter step name:"));
    if (!name || name->trimmed().isEmpty())
        return;
    // The step goes into both lists: base_steps records it as part of the preset, and
    // modified_steps is what is shown. It lands after any optional steps already present.
    base_steps << name->trimmed();
    modified_steps << name->trimmed();
    rebuild_step_list();
}

// Renames the selected step in its place. The prompt shows the name without its tag, and the tag
// is put back afterwards, so an optional step stays optional.
void ProcedurePresetDialog::edit_step()
{
    const int row = selected_step_row();
    if (row < 0 || row >= modified_steps.size()) {
        prompts_.warning(this, QStringLiteral("No Selection"),
                         QStringLiteral("Please select a step to edit."));
        return;
    }
    const QString old_entry = modified_steps[row];
    const bool optional = is_optional_entry(old_entry);
    const QString old_name = strip_optional_tag(old_entry);
    const std::optional<QString> name
        = prompts_.get_text(this, QStringLiteral("Edit Step"), QStringLiteral("Enter step name:"),
                            Box::Normal, old_name);
    if (!name || name->trimmed().isEmpty())
        return;
    const QString new_name = name->trimmed();
    modified_steps[row] = optional ? tag_optional(new_name) : new_name;
    // Base steps are found by text, since the two lists can differ in order and length. With base
    // steps A, B and working list B, A, tagged C, renaming row 0 changes base_steps[1]. Renaming
    // an optional step changes only the working list, not the modifier's own definition.
    if (!optional) {
        const qsizetype at = base_steps.indexOf(old_entry);
        if (at >= 0)
            base_steps[at] = new_name;
    }
    rebuild_step_list(row);
}

// Removes the selected step from the working list, and from base_steps too when it is not
// optional. Removing an optional step leaves its modifier ticked and its definition unchanged.
void ProcedurePresetDialog::remove_step()
{
    const int row = selected_step_row();
    if (row < 0 || row >= modified_steps.size()) {
        prompts_.warning(this, QStringLiteral("No Selection"),
                         QStringLiteral("Please select a step to remove."));
        return;
    }
    const QString entry = modified_steps[row];
    if (!prompts_.question(this, QStringLiteral("Confirm Delete"),
                           QStringLiteral("Remove step '%1'?").arg(entry)))
        return;
    // Removed by position, so of two entries with the same text the selected one goes.
    modified_steps.removeAt(row);
    if (!is_optional_entry(entry))
        base_steps.removeOne(entry);
    rebuild_step_list();
}

void ProcedurePresetDialog::add_optional_modifier()
{
    OptionalModifierDialog dialog(prompts_, std::nullopt, this);
    if (prompts_.exec_dialog(dialog) != QDialog::Accepted)
        return;
    optional_modifiers << dialog.get_config();
    // Grows together with optional_modifiers to keep the two parallel. The new modifier starts
    // unticked, so modified_steps is unaffected and the step list needs no redraw.
    ticked << false;
    rebuild_checkboxes();
    update_preview();
}

void ProcedurePresetDialog::edit_optional_modifier()
{
    // The index is checked as well as its presence, because it is used to address both
    // optional_modifiers and ticked.
    if (!clicked_modifier || *clicked_modifier >= optional_modifiers.size()) {
        prompts_.warning(this, QStringLiteral("No Selection"),
                         QStringLiteral("Please click on a checkbox first, then click Edit."));
        return;
    }
    const int index = *clicked_modifier;
    OptionalModifierDialog dialog(prompts_, optional_modifiers[index], this);
    if (prompts_.exec_dialog(dialog) != QDialog::Accepted)
        return;
    const OptionalModifier edited = dialog.get_config();
    // A ticked modifier already has its steps in the working list, so they are swapped for the
    // edited ones. This must come before the assignment below, which overwrites the old step names
    // needed to find them. The new steps are placed at the end.
    if (ticked[index]) {
        remove_tagged(optional_modifiers[index].insert_steps);
        append_tagged(edited.insert_steps);
    }
    optional_modifiers[index] = edited;
    rebuild_all();
}

void ProcedurePresetDialog::remove_optional_modifier()
{
    if (!clicked_modifier || *clicked_modifier >= optional_modifiers.size()) {
        prompts_.warning(this, QStringLiteral("No Selection"),
                         QStringLiteral("Please click on a checkbox first, then click Remove."));
        return;
    }
    const int index = *clicked_modifier;
    if (!prompts_.question(
            this, QStringLiteral("Confirm Delete"),
            QStringLiteral("Remove optional modifier '%1'?").arg(optional_modifiers[index].label)))
        return;
    // Its steps leave the working list first, while the modifier can still be looked up at this
    // index.
    if (ticked[index])
        remove_tagged(optional_modifiers[index].insert_steps);
    optional_modifiers.removeAt(index);
    ticked.removeAt(index);
    // Later modifiers move down by one: after removing index 0 of three, the former 1 and 2 are 0
    // and 1. The old choice would point at a different modifier, and the rebuild gives the boxes
    // their new indexes.
    clicked_modifier.reset();
    rebuild_all();
}

// Checks the name and the steps, asks before overwriting, writes the file and then selects the
// saved preset in the combo box.
void ProcedurePresetDialog::save_preset()
{
    const QString name = name_input->text().trimmed();
    if (name.isEmpty()) {
        prompts_.warning(this, QStringLiteral("No Name"),
                         QStringLiteral("Please enter a name for the preset."));
        return;
    }
    if (base_steps.isEmpty()) {
        prompts_.warning(this, QStringLiteral("No Steps"),
                         QStringLiteral("Please add at least one base step."));
        return;
    }
    // Saving the preset that is currently selected needs no question. On the entry for a new
    // preset chosen is empty, so any name already in use is asked about.
    const QString chosen
        = preset_combo->currentIndex() > 0 ? preset_combo->currentText() : QString();
    if (presets.contains(name) && name != chosen
        && !prompts_.question(this, QStringLiteral("Overwrite?"),
                              QStringLiteral("Preset '%1' already exists. Overwrite?").arg(name)))
        return;

    // Drags and edits show in modified_steps, so the base steps are taken from it in their
    // displayed order. Steps of ticked modifiers are stored through optional_modifiers, and the
    // ticks themselves are not saved.
    base_steps = untagged_entries(modified_steps);
    presets.set_preset(name, {base_steps, base_code_input->text().trimmed(), optional_modifiers});
    try {
        presets.save(resolved_presets_path());
    } catch (const std::exception &e) {
        // The preset stays in this dialog's copy, so that it can be saved again.
        prompts_.critical(this, QStringLiteral("Error"),
                          QStringLiteral("Failed to save presets: %1").arg(error_text(e)));
        return;
    }
    prompts_.information(this, QStringLiteral("Saved"),
                         QStringLiteral("Preset '%1' saved successfully!").arg(name));
    int index = preset_combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        preset_combo->addItem(name);
        index = preset_combo->count() - 1;
    }
    // For a new preset this changes the row and runs on_preset_selected, which loads the saved
    // preset with its boxes unticked and optional steps gone from the list. Saving the row that is
    // already current emits no signal, so the ticks stay.
    preset_combo->setCurrentIndex(index);
    name_input->setReadOnly(true);
}

// Deletes the selected preset after a confirmation. If writing the file fails, the preset stays in
// memory, in the combo box and on screen.
void ProcedurePresetDialog::delete_preset()
{
    const int index = preset_combo->currentIndex();
    if (index <= 0)
        return;
    const QString name = preset_combo->itemText(index);
    if (!presets.contains(name))
        return;
    if (!prompts_.question(this, QStringLiteral("Confirm Delete"),
                           QStringLiteral("Delete preset '%1'?").arg(name)))
        return;
    // Removed from the copy only once the file no longer holds it, so that a later save
    // cannot drop it from the file by accident.
    PresetsFile remaining = presets;
    remaining.remove(name);
    try {
        remaining.save(resolved_presets_path());
    } catch (const std::exception &e) {
        prompts_.critical(this, QStringLiteral("Error"),
                          QStringLiteral("Failed to save presets: %1").arg(error_text(e)));
        return;
    }
    presets = remaining;
    // Row 0 is selected before the removal, which resets the form through on_preset_selected.
    // Removing the current row instead would make the combo box move to another entry and load
    // that. With index 2, row 0 becomes current and row 2 is then removed without another change
    // of selection.
    preset_combo->setCurrentIndex(0);
    preset_combo->removeItem(index);
    prompts_.information(this, QStringLiteral("Deleted"),
                         QStringLiteral("Preset '%1' deleted.").arg(name));
}

} // namespace tvm
