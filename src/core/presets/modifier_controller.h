#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tvm {

class CaseStorage;

// What a change of the procedure modifier means for the main window.
struct ModifierSwitch
{
    QString modifier; // the modifier in force afterwards
    QString master_file; // its case table (plain path); set only when switched
    bool switched = false; // the modifier in force changed: reload the statistics
    std::optional<QString> field_text; // put into the procedure field with its signals blocked
    QString status; // status line text when switched, else empty
};

// Decides which procedure modifier and which case table are in force when the procedure
// field changes or the presets dialog is applied, and creates the case table of a new
// modifier as an empty template. Knows nothing of widgets; the main window owns one and
// applies each ModifierSwitch to its own fields.
class ModifierController final
{
public:
    // `presets_path` empty: the presets file of the data directory.
    explicit ModifierController(const CaseStorage &storage, QString presets_path = {});

    // A change of the procedure field's text: a preset name turns into its code.
    ModifierSwitch on_manual_modifier_changed(const QString &text, const QString &current_modifier,
                                              const QStringList &steps) const;

    // The final modifier of an applied presets dialog.
    ModifierSwitch apply_final_modifier(const QString &final_modifier,
                                        const QString &current_modifier,
                                        const QStringList &steps) const;

    // The code of the preset called `name`; absent when there is no such preset or the
    // presets file cannot be read.
    std::optional<QString> preset_code(const QString &name) const;

    // The case table of `modifier`, created as an empty template with `steps` when neither
    // its plain file nor its encrypted twin exists and `steps` is not empty.
    QString prepare_case_table(const QString &modifier, const QStringList &steps) const;

    // "Standard" for the empty modifier.
    static QString display_name(const QString &modifier);

private:
    ModifierSwitch switch_to(const QString &modifier, const QStringList &steps,
                             const QString &status_prefix) const;
    QString presets_path() const;

    const CaseStorage &storage_;
    QString presets_path_;
};

} // namespace tvm
