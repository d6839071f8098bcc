#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace tvm {

class ActionRegistry;

// What the control with the keyboard focus does with the digit keys and Space.
enum class FocusUse {
    Nothing, // the tab bar, the step table, a list, a non-editable combo box ...
    EditsText, // line edits, editable combo boxes, the date field, spin boxes, text areas
    PressesOnSpace, // a push button: Space presses it
};

FocusUse focus_use(const QWidget *focus);

// True when a window-routed key (a timing action's) belongs to the window rather than to the
// focused control: always, unless the control edits text, or the key is Space on a button.
bool window_takes_key(int key, Qt::KeyboardModifiers modifiers, FocusUse use);

// Gives the timing keys to the main window wherever the focus is in it, except in controls
// that edit text. Without it the step table (keyboard search, Space selects) and combo boxes
// swallow the digits, so the keys would do nothing right after a video opens. Installed on
// the application by the window; the key triggers its action in `actions` while `active`
// says so (a key taken while it does not is dropped).
class KeyRouter final : public QObject
{
public:
    KeyRouter(QWidget *window, const ActionRegistry &actions, std::function<bool()> active);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window_;
    const ActionRegistry &actions_;
    std::function<bool()> active_;
};

} // namespace tvm
