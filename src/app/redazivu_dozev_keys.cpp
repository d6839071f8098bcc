// The key handler of the main window. The timing keys reach it wherever the focus is in the
// window (KeyRouter), except in controls that edit text and Space on a push button; other keys
// reach it through Qt's normal propagation.
#include "redazivu_dozev.h"

#include "base/prompts.h"
#include "key_map.h"
#include "key_router.h"
#include "ui/common/action_registry.h"
#include "ui/timing/timing_actions.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>

namespace tvm {

void RedazivuDozev::keyPressEvent(QKeyEvent *event)
{
    QAction *action = actions_->window_key_action(event->key());
    // A line edit leaves Page Up / Page Down unused and they travel up to here; like the
    // digits, they belong to the text field that has the focus.
    const bool boundary = action
        && (action->objectName() == timing_action::PREVIOUS_STEP_BOUNDARY
            || action->objectName() == timing_action::NEXT_STEP_BOUNDARY);
    if (!action || (boundary && focus_use(QApplication::focusWidget()) == FocusUse::EditsText)) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    action->trigger();
    event->accept();
}

void RedazivuDozev::show_keyboard_shortcuts()
{
    prompts_->information(this, tr("Keyboard Shortcuts"), keyboard_shortcuts_html());
}

} // namespace tvm
