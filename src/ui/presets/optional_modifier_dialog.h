#pragma once

#include "core/presets/presets_file.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QListWidget;

namespace tvm {

class Prompts;

// "Configure Optional Modifier": edits one optional modifier of a preset (its check box
// label, suffix code and the steps it adds). Opened modally by ProcedurePresetDialog, which
// owns it for one exec; accepted by "Save".
class OptionalModifierDialog final : public QDialog
{
    Q_OBJECT

public:
    // `existing` prefills the fields and the step list; none gives an empty dialog.
    explicit OptionalModifierDialog(Prompts &prompts,
                                    const std::optional<OptionalModifier> &existing = std::nullopt,
                                    QWidget *parent = nullptr);

    // Label and suffix trimmed, the steps as listed.
    OptionalModifier get_config() const;

private:
    void add_step();
    void edit_step();
    void remove_step();

    Prompts &prompts_;
    QLineEdit *label_input = nullptr;
    QLineEdit *suffix_input = nullptr;
    QListWidget *steps_list = nullptr;
};

} // namespace tvm
