#pragma once

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QStringList>

class QAction;

namespace tvm {

// Every operation a menu item, a button or a key starts, each registered once as a QAction
// under its id with its text and default shortcut. Menus and buttons look actions up by id and
// keys trigger them, so an operation has one path whatever starts it; the class that owns an
// operation registers it, connects it and keeps its enabled state. Owned by the main window,
// which lends it to the controllers; the actions live as long as the registry.
class ActionRegistry final : public QObject
{
    Q_OBJECT

public:
    // How an action's default shortcut reaches it.
    enum class KeyRoute {
        Menu, // Qt's own shortcut, live while the action sits in a menu (Ctrl+L)
        Window, // a one-hand timing key: the window's key router hands it over unless the
                // focused control uses the key itself (text fields type digits)
    };

    explicit ActionRegistry(QObject *parent = nullptr);

    // Registers a new action; an id registered twice is a programming error and throws.
    QAction *add(const QString &id, const QString &text, const QKeySequence &shortcut = {},
                 KeyRoute route = KeyRoute::Menu);

    // nullptr for an id never registered.
    QAction *action(const QString &id) const;
    // Triggers the action as its menu item or button would: false when there is none or it
    // is disabled.
    bool trigger(const QString &id) const;
    // The ids in the order they were registered.
    QStringList ids() const { return ids_; }

    // The window-routed action whose shortcut is `key` (a Qt::Key code, no modifiers: the key
    // code alone decides, so keypad digits act like the top row); nullptr when none is.
    QAction *window_key_action(int key) const;

signals:
    // Any registered action ran, whatever started it (menu, button, key or code).
    void action_triggered(const QString &id);

private:
    QHash<QString, QAction *> actions_;
    QHash<int, QString> window_keys_;
    QStringList ids_;
};

} // namespace tvm
