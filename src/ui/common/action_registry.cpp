#include "action_registry.h"

#include "base/error.h"

#include <QAction>

namespace tvm {

ActionRegistry::ActionRegistry(QObject *parent)
    : QObject(parent)
{ }

QAction *ActionRegistry::add(const QString &id, const QString &text, const QKeySequence &shortcut,
                             KeyRoute route)
{
    if (id.isEmpty() || actions_.contains(id))
        throw Error(QStringLiteral("Action \"%1\" has no id or is registered twice.").arg(id));
    const bool routed = route == KeyRoute::Window && !shortcut.isEmpty();
    if (routed) {
        // Only a single key without modifiers can be routed, and each to one action.
        const QKeyCombination key = shortcut[0];
        if (shortcut.count() != 1 || key.keyboardModifiers() != Qt::NoModifier
            || window_keys_.contains(key.key()))
            throw Error(QStringLiteral("Action \"%1\" cannot take the window key %2.")
                            .arg(id, shortcut.toString()));
        window_keys_.insert(key.key(), id);
    }
    auto *action = new QAction(text, this);
    action->setObjectName(id);
    action->setShortcut(shortcut);
    // A routed key is no Qt shortcut: the router decides by the focused control. Should the
    // action sit in a menu, the key still grabs nothing outside the menu itself.
    if (routed)
        action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this, [this, id] { emit action_triggered(id); });
    actions_.insert(id, action);
    ids_.append(id);
    return action;
}

QAction *ActionRegistry::action(const QString &id) const
{
    return actions_.value(id);
}

bool ActionRegistry::trigger(const QString &id) const
{
    QAction *found = action(id);
    if (!found || !found->isEnabled())
        return false;
    found->trigger();
    return true;
}

QAction *ActionRegistry::window_key_action(int key) const
{
    const auto id = window_keys_.constFind(key);
    return id == window_keys_.cend() ? nullptr : action(*id);
}

} // namespace tvm
