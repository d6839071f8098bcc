/*
 * Turns a typed modifier, or one chosen in the dialog, into a ModifierSwitch for the caller to
 * apply. Both entry points compare the new modifier with the current one and return early when
 * they match; otherwise switch_to fills in the result and prepares the case table on the way. No
 * modifier is remembered between calls, so the caller must pass the one in force.
 */
#include "modifier_controller.h"

#include "core/cases/case_storage.h"
#include "base/console.h"
#include "base/error.h"
#include "presets_file.h"

#include <QFileInfo>


namespace tvm {

ModifierController::ModifierController(const CaseStorage &storage, QString presets_path)
    : storage_(storage)
    , presets_path_(std::move(presets_path))
{ }

QString ModifierController::presets_path() const
{
    return presets_path_.isEmpty() ? PresetsFile::default_path() : presets_path_;
}

QString ModifierController::display_name(const QString &modifier)
{
    return modifier.isEmpty() ? QStringLiteral("Standard") : modifier;
}

// The file is loaded again on every call, so presets saved in the meantime count from the next
// lookup.
std::optional<QString> ModifierController::preset_code(const QString &name) const
{
    try {
        const QString path = presets_path();
        if (!QFileInfo::exists(path))
            return std::nullopt;
        const PresetsFile presets = PresetsFile::load(path);
        if (!presets.contains(name))
            return std::nullopt;
        return presets.modifier_code(name);
    } catch (const std::exception &) {
        // An unreadable presets file: the typed text is taken literally.
        return std::nullopt;
    }
}

ModifierSwitch ModifierController::on_manual_modifier_changed(const QString &text,
                                                              const QString &current_modifier,
                                                              const QStringList &steps) const
{
    // Blank input becomes "", the standard procedure. Trimming alone does not set field_text, so
    // the typed spaces stay in the field.
    QString modifier = text.trimmed();
    std::optional<QString> field_text;
    if (const std::optional<QString> code = preset_code(modifier)) {
        // With a preset "Dense" coded "D2", typing "Dense" gives modifier and field text "D2". A
        // preset with an empty code keeps its typed name as the modifier.
        if (!code->isEmpty() && *code != modifier) {
            field_text = *code;
            modifier = *code;
        }
    }
    if (modifier == current_modifier) {
        ModifierSwitch unchanged;
        unchanged.modifier = current_modifier;
        // The field may need new text even without a switch: typing a preset's name while its code
        // is already in force.
        unchanged.field_text = field_text;
        return unchanged;
    }
    ModifierSwitch out = switch_to(modifier, steps, QStringLiteral("Procedure: "));
    out.field_text = field_text;
    return out;
}

ModifierSwitch ModifierController::apply_final_modifier(const QString &final_modifier,
                                                        const QString &current_modifier,
                                                        const QStringList &steps) const
{
    if (final_modifier == current_modifier) {
        ModifierSwitch unchanged;
        unchanged.modifier = current_modifier;
        // Set even when nothing switched, because the field may show other text than the modifier
        // in force.
        unchanged.field_text = final_modifier;
        return unchanged;
    }
    ModifierSwitch out = switch_to(final_modifier, steps, QStringLiteral("Procedure Update: "));
    out.field_text = final_modifier;
    return out;
}

QString ModifierController::prepare_case_table(const QString &modifier,
                                               const QStringList &steps) const
{
    const QString path = CaseStorage::get_csv_filename(modifier);
    // An existing table is never overwritten here, and without steps there are no columns to lay
    // out. The path is returned either way.
    if (!CaseStorage::table_exists(path) && !steps.isEmpty()) {
        try {
            storage_.create_csv_template(path, steps);
        } catch (const std::exception &e) {
            // The modifier still switches: the statistics then find no table, and the first
            // saved case creates it.
            print_line(
                QStringLiteral("Could not create CSV template %1: %2").arg(path, error_text(e)));
        }
    }
    return path;
}

ModifierSwitch ModifierController::switch_to(const QString &modifier, const QStringList &steps,
                                             const QString &status_prefix) const
{
    ModifierSwitch out;
    out.modifier = modifier;
    // Done before the result is returned, so that a new table can exist by the time the caller
    // reloads the statistics.
    out.master_file = prepare_case_table(modifier, steps);
    out.switched = true;
    out.status = status_prefix + display_name(modifier);
    return out;
}

} // namespace tvm
