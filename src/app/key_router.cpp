#include "key_router.h"

#include "ui/common/action_registry.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tvm {

FocusUse focus_use(const QWidget *focus)
{
    if (!focus)
        return FocusUse::Nothing;
    if (qobject_cast<const QLineEdit *>(focus) || qobject_cast<const QAbstractSpinBox *>(focus)
        || qobject_cast<const QTextEdit *>(focus) || qobject_cast<const QPlainTextEdit *>(focus))
        return FocusUse::EditsText;
    if (const auto *combo = qobject_cast<const QComboBox *>(focus))
        return combo->isEditable() ? FocusUse::EditsText : FocusUse::Nothing;
    if (qobject_cast<const QAbstractButton *>(focus))
        return FocusUse::PressesOnSpace;
    return FocusUse::Nothing;
}

bool window_takes_key(int key, Qt::KeyboardModifiers modifiers, FocusUse use)
{
    // Ctrl/Alt/Meta combinations belong to menus and the focused control.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (use == FocusUse::EditsText)
        return false;
    if (use == FocusUse::PressesOnSpace && key == Qt::Key_Space)
        return false;
    return true;
}

KeyRouter::KeyRouter(QWidget *window, const ActionRegistry &actions, std::function<bool()> active)
    : QObject(window)
    , window_(window)
    , actions_(actions)
    , active_(std::move(active))
{ }

bool KeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const auto *target = static_cast<QWidget *>(watched);
    if (target->window() != window_ || QApplication::activeModalWidget())
        return false;
    const auto *key_event = static_cast<QKeyEvent *>(event);
    QAction *action = actions_.window_key_action(key_event->key());
    if (!action)
        return false;
    // The first receiver of a key press is the control with the focus. A key it leaves unused
    // (Page Up in a line edit) travels on through its parents, and each of them passes here:
    // the focused control still decides.
    const QWidget *focus = QApplication::focusWidget();
    if (!window_takes_key(key_event->key(), key_event->modifiers(),
                          focus_use(focus ? focus : target)))
        return false;
    if (active_())
        action->trigger();
    return true;
}

} // namespace tvm
