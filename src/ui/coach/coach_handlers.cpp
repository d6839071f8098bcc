/*
 * Turns the outcome of a coach request, a finished review or an error, into what the user sees and
 * what the case keeps. Both handlers reach the window only through the hooks, which may be unset
 * and are tested before use. Both empty the session's step entries whichever hooks are set.
 */
#include "coach_handlers.h"

#include "case_review_dialog.h"

#include "core/coach/coach_backend.h"
#include "core/coach/coach_session.h"

#include "base/console.h"
#include "base/prompts.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace tvm {

QString ai_coach_off_text()
{
    return QStringLiteral("AI Coach: OFF");
}

Annotation review_annotation(const QString &review)
{
    Annotation note;
    note.timestamp = 0.0;
    note.text = review;
    note.minimized = false;
    note.source = AnnotationList::AI_COACH_SOURCE;
    note.step = QStringLiteral("full_case");
    return note;
}

void on_full_case_feedback(const QString &review, CoachSession &session,
                           const CoachWindowHooks &hooks)
{
    print_line(
        QStringLiteral("AI Coach: full case review received (%1 chars)").arg(char_count(review)));
    if (hooks.add_annotation)
        hooks.add_annotation(review_annotation(review));

    if (hooks.prompts) {
        // The note is handed over before this point, so it does not depend on the dialog. The
        // steps below wait until the prompts return.
        CaseReviewDialog dialog(review, hooks.parent);
        hooks.prompts->exec_dialog(dialog);
    }

    if (hooks.show_status)
        hooks.show_status(QStringLiteral("AI Coach: review complete"));
    session.step_data().clear();
    if (hooks.autosave) {
        // Destroying the context within the 200 ms cancels the pending autosave; without a parent
        // window the session serves as context. The timer keeps its own copy of the function.
        QObject *context = hooks.parent ? static_cast<QObject *>(hooks.parent)
                                        : static_cast<QObject *>(&session);
        QTimer::singleShot(REVIEW_AUTOSAVE_DELAY_MS, context, hooks.autosave);
    }
}

void on_coach_error(const QString &error, CoachSession &session, const CoachWindowHooks &hooks)
{
    print_line(QStringLiteral("AI Coach: ") + error);
    switch (classify_coach_error(error)) {
    case CoachErrorKind::TimedOut:
        if (hooks.show_status)
            hooks.show_status(
                QStringLiteral("AI Coach: model timed out \u2014 try a faster backend"));
        break;
    case CoachErrorKind::Refused:
        if (hooks.prompts)
            hooks.prompts->warning(
                hooks.parent, QStringLiteral("AI Coach Unavailable"),
                QStringLiteral("Could not connect to the AI backend.\n\nThe AI Coach has been "
                               "disabled for this session.\nCheck that your backend (e.g. "
                               "Ollama) is running and try again."));
        // Stands outside the test for prompts, so the coach goes off even when no warning can be
        // shown.
        session.switch_off();
        if (hooks.show_coach_off)
            hooks.show_coach_off();
        break;
    // Such errors leave only the console line, and the coach stays on.
    case CoachErrorKind::Other:
        break;
    }
    session.step_data().clear();
}

} // namespace tvm
