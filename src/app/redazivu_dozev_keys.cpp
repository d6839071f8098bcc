// The key handler of the main window. Keys reach it only when the focused control does not
// use them itself (Qt's normal propagation), so text fields, the step table, combo boxes and
// push buttons keep their keys.
#include "redazivu_dozev.h"

#include "key_map.h"
#include "base/prompts.h"

#include <QKeyEvent>

namespace tvm {

void RedazivuDozev::keyPressEvent(QKeyEvent *event)
{
    const KeyAction action = key_action(event->key());
    if (action != KeyAction::None)
        emit shortcut_activated(action);
    switch (action) {
    case KeyAction::MarkStepDone:
        mark_step_done();
        break;
    case KeyAction::TogglePlay:
        toggle_play();
        break;
    case KeyAction::UndoLastStep:
        undo_last_step();
        break;
    case KeyAction::StepBackwardFrame:
        step_backward_frame();
        break;
    case KeyAction::AddAnnotation:
        add_annotation();
        break;
    case KeyAction::StepForwardFrame:
        step_forward_frame();
        break;
    case KeyAction::SetCropStart:
        set_crop_start();
        break;
    case KeyAction::SetCropEnd:
        set_crop_end();
        break;
    case KeyAction::CycleSpeed:
        cycle_speed();
        break;
    case KeyAction::IncrementHandoff:
        increment_handoff();
        break;
    case KeyAction::None:
        QMainWindow::keyPressEvent(event);
        return;
    }
    event->accept();
}

void RedazivuDozev::show_keyboard_shortcuts()
{
    prompts_->information(this, tr("Keyboard Shortcuts"), keyboard_shortcuts_html());
}

} // namespace tvm
