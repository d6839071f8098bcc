/*
 * Passes each prompt on to whatever target_() gives at the moment of the call and hands the answer
 * back unchanged. No method here keeps a result or the target between calls, so a later prompt
 * goes wherever target_() then points. The calls block for as long as the target's do.
 */
#include "prompts_relay.h"

namespace tvm {

// The non-virtual wrappers information(), warning(), critical() and question() are built on
// message(), so they reach the target through here and need no forwarding of their own.
Box::StandardButton PromptsRelay::message(QWidget *parent, Box::Icon icon,
                                                  const QString &title, const QString &text,
                                                  Box::StandardButtons buttons,
                                                  Box::StandardButton default_button,
                                                  const QString &details)
{
    return target_().message(parent, icon, title, text, buttons, default_button, details);
}

// The index is passed through unchecked and counts within `buttons`: with {"Save", "Discard"} and
// `disabled` {1}, the caller can get 0, or -1 for a box closed otherwise.
int PromptsRelay::choose(QWidget *parent, Box::Icon icon, const QString &title,
                         const QString &text, const QStringList &buttons, int default_index,
                         const QList<int> &disabled, const QString &details)
{
    return target_().choose(parent, icon, title, text, buttons, default_index, disabled, details);
}

// The optional is returned as it came, so an empty text that was entered stays distinct from no
// answer.
std::optional<QString> PromptsRelay::get_text(QWidget *parent, const QString &title,
                                              const QString &label, Box::Echo mode,
                                              const QString &text)
{
    return target_().get_text(parent, title, label, mode, text);
}

std::optional<QString> PromptsRelay::get_multiline_text(QWidget *parent, const QString &title,
                                                        const QString &label, const QString &text)
{
    return target_().get_multiline_text(parent, title, label, text);
}

// Four ints in a row: swapping `value`, `min`, `max` or `step` here would still compile.
std::optional<int> PromptsRelay::get_int(QWidget *parent, const QString &title,
                                         const QString &label, int value, int min, int max,
                                         int step)
{
    return target_().get_int(parent, title, label, value, min, max, step);
}

std::optional<QString> PromptsRelay::get_item(QWidget *parent, const QString &title,
                                              const QString &label, const QStringList &items,
                                              int current, bool editable)
{
    return target_().get_item(parent, title, label, items, current, editable);
}

std::optional<QColor> PromptsRelay::get_color(QWidget *parent, const QColor &initial,
                                              const QString &title)
{
    return target_().get_color(parent, initial, title);
}

// Cancelling shows as an empty string, not as an empty optional as in the input boxes.
QString PromptsRelay::open_file(QWidget *parent, const QString &caption, const QString &dir,
                                const QString &filter)
{
    return target_().open_file(parent, caption, dir, filter);
}

QStringList PromptsRelay::open_files(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter)
{
    return target_().open_files(parent, caption, dir, filter);
}

QString PromptsRelay::save_file(QWidget *parent, const QString &caption, const QString &dir,
                                const QString &filter)
{
    return target_().save_file(parent, caption, dir, filter);
}

QString PromptsRelay::existing_directory(QWidget *parent, const QString &caption,
                                         const QString &dir)
{
    return target_().existing_directory(parent, caption, dir);
}

// The dialog stays the caller's; only a reference goes on, so its fields can be read after the
// return.
int PromptsRelay::exec_dialog(QDialog &dialog)
{
    return target_().exec_dialog(dialog);
}

// Forwarded although the base class has a default: without this override, a target's own about box
// would be bypassed.
void PromptsRelay::about(QWidget *parent, const QString &title, const QString &text)
{
    target_().about(parent, title, text);
}

} // namespace tvm
