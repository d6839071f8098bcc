#pragma once

#include "core/presets/case_definition.h"
#include "core/presets/modifier_controller.h"

#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QWidget;

namespace tvm {

class ActionRegistry;
class CaseStorage;
class Prompts;

// What the procedure field and the presets dialog read and change, and what they ask of the
// window. The definition and the field must outlive the selection.
struct ProcedureWindow
{
    QWidget *parent = nullptr; // parent of the dialogs and message boxes
    // Every question and the presets dialog go through it; asked afresh at each use, since
    // the window may replace its prompts.
    std::function<Prompts &()> prompts;
    QComboBox *mod_input = nullptr; // the editable procedure field
    CaseDefinition *definition = nullptr; // the case's steps, modifier and master table
    std::function<bool()> has_step_records;
    // The step list was replaced: next step = the first, step records cleared,
    // populate_steps_list(), and reset_video() when a video is open.
    std::function<void()> restart_timing;
    std::function<void()> load_stats;
    std::function<void(const QString &)> set_status;
};

// The procedure field and the presets dialog as the main window uses them: fills the field's
// list with the preset names, turns a typed or chosen preset name into its code and switches
// the modifier and the master case table, and applies an accepted presets dialog.
// Owned by the main window; built once its procedure field exists.
class ProcedureSelection final
{
public:
    // `presets_path` empty: the presets file of the data directory.
    ProcedureSelection(ProcedureWindow window, const CaseStorage &storage,
                       QString presets_path = {});

    // Fills the field's list with the preset names (code point order), keeping its text;
    // nothing is emitted. A reading error prints one line and leaves the list empty.
    static void refresh_procedure_list(QComboBox &mod_input, const QString &presets_path = {});
    void refresh_procedure_list() const;

    // Run for every change of the procedure field's text.
    void on_manual_modifier_changed(const QString &text);

    // Runs the presets dialog and applies its step list and final modifier.
    void open_preset_dialog();

    // Registers the presets dialog (procedure_actions.h), run by open_preset_dialog(); this
    // selection must outlive the registry's use.
    void register_actions(ActionRegistry &registry);

private:
    void apply(const ModifierSwitch &change);
    // Runs a change of procedure; a refusal is shown in an error box. False when refused.
    bool guarded(const std::function<void()> &change);

    ProcedureWindow window_;
    ModifierController controller_;
    QString presets_path_;
};

} // namespace tvm
