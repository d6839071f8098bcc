#pragma once

#include "core/timing/annotation_list.h"

#include <QString>

#include <functional>

class QWidget;

namespace tvm {

class CoachSession;
class Prompts;

// What the coach's handlers need of the main window.
struct CoachWindowHooks
{
    QWidget *parent = nullptr; // parent of the review dialog and the warning
    Prompts *prompts = nullptr;
    std::function<void(const Annotation &)> add_annotation; // append to the case's notes
    std::function<void(const QString &)> show_status; // the status line under the video
    std::function<void()> autosave; // the silent autosave of the case
    std::function<void()> show_coach_off; // button "AI Coach: OFF" in its default style
};

inline constexpr int REVIEW_AUTOSAVE_DELAY_MS = 200;

// The text of the coach button while the coach is off.
QString ai_coach_off_text();

// The case's note that keeps a review: time 0.0, not minimised, source "ai_coach", step
// "full_case". The overlay never shows such notes; they are saved with the case.
Annotation review_annotation(const QString &review);

// `_on_full_case_feedback`: prints the review's length, keeps it as the case's note, shows
// it in the review dialog (run through the prompts) and, once that is closed, shows "AI
// Coach: review complete", empties the step entries and autosaves 200 ms later.
void on_full_case_feedback(const QString &review, CoachSession &session,
                           const CoachWindowHooks &hooks);

// `_on_coach_error`: prints the error; a time-out shows "AI Coach: model timed out — try a
// faster backend" on the status line; a refused connection warns "AI Coach Unavailable" and
// switches the coach off for the session; in every case the step entries are emptied.
void on_coach_error(const QString &error, CoachSession &session, const CoachWindowHooks &hooks);

} // namespace tvm
