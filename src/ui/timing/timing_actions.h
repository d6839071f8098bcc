#pragma once

#include <QString>

namespace tvm {

class ActionRegistry;
class CaseTimingController;

// The ids of the timing operations in the action registry; each runs on the controller.
namespace timing_action {
inline const QString MARK_STEP_DONE = QStringLiteral("timing.mark_step_done");
inline const QString TOGGLE_PLAY = QStringLiteral("timing.toggle_play");
inline const QString UNDO_LAST_STEP = QStringLiteral("timing.undo_last_step");
inline const QString STEP_BACKWARD_FRAME = QStringLiteral("timing.step_backward_frame");
inline const QString ADD_ANNOTATION = QStringLiteral("timing.add_annotation");
inline const QString STEP_FORWARD_FRAME = QStringLiteral("timing.step_forward_frame");
inline const QString SET_CROP_START = QStringLiteral("timing.set_crop_start");
inline const QString SET_CROP_END = QStringLiteral("timing.set_crop_end");
inline const QString CYCLE_SPEED = QStringLiteral("timing.cycle_speed");
inline const QString INCREMENT_HANDOFF = QStringLiteral("timing.increment_handoff");
inline const QString PREVIOUS_STEP_BOUNDARY = QStringLiteral("timing.previous_step_boundary");
inline const QString NEXT_STEP_BOUNDARY = QStringLiteral("timing.next_step_boundary");
inline const QString ADD_TIMER_STEP = QStringLiteral("timing.add_timer_step");
inline const QString SHOW_SUMMARY = QStringLiteral("timing.show_summary");
inline const QString MARK_ATYPICAL = QStringLiteral("timing.mark_atypical");
} // namespace timing_action

// Registers the timing operations with their one-hand keys (routed by the window, so text
// fields keep their digits) and runs each on `timing`, which must outlive the registry's use.
void register_timing_actions(ActionRegistry &registry, CaseTimingController &timing);

} // namespace tvm
