#pragma once

#include "core/presets/presets_file.h"

#include <QDialog>
#include <QList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace tvm {

class Prompts;

// "Procedure Presets": chooses, edits, saves and deletes the presets of the presets file and
// gives the main window a step list and a final modifier. Reads the file when it opens and
// writes it on every save or delete; what it edits otherwise is its own copy. Opened modally
// for one exec by open_preset_dialog (ProcedureSelection); accepted by "Apply & Close".
class ProcedurePresetDialog final : public QDialog
{
    Q_OBJECT

public:
    static constexpr const char *NEW_PRESET_ENTRY = "-- New Preset --";

    // `current_steps`: the main window's step list. `presets_path` empty: the presets file of
    // the data directory. Prompts answer every question and run the optional-modifier dialog.
    ProcedurePresetDialog(const QStringList &current_steps, Prompts &prompts,
                          QWidget *parent = nullptr, QString presets_path = {});

    // The step list as shown, every " [Optional]" tag removed.
    QStringList get_selected_steps() const;
    // The base code trimmed followed by the suffixes of the ticked optional modifiers.
    QString get_modifier() const;

    // The list as shown (tagged optional steps included) and the presets as the dialog holds them.
    const QStringList &shown_steps() const { return modified_steps; }
    const PresetsFile &stored_presets() const { return presets; }

private:
    void build_ui();
    void load_presets();
    void on_preset_selected(int index);
    void rebuild_all();
    void rebuild_step_list(std::optional<int> select_row = std::nullopt);
    void rebuild_checkboxes();
    void update_preview();
    void on_checkbox_toggled(int index, bool checked);
    void on_rows_moved();
    void append_tagged(const QStringList &steps);
    void remove_tagged(const QStringList &steps);
    int selected_step_row() const;

    void add_base_step();
    void edit_step();
    void remove_step();
    void add_optional_modifier();
    void edit_optional_modifier();
    void remove_optional_modifier();
    void save_preset();
    void delete_preset();

    QString resolved_presets_path() const;

    Prompts &prompts_;
    QString presets_path_;

    // State of the dialog.
    PresetsFile presets;
    QStringList current_steps;
    QStringList base_steps;
    QStringList modified_steps;
    QList<OptionalModifier> optional_modifiers;
    QList<bool> ticked; // parallel to optional_modifiers
    std::optional<int> clicked_modifier; // the check box the surgeon clicked last
    bool rebuilding_ = false;

    // Widgets.
    QComboBox *preset_combo = nullptr;
    QLineEdit *name_input = nullptr;
    QListWidget *steps_list = nullptr;
    QLineEdit *base_code_input = nullptr;
    QWidget *checkbox_container = nullptr;
    QVBoxLayout *checkbox_layout = nullptr;
    QList<QCheckBox *> checkboxes;
    QLabel *preview_label = nullptr;
    QPushButton *delete_btn = nullptr;
};

} // namespace tvm
