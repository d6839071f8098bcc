// The main window's case timing, playback and video import: each operation hands over to the
// timing controller, the import pipeline or the batch queue.
#include "redazivu_dozev.h"

#include "base/console.h"
#include "base/error.h"
#include "core/casefiles/case_folder.h"
#include "core/casefiles/fastest_case.h"
#include "core/video/batch_queue.h"
#include "core/video/ffmpeg_jobs.h"
#include "core/video/import_pipeline.h"
#include "layout_rules.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "ui/timing/case_results_panel.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/goal_field.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/timing_actions.h"
#include "ui/timing/trim_slider.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace tvm {

namespace {

// Shut-down handle of an ffmpeg worker that may delete itself before the close.
WorkerHandle ffmpeg_worker(FfmpegThread *thread)
{
    QPointer<FfmpegThread> guarded(thread);
    return {thread, [guarded] {
                if (guarded)
                    guarded->cancel();
            }};
}

} // namespace

void RedazivuDozev::_build_timing()
{
    TimerWidgets widgets;
    widgets.window = this;
    widgets.steps_table = ui_.steps_table;
    widgets.video_label = ui_.video_label;
    widgets.seek_slider = ui_.seek_slider;
    widgets.playback_overlay = ui_.playback_overlay;
    widgets.time_label = ui_.time_label;
    widgets.digital_label = ui_.digital_label;
    widgets.avg_total_label = ui_.avg_total_label;
    widgets.previous_segment_label = ui_.previous_segment_label;
    widgets.previous_delta_label = ui_.previous_delta_label;
    widgets.handoff_label = ui_.handoff_label;
    widgets.status = ui_.status;
    widgets.progress = ui_.progress;
    CaseContext context;
    context.date = [this] {
        return ui_.date_input->date().toString(QStringLiteral("yyyy-MM-dd"));
    };
    context.eye = [this] {
        return ui_.lat_input->currentText();
    };
    context.modifier = [this] {
        return ui_.mod_input->currentText();
    };
    context.dark_mode = [this] {
        return is_dark_mode;
    };
    context.settings = settings_.get();
    timing_ = std::make_unique<CaseTimingController>(widgets, std::move(context), *prompts_);
    register_timing_actions(*actions_, *timing_);
    // Played at 1x and faster, the video keeps the wall clock's time, skipping what it must.
    timing_->engine().set_clock(PlaybackEngine::steady_clock());
    timing_->session().set_steps(workspace_->definition().steps);
    populate_steps_list();

    connect(timing_.get(), &CaseTimingController::changed, this,
            &RedazivuDozev::_sync_steps_from_session);
    connect(timing_.get(), &CaseTimingController::video_opened, this, [this] {
        // A new case, or the saved one again (which says so after).
        workspace_->set_saved_case_file({});
        // A loaded case restores its own drawing and skills and keeps the tab on screen.
        if (!adopting_saved_video_ && !opening_case_video_)
            _reset_drawing_and_skills();
        _set_load_busy(false);
        if (!opening_case_video_ && _setup_complete())
            ui_.tabs->setCurrentIndex(layout::TIMER_TAB);
    });
    connect(timing_.get(), &CaseTimingController::case_reset, this, [this] {
        workspace_->set_saved_case_file({});
        _reset_drawing_and_skills();
    });
    connect(timing_.get(), &CaseTimingController::atypical_marked, this,
            &RedazivuDozev::_write_marks_to_saved_case);
    connect(timing_.get(), &CaseTimingController::atypical_changed, this,
            [this] { ui_.case_results->set_atypical_lines(timing_->atypical_lines()); });

    // The goal belongs to the procedure: a change of procedure brings its own goal.
    connect(timing_.get(), &CaseTimingController::goal_plan_changed, ui_.goal_field,
            &GoalField::set_plan_text);
    // The race's columns come and go with the plan: the panel follows once they are laid out.
    connect(timing_.get(), &CaseTimingController::goal_plan_changed, this,
            [this] { QTimer::singleShot(0, this, &RedazivuDozev::_fit_tab_panel); });
    connect(ui_.goal_field, &GoalField::goal_changed, this, [this](std::optional<double> goal) {
        settings_->set_goal_seconds(ui_.mod_input->currentText(), goal);
        timing_->set_goal(goal);
    });
    const auto load_goal = [this] {
        const std::optional<double> goal = settings_->goal_seconds(ui_.mod_input->currentText());
        ui_.goal_field->set_goal(goal);
        timing_->set_goal(goal);
    };
    connect(ui_.mod_input, &QComboBox::currentTextChanged, this, load_goal);
    load_goal();
}

// A new video or a reset case starts with an empty drawing and no skills counted.
void RedazivuDozev::_reset_drawing_and_skills()
{
    ui_.retinal_drawing->clear_document(ui_.lat_input->currentText().trimmed());
    _clear_retinal_case_context();
    ui_.vr_skills->reset_counts();
}

// Steps added or reordered on the Timer tab become the window's step list too, so that the
// presets dialog starts from what the case now times.
void RedazivuDozev::_sync_steps_from_session()
{
    workspace_->definition().steps = timing_->session().steps();
}

// The procedure field or the presets dialog replaced the step list: timing starts over.
void RedazivuDozev::_restart_timing()
{
    timing_->session().set_steps(workspace_->definition().steps);
    populate_steps_list();
    timing_->reset_video();
}

void RedazivuDozev::populate_steps_list()
{
    timing_->populate_steps_list();
}

void RedazivuDozev::load_stats()
{
    timing_->load_stats(workspace_->definition().master_file, [this](const QString &path) {
        return case_storage_._load_csv_dataframe(path);
    });
}

void RedazivuDozev::_refresh_reference_frame()
{
    _update_overlay_position();
    if (timing_)
        timing_->redraw_reference_frame();
}

// 0 "All cases average", 1 "Best 10 average", 2 "Fastest Video Ghost" (the plain average, with
// the fastest saved case of the procedure playing beside this one).
void RedazivuDozev::toggle_comparison_mode(int index)
{
    if (index == 2)
        _setup_video_ghost();
    else
        _close_video_ghost();
    timing_->set_comparison_basis(index == 1, index == 2);
}

void RedazivuDozev::_setup_video_ghost()
{
    try {
        const FastestCase fastest = find_fastest_case(
            case_storage_._load_csv_dataframe(workspace_->definition().master_file),
            workspace_->definition().current_modifier,
            [this](const QString &name) { return stored_case_name(case_storage_, name); });
        if (fastest.outcome == FastestCase::Outcome::Found
            && !timing_->engine().open_comparison(fastest.video_path, fastest.crop_start))
            throw Error(QStringLiteral("cannot open %1").arg(fastest.video_path));
        ui_.comp_status_label->setText(fastest.status_text());
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Error setting up ghost: ") + error_text(e));
        ui_.comp_status_label->setText(QStringLiteral("Error"));
    }
}

void RedazivuDozev::_close_video_ghost()
{
    timing_->engine().close_comparison();
    ui_.comp_status_label->clear();
}

// --- video import ---

void RedazivuDozev::_build_video_import()
{
    import_pipeline_ = std::make_unique<ImportPipeline>();
    connect(import_pipeline_.get(), &ImportPipeline::status, ui_.status, &QLabel::setText);
    connect(import_pipeline_.get(), &ImportPipeline::progress, ui_.progress,
            &QProgressBar::setValue);
    connect(import_pipeline_.get(), &ImportPipeline::finished, this,
            &RedazivuDozev::_on_concat_finished);
    connect(import_pipeline_.get(), &ImportPipeline::error, this, &RedazivuDozev::_on_load_error);

    batch_queue = std::make_unique<BatchQueue>();
    connect(batch_queue.get(), &BatchQueue::status, ui_.status, &QLabel::setText);
    connect(batch_queue.get(), &BatchQueue::progress, ui_.progress, &QProgressBar::setValue);
    connect(batch_queue.get(), &BatchQueue::label_changed, ui_.batch_queue_label, &QLabel::setText);
    connect(batch_queue.get(), &BatchQueue::entry_added, ui_.batch_list,
            [this](const QString &name) { ui_.batch_list->addItem(name); });
    connect(batch_queue.get(), &BatchQueue::first_entry_removed, ui_.batch_list,
            [this] { delete ui_.batch_list->takeItem(0); });
    connect(batch_queue.get(), &BatchQueue::queue_visible_changed, this, [this](bool visible) {
        ui_.batch_queue_label->setVisible(visible);
        ui_.batch_list->setVisible(visible);
    });
}

void RedazivuDozev::load_videos()
{
    if (!timing_->_confirm_discard_unsaved_records())
        return;
    const QStringList files = timing_->choose_video_files();
    if (files.isEmpty())
        return;
    _set_load_busy(true);
    // The pipeline routes the files: one non-MPG file comes back through `finished` at once.
    import_pipeline_->start(files);
}

void RedazivuDozev::_on_concat_finished(const QString &path)
{
    if (!import_pipeline_->concat_tmpdir().isEmpty())
        concat_tmpdir_ = import_pipeline_->concat_tmpdir();
    timing_->_on_concat_finished(path); // busy state off once the video is open
}

void RedazivuDozev::_on_load_error(const QString &error_text)
{
    _set_load_busy(false);
    timing_->_on_load_error(error_text);
}

void RedazivuDozev::_set_load_busy(bool busy)
{
    for (QPushButton *button :
         {ui_.load_btn, ui_.add_batch_btn, ui_.load_case_btn, ui_.save_case_btn})
        button->setEnabled(!busy);
}

bool RedazivuDozev::_setup_complete() const
{
    return ImportPipeline::_setup_complete(ui_.mod_input->currentText(),
                                           timing_->engine().has_capture());
}

void RedazivuDozev::add_to_batch_queue()
{
    const QStringList files
        = prompts_->open_files(this, QString::fromLatin1(BatchQueue::DIALOG_TITLE),
                               timing_->_last_video_dir(), QString::fromLatin1(VIDEO_FILE_FILTER));
    if (files.isEmpty())
        return;
    timing_->_remember_video_dir(files.first());
    batch_queue->add_to_batch_queue(files);
}

// The import and batch workers, as the close sequence stops them; workers that have
// already finished are gone.
void RedazivuDozev::_collect_import_workers()
{
    if (FfmpegThread *thread = import_pipeline_->conv_thread())
        conv_thread_ = ffmpeg_worker(thread);
    if (FfmpegThread *thread = import_pipeline_->concat_thread())
        concat_thread_ = ffmpeg_worker(thread);
    if (FfmpegThread *thread = batch_queue->batch_conv_thread())
        batch_conv_thread_ = ffmpeg_worker(thread);
    if (FfmpegThread *thread = batch_queue->batch_concat_thread())
        batch_concat_thread_ = ffmpeg_worker(thread);
}

} // namespace tvm
