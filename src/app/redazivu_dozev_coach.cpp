// The AI coach's place in the main window. The coach is switched off in this release: its
// button and the review at the end of a case show the pilot-release notice, its menu is
// hidden, no frame or step is collected and no request is made. The session object and the
// handlers are wired all the same, so switching it on later is a small change.
#include "redazivu_dozev.h"

#include "core/coach/coach_session.h"
#include "ui/coach/coach_actions.h"
#include "ui/coach/coach_handlers.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/reorderable_steps_tree.h"

#include <QLabel>
#include <QPushButton>

namespace tvm {

void RedazivuDozev::_build_coach()
{
    coach_ = std::make_unique<CoachSession>();
    connect(timing_.get(), &CaseTimingController::step_marked, this, [this](int record_index) {
        const auto &records = timing_->session().records();
        if (record_index < 0 || record_index >= int(records.size()))
            return;
        const StepRecord &r = records[std::size_t(record_index)];
        coach_->step_marked(r.step, r.duration, timing_->statistics().get(r.step));
    });
    connect(timing_.get(), &CaseTimingController::case_reset, coach_.get(),
            &CoachSession::case_reset);
    // Queued like the controller's own handling of a drop, and after it: the entries follow
    // the reordered steps and their statistics.
    connect(
        ui_.steps_table, &ReorderableStepsTree::orderChanged, this,
        [this] {
            coach_->steps_reordered(timing_->session().steps(), [this](const QString &step) {
                return timing_->statistics().get(step);
            });
        },
        Qt::QueuedConnection);
    connect(timing_.get(), &CaseTimingController::all_steps_completed, this, [this] {
        if (coach_->review_due())
            _trigger_full_case_review();
    });
    // Every played frame is counted; the session keeps every fifth while its buffer is on.
    connect(timing_.get(), &CaseTimingController::frame_played, this, [this](double position) {
        const long long count = ++display_frame_count_;
        if (coach_->wants_frame(count))
            coach_->frame_displayed(count, timing_->engine().display_frame(), position);
    });
    connect(coach_.get(), &CoachSession::feedback_ready, this,
            &RedazivuDozev::_on_full_case_feedback);
    connect(coach_.get(), &CoachSession::error_occurred, this, &RedazivuDozev::_on_coach_error);
    register_coach_actions(*actions_, *coach_, this, *prompts_, *settings_);
}

void RedazivuDozev::_trigger_full_case_review()
{
    show_pilot_release_notice(*prompts_, this);
}

CoachWindowHooks RedazivuDozev::_coach_hooks()
{
    CoachWindowHooks hooks;
    hooks.parent = this;
    hooks.prompts = prompts_.get();
    hooks.add_annotation = [this](const Annotation &note) {
        auto items = timing_->annotations().items();
        items.push_back(note);
        timing_->annotations().replace(std::move(items));
    };
    hooks.show_status = [this](const QString &text) {
        ui_.status->setText(text);
    };
    hooks.autosave = [this] {
        workspace_->autosave();
    };
    hooks.show_coach_off = [this] {
        ui_.ai_coach_btn->setText(ai_coach_off_text());
        ui_.ai_coach_btn->setStyleSheet(QString());
    };
    return hooks;
}

void RedazivuDozev::_on_full_case_feedback(const QString &review)
{
    on_full_case_feedback(review, *coach_, _coach_hooks());
}

void RedazivuDozev::_on_coach_error(const QString &error)
{
    on_coach_error(error, *coach_, _coach_hooks());
}

} // namespace tvm
