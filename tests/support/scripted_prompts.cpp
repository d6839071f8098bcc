/*
 * Stands in for the user: a prompt is recorded in asked_ and then answered from a queue, without
 * showing a window. Message, choice, input and file prompts share answers_ through next(), which
 * hands back a QVariant that the caller converts to its own return type. An invalid QVariant,
 * whether scripted or due to an empty queue, becomes the prompt's default or its cancelled result.
 * Dialogs have a separate queue of scripts. The order of pushes must therefore match the order in
 * which the code under test asks.
 */
#include "scripted_prompts.h"

#include <QColor>

#include <gtest/gtest.h>

namespace tvm::test {

QStringList ScriptedPrompts::titles() const
{
    // Repeated titles stay in the list. File and folder prompts contribute their caption, as that
    // is what they record as the title.
    QStringList out;
    for (const auto &a : asked_)
        out << a.title;
    return out;
}

ScriptedPrompts::~ScriptedPrompts()
{
    // ADD_FAILURE does not stop the test, so every leftover answer is reported, and the dialog
    // scripts are still checked after them. Calling clear() beforehand empties both queues.
    for (const Answer &a : answers_)
        ADD_FAILURE() << "scripted answer never asked for: " << a.value.toString().toStdString()
                      << (a.kind.isEmpty() ? "" : " (for " + a.kind.toStdString() + ")");
    if (!dialog_scripts_.empty())
        ADD_FAILURE() << dialog_scripts_.size() << " scripted dialog(s) never shown";
}

QVariant ScriptedPrompts::next(const QString &kind)
{
    // An empty queue is no failure here: the invalid QVariant lets the caller fall back to its
    // default or cancelled result.
    if (answers_.empty())
        return {};
    Answer a = answers_.front();
    answers_.pop_front();
    // The caller must have pushed its record to asked_ before calling next(), since the failure
    // text reads asked_.back(). A mismatched answer is still consumed and returned, so the test
    // runs on with it.
    if (!a.kind.isEmpty() && a.kind != kind)
        ADD_FAILURE() << "an answer for " << a.kind.toStdString() << " was taken by a "
                      << kind.toStdString() << " (" << asked_.back().title.toStdString() << ")";
    return a.value;
}

Box::StandardButton ScriptedPrompts::message(QWidget *, Box::Icon icon,
                                                     const QString &title, const QString &text,
                                                     Box::StandardButtons buttons,
                                                     Box::StandardButton default_button,
                                                     const QString &details)
{
    // The record is made before next() runs, so that a mismatch report names this prompt's title.
    asked_.push_back({QStringLiteral("message"), title, text, details, icon, {}});
    const QVariant v = next(QStringLiteral("message"));
    if (v.isValid())
        return static_cast<Box::StandardButton>(v.toInt());
    // Unscripted: the default button, else the first button offered (Ok for plain boxes).
    if (default_button != Box::NoButton)
        return default_button;
    // The order of this list decides, not the order on screen: with Yes and No offered and no
    // default, the result is Yes. NoButton is left for a set with none of these four.
    for (auto b : {Box::Ok, Box::Yes, Box::No, Box::Cancel})
        if (buttons.testFlag(b))
            return b;
    return Box::NoButton;
}

int ScriptedPrompts::choose(QWidget *, Box::Icon icon, const QString &title,
                            const QString &text, const QStringList &buttons, int default_index,
                            const QList<int> &disabled, const QString &details)
{
    asked_.push_back({QStringLiteral("choose"), title, text, details, icon, buttons, disabled});
    const QVariant v = next(QStringLiteral("choose"));
    // A scripted index is returned as it is, without a check against the disabled list or the
    // number of buttons.
    return v.isValid() ? v.toInt() : default_index;
}

std::optional<QString> ScriptedPrompts::get_text(QWidget *, const QString &title,
                                                 const QString &label, Box::Echo,
                                                 const QString &)
{
    asked_.push_back({QStringLiteral("get_text"), title, label, {}, Box::NoIcon, {}});
    const QVariant v = next(QStringLiteral("get_text"));
    // A valid QVariant holding an empty string is an accepted empty input, while an invalid one is
    // a cancel. The initial text is ignored, so an unscripted prompt yields nullopt and not the
    // prefilled text.
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<QString> ScriptedPrompts::get_multiline_text(QWidget *, const QString &title,
                                                           const QString &label, const QString &)
{
    asked_.push_back({QStringLiteral("get_multiline_text"), title, label, {}, Box::NoIcon, {}});
    const QVariant v = next(QStringLiteral("get_multiline_text"));
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<int> ScriptedPrompts::get_int(QWidget *, const QString &title, const QString &label,
                                            int, int, int, int)
{
    asked_.push_back({QStringLiteral("get_int"), title, label, {}, Box::NoIcon, {}});
    const QVariant v = next(QStringLiteral("get_int"));
    // The bounds and step are not applied to the scripted number; 0 is a real answer, distinct
    // from nullopt.
    return v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt;
}

std::optional<QString> ScriptedPrompts::get_item(QWidget *, const QString &title,
                                                 const QString &label, const QStringList &items,
                                                 int, bool)
{
    // The offered items are kept in the record's buttons field, where a test can inspect them. The
    // answer need not be one of them.
    asked_.push_back({QStringLiteral("get_item"), title, label, {}, Box::NoIcon, items});
    const QVariant v = next(QStringLiteral("get_item"));
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<QColor> ScriptedPrompts::get_color(QWidget *, const QColor &, const QString &title)
{
    asked_.push_back({QStringLiteral("get_color"), title, {}, {}, Box::NoIcon, {}});
    const QVariant v = next(QStringLiteral("get_color"));
    return v.isValid() ? std::optional<QColor>(v.value<QColor>()) : std::nullopt;
}

QString ScriptedPrompts::open_file(QWidget *, const QString &caption, const QString &,
                                   const QString &filter)
{
    asked_.push_back({QStringLiteral("open_file"), caption, filter, {}, Box::NoIcon, {}});
    // An invalid QVariant converts to an empty string, so a cancelled file prompt returns an empty
    // path. The filter is recorded in the text field.
    return next(QStringLiteral("open_file")).toString();
}

QStringList ScriptedPrompts::open_files(QWidget *, const QString &caption, const QString &,
                                        const QString &filter)
{
    asked_.push_back({QStringLiteral("open_files"), caption, filter, {}, Box::NoIcon, {}});
    // Here a cancel is an empty list.
    return next(QStringLiteral("open_files")).toStringList();
}

QString ScriptedPrompts::save_file(QWidget *, const QString &caption, const QString &,
                                   const QString &filter)
{
    asked_.push_back({QStringLiteral("save_file"), caption, filter, {}, Box::NoIcon, {}});
    return next(QStringLiteral("save_file")).toString();
}

QString ScriptedPrompts::existing_directory(QWidget *, const QString &caption, const QString &)
{
    asked_.push_back({QStringLiteral("existing_directory"), caption, {}, {}, Box::NoIcon, {}});
    return next(QStringLiteral("existing_directory")).toString();
}

int ScriptedPrompts::exec_dialog(QDialog &dialog)
{
    asked_.push_back({QStringLiteral("dialog"), dialog.windowTitle(), {}, {}, Box::NoIcon, {}});
    // The dialog is not executed: without a script it counts as rejected, and answers_ is left
    // untouched.
    if (dialog_scripts_.empty())
        return QDialog::Rejected;
    // The script leaves the queue before it runs, so if it triggers another exec_dialog() call,
    // that one takes the next script instead of this one again.
    DialogScript script = std::move(dialog_scripts_.front());
    dialog_scripts_.pop_front();
    return script(dialog);
}

} // namespace tvm::test
