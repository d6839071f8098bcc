/*
 * Links the editable procedure field and the presets dialog to the case definition. A text typed
 * or chosen in the field, and the modifier an accepted dialog returns, both go through the
 * controller, whose answer apply() writes to the field, the definition and the window's callbacks.
 * Both paths run inside guarded(), so an exception ends in an error box. Signals of the field are
 * blocked whenever this code writes to it, because a text change would start the first path again.
 */
#include "procedure_selection.h"

#include "base/console.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/presets/presets_file.h"
#include "procedure_actions.h"
#include "procedure_preset_dialog.h"
#include "ui/common/action_registry.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QSignalBlocker>

namespace tvm {

namespace {

void set_field_text(QComboBox &field, const QString &text)
{
    const QSignalBlocker blocker(field);
    field.setEditText(text);
}

} // namespace

// The controller is initialised first and copies the path; only then is it moved into
// presets_path_. Members are initialised in declaration order, so presets_path_ must stay declared
// after controller_.
ProcedureSelection::ProcedureSelection(ProcedureWindow window, const CaseStorage &storage,
                                       QString presets_path)
    : window_(std::move(window))
    , controller_(storage, presets_path)
    , presets_path_(std::move(presets_path))
{ }

void ProcedureSelection::refresh_procedure_list(QComboBox &mod_input, const QString &presets_path)
{
    const QSignalBlocker blocker(mod_input);
    // Clearing and refilling an editable combo box also changes its text, so the text is saved
    // here and put back as the last step.
    const QString text = mod_input.currentText();
    mod_input.clear();
    try {
        const QString path = presets_path.isEmpty() ? PresetsFile::default_path() : presets_path;
        if (QFileInfo::exists(path))
            mod_input.addItems(PresetsFile::load(path).sorted_names());
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Error loading presets for dropdown: %1").arg(error_text(e)));
    }
    // No item chosen: picking any preset afterwards is a change of the field.
    mod_input.setCurrentIndex(-1);
    mod_input.setEditText(text);
}

void ProcedureSelection::refresh_procedure_list() const
{
    refresh_procedure_list(*window_.mod_input, presets_path_);
}

void ProcedureSelection::apply(const ModifierSwitch &change)
{
    // The field may need new text even when the modifier stays as it is, so this comes before the
    // test for a switch.
    if (change.field_text)
        set_field_text(*window_.mod_input, *change.field_text);
    if (!change.switched)
        return;
    // load_stats takes no arguments, so the definition must already hold the new modifier and
    // table when it runs. The status follows it and therefore stays visible.
    window_.definition->current_modifier = change.modifier;
    window_.definition->master_file = change.master_file;
    if (window_.load_stats)
        window_.load_stats();
    if (window_.set_status)
        window_.set_status(change.status);
}

bool ProcedureSelection::guarded(const std::function<void()> &change)
{
    try {
        change();
        return true;
    } catch (const std::exception &e) {
        // The case-table folder can refuse (a symbolic link, tables in both the old and the
        // new folder): that ends this change of procedure, not the program.
        window_.prompts().critical(window_.parent, QStringLiteral("Error"), error_text(e));
        return false;
    }
}

void ProcedureSelection::on_manual_modifier_changed(const QString &text)
{
    guarded([&] {
        // When the controller throws, apply() is not reached, and field and definition keep their
        // values.
        apply(controller_.on_manual_modifier_changed(text, window_.definition->current_modifier,
                                                     window_.definition->steps));
    });
}

void ProcedureSelection::register_actions(ActionRegistry &registry)
{
    QAction *action = registry.add(procedure_action::CONFIGURE_PRESETS,
                                   QObject::tr("Configure Steps & Presets"));
    QObject::connect(action, &QAction::triggered, action, [this] { open_preset_dialog(); });
}

void ProcedureSelection::open_preset_dialog()
{
    // These outlive the inner block, which destroys the dialog before a question is asked or the
    // window is updated.
    QStringList new_steps;
    QString modifier;
    {
        ProcedurePresetDialog dialog(window_.definition->steps, window_.prompts(), window_.parent,
                                     presets_path_);
        if (window_.prompts().exec_dialog(dialog) != QDialog::Accepted)
            return;
        new_steps = dialog.get_selected_steps();
        modifier = dialog.get_modifier();
    }

    // Equal lists keep the timing and ask nothing. Answering no returns before anything is
    // written, so the new modifier is dropped as well.
    if (new_steps != window_.definition->steps) {
        if (window_.has_step_records && window_.has_step_records()
            && !window_.prompts().question(
                window_.parent, QStringLiteral("Change Configuration?"),
                QStringLiteral("Changing steps configuration will reset current timing data. "
                               "Continue?")))
            return;
        window_.definition->steps = new_steps;
        if (window_.restart_timing)
            window_.restart_timing();
    }

    guarded([&] {
        apply(controller_.apply_final_modifier(modifier, window_.definition->current_modifier,
                                               window_.definition->steps));
    });
    // Outside guarded(), so the list is also reread after a refused modifier.
    refresh_procedure_list();
}

} // namespace tvm
