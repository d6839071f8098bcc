/*
 * Fills the action registry with the timing operations and connects each action's trigger to a
 * method of the controller. Most of them come from one local table, whose rows join an id and a
 * text to a key and a member function pointer; a loop turns each row into an action. Marking a
 * step atypical is registered on its own after the loop, with no key and no route given.
 */
#include "timing_actions.h"

#include "case_timing_controller.h"
#include "ui/common/action_registry.h"

#include <QAction>

namespace tvm {

void register_timing_actions(ActionRegistry &registry, CaseTimingController &timing)
{
    using Route = ActionRegistry::KeyRoute;
    struct Entry
    {
        // A reference, so no row copies a string; the ids are namespace-scope constants and
        // outlive the table.
        const QString &id;
        const char *text;
        int key; // 0: none
        // A row's method must return void and take no parameters. An operation of another shape
        // needs its own connect, outside the table.
        void (CaseTimingController::*run)();
    };
    // The one-hand key map: the digit block, Space, and Page Up / Page Down outside it.
    const Entry entries[] = {
        {timing_action::MARK_STEP_DONE, "Mark current step done", Qt::Key_1,
         &CaseTimingController::mark_step_done},
        {timing_action::TOGGLE_PLAY, "Play / pause", Qt::Key_2, &CaseTimingController::toggle_play},
        {timing_action::UNDO_LAST_STEP, "Undo last step", Qt::Key_3,
         &CaseTimingController::undo_last_step},
        {timing_action::STEP_BACKWARD_FRAME, "Step backward one frame", Qt::Key_4,
         &CaseTimingController::step_backward_frame},
        {timing_action::ADD_ANNOTATION, "Add annotation", Qt::Key_5,
         &CaseTimingController::add_annotation},
        {timing_action::STEP_FORWARD_FRAME, "Step forward one frame", Qt::Key_6,
         &CaseTimingController::step_forward_frame},
        {timing_action::SET_CROP_START, "Set trim start", Qt::Key_7,
         &CaseTimingController::set_crop_start},
        {timing_action::SET_CROP_END, "Set trim end", Qt::Key_8,
         &CaseTimingController::set_crop_end},
        {timing_action::CYCLE_SPEED, "Cycle playback speed", Qt::Key_9,
         &CaseTimingController::cycle_speed},
        {timing_action::INCREMENT_HANDOFF, "Count a handoff", Qt::Key_Space,
         &CaseTimingController::increment_handoff},
        {timing_action::PREVIOUS_STEP_BOUNDARY, "Jump to previous step boundary", Qt::Key_PageUp,
         &CaseTimingController::jump_to_previous_boundary},
        {timing_action::NEXT_STEP_BOUNDARY, "Jump to next step boundary", Qt::Key_PageDown,
         &CaseTimingController::jump_to_next_boundary},
        {timing_action::ADD_TIMER_STEP, "Add step", 0, &CaseTimingController::add_timer_step},
        {timing_action::SHOW_SUMMARY, "Show summary", 0, &CaseTimingController::show_summary},
    };
    for (const Entry &entry : entries) {
        // Key 0 becomes an empty QKeySequence, which means no shortcut. "Add step" and "Show
        // summary" are registered that way, still with the Window route.
        QAction *action
            = registry.add(entry.id, QObject::tr(entry.text),
                           entry.key ? QKeySequence(entry.key) : QKeySequence(), Route::Window);
        // The member pointer is copied into the lambda because the table is gone once this
        // function returns. The controller is also the context object, so the connection ends when
        // it is destroyed.
        QObject::connect(action, &QAction::triggered, &timing,
                         [&timing, run = entry.run] { (timing.*run)(); });
    }
    // The Results tab's button asks which step to mark.
    QObject::connect(registry.add(timing_action::MARK_ATYPICAL, QObject::tr("Mark atypical")),
                     &QAction::triggered, &timing, [&timing] { timing.mark_atypical(); });
}

} // namespace tvm
