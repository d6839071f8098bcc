// The key handler of the main window. The timing keys reach it wherever the focus is in the
// window (KeyRouter), except in controls that edit text and Space on a push button; other keys
// reach it through Qt's normal propagation.
#include "redazivu_dozev.h"

#include "base/prompts.h"
#include "key_map.h"
#include "key_router.h"

#include <QApplication>
#include <QKeyEvent>

namespace tvm {

void RedazivuDozev::keyPressEvent(QKeyEvent *event)
{
    const KeyAction action = key_action(event->key());
    // A line edit leaves Page Up / Page Down unused and they travel up to here; like the
    // digits, they belong to the text field that has the focus.
    const bool from_text_field
        = (action == KeyAction::PreviousStepBoundary || action == KeyAction::NextStepBoundary)
        && focus_use(QApplication::focusWidget()) == FocusUse::EditsText;
    if (from_text_field || !_run_key_action(action)) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool RedazivuDozev::_run_key_action(KeyAction action)
{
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
    case KeyAction::PreviousStepBoundary:
        jump_to_previous_boundary();
        break;
    case KeyAction::NextStepBoundary:
        jump_to_next_boundary();
        break;
    case KeyAction::None:
        return false;
    }
    return true;
}

void RedazivuDozev::show_keyboard_shortcuts()
{
    prompts_->information(this, tr("Keyboard Shortcuts"), keyboard_shortcuts_html());
}

} // namespace tvm
