// The main window's case timing, playback and video import: each operation hands over to the
// timing controller, the import pipeline or the batch queue.
#include "redazivu_dozev.h"

#include "core/video/batch_queue.h"
#include "ui/timing/case_timing_controller.h"
#include "base/console.h"
#include "base/error.h"
#include "core/casefiles/fastest_case.h"
#include "core/video/ffmpeg_jobs.h"
#include "core/video/import_pipeline.h"
#include "layout_rules.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/timing/trim_slider.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"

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
    widgets.steps_table = steps_table;
    widgets.video_label = video_label;
    widgets.seek_slider = seek_slider;
    widgets.playback_overlay = playback_overlay;
    widgets.time_label = time_label;
    widgets.digital_label = digital_label;
    widgets.avg_total_label = avg_total_label;
    widgets.previous_segment_label = previous_segment_label;
    widgets.previous_delta_label = previous_delta_label;
    widgets.handoff_label = handoff_label;
    widgets.status = status;
    widgets.progress = progress;
    CaseContext context;
    context.date = [this] {
        return date_input->date().toString(QStringLiteral("yyyy-MM-dd"));
    };
    context.eye = [this] {
        return lat_input->currentText();
    };
    context.modifier = [this] {
        return mod_input->currentText();
    };
    context.dark_mode = [this] {
        return is_dark_mode;
    };
    timing_ = std::make_unique<CaseTimingController>(widgets, std::move(context), prompts_relay_);
    timing_->session().set_steps(steps);
    populate_steps_list();

    connect(timing_.get(), &CaseTimingController::changed, this,
            &RedazivuDozev::_sync_steps_from_session);
    connect(timing_.get(), &CaseTimingController::video_opened, this, [this] {
        // A loaded case restores its own drawing and skills and keeps the tab on screen.
        if (!adopting_saved_video_ && !opening_case_video_)
            _reset_drawing_and_skills();
        _set_load_busy(false);
        if (!opening_case_video_ && _setup_complete())
            tabs->setCurrentIndex(layout::TIMER_TAB);
    });
    connect(timing_.get(), &CaseTimingController::case_reset, this,
            &RedazivuDozev::_reset_drawing_and_skills);
}

// A new video or a reset case starts with an empty drawing and no skills counted.
void RedazivuDozev::_reset_drawing_and_skills()
{
    retinal_drawing->clear_document(lat_input->currentText().trimmed());
    _clear_retinal_case_context();
    vr_skills->reset_counts();
}

// Steps added or reordered on the Timer tab become the window's step list too, so that the
// presets dialog starts from what the case now times.
void RedazivuDozev::_sync_steps_from_session()
{
    steps = timing_->session().steps();
}

// The procedure field or the presets dialog replaced the step list: timing starts over.
void RedazivuDozev::_restart_timing()
{
    timing_->session().set_steps(steps);
    populate_steps_list();
    timing_->reset_video();
}

void RedazivuDozev::populate_steps_list()
{
    timing_->populate_steps_list();
}

void RedazivuDozev::load_stats()
{
    timing_->load_stats(master_file, [this](const QString &path) {
        return case_storage_._load_csv_dataframe(path);
    });
}

void RedazivuDozev::_display_frame()
{
    timing_->_display_frame();
}

void RedazivuDozev::_show_frame(const cv::Mat &frame)
{
    timing_->_show_frame(frame);
}

void RedazivuDozev::_refresh_reference_frame()
{
    _update_overlay_position();
    if (timing_)
        timing_->redraw_reference_frame();
}

void RedazivuDozev::mark_step_done()
{
    timing_->mark_step_done();
}

void RedazivuDozev::undo_last_step()
{
    timing_->undo_last_step();
}

void RedazivuDozev::toggle_play()
{
    timing_->toggle_play();
}

void RedazivuDozev::step_backward_frame()
{
    timing_->step_backward_frame();
}

void RedazivuDozev::step_forward_frame()
{
    timing_->step_forward_frame();
}

void RedazivuDozev::set_crop_start()
{
    timing_->set_crop_start();
}

void RedazivuDozev::set_crop_end()
{
    timing_->set_crop_end();
}

void RedazivuDozev::cycle_speed()
{
    timing_->cycle_speed();
}

// The speed box is connected to the controller; this is for callers that change the index.
void RedazivuDozev::change_speed(int)
{
    timing_->change_speed();
}

void RedazivuDozev::add_annotation()
{
    timing_->add_annotation();
}

void RedazivuDozev::increment_handoff()
{
    timing_->increment_handoff();
}

void RedazivuDozev::add_timer_step()
{
    timing_->add_timer_step();
}

void RedazivuDozev::_on_steps_reordered()
{
    timing_->_on_steps_reordered();
}

void RedazivuDozev::_on_step_clicked()
{
    if (QTreeWidgetItem *item = steps_table->currentItem())
        timing_->_on_step_clicked(item, 0);
}

void RedazivuDozev::show_summary()
{
    timing_->show_summary();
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
        const FastestCase fastest
            = find_fastest_case(case_storage_._load_csv_dataframe(master_file), current_modifier);
        if (fastest.outcome == FastestCase::Outcome::Found
            && !timing_->engine().open_comparison(fastest.video_path, fastest.crop_start))
            throw Error(QStringLiteral("cannot open %1").arg(fastest.video_path));
        comp_status_label->setText(fastest.status_text());
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Error setting up ghost: ") + error_text(e));
        comp_status_label->setText(QStringLiteral("Error"));
    }
}

void RedazivuDozev::_close_video_ghost()
{
    timing_->engine().close_comparison();
    comp_status_label->clear();
}

// --- video import ---

void RedazivuDozev::_build_video_import()
{
    import_pipeline = new ImportPipeline(this);
    connect(import_pipeline, &ImportPipeline::status, status, &QLabel::setText);
    connect(import_pipeline, &ImportPipeline::progress, progress, &QProgressBar::setValue);
    connect(import_pipeline, &ImportPipeline::finished, this, &RedazivuDozev::_on_concat_finished);
    connect(import_pipeline, &ImportPipeline::error, this, &RedazivuDozev::_on_load_error);

    batch_queue = new BatchQueue(this);
    connect(batch_queue, &BatchQueue::status, status, &QLabel::setText);
    connect(batch_queue, &BatchQueue::progress, progress, &QProgressBar::setValue);
    connect(batch_queue, &BatchQueue::label_changed, batch_queue_label, &QLabel::setText);
    connect(batch_queue, &BatchQueue::entry_added, batch_list,
            [this](const QString &name) { batch_list->addItem(name); });
    connect(batch_queue, &BatchQueue::first_entry_removed, batch_list,
            [this] { delete batch_list->takeItem(0); });
    connect(batch_queue, &BatchQueue::queue_visible_changed, this, [this](bool visible) {
        batch_queue_label->setVisible(visible);
        batch_list->setVisible(visible);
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
    import_pipeline->start(files);
}

void RedazivuDozev::_on_concat_finished(const QString &path)
{
    if (!import_pipeline->concat_tmpdir().isEmpty())
        _concat_tmpdir = import_pipeline->concat_tmpdir();
    timing_->_on_concat_finished(path); // busy state off once the video is open
}

void RedazivuDozev::_on_load_error(const QString &error_text)
{
    _set_load_busy(false);
    timing_->_on_load_error(error_text);
}

void RedazivuDozev::_set_load_busy(bool busy)
{
    for (QPushButton *button : {load_btn, add_batch_btn, load_case_btn, save_case_btn})
        button->setEnabled(!busy);
}

bool RedazivuDozev::_setup_complete() const
{
    return ImportPipeline::_setup_complete(mod_input->currentText(),
                                           timing_->engine().has_capture());
}

void RedazivuDozev::add_to_batch_queue()
{
    const QStringList files = prompts_->open_files(
        this, QString::fromLatin1(BatchQueue::DIALOG_TITLE),
        CaseTimingController::_last_video_dir(), QString::fromLatin1(VIDEO_FILE_FILTER));
    if (files.isEmpty())
        return;
    CaseTimingController::_remember_video_dir(files.first());
    batch_queue->add_to_batch_queue(files);
}

// The import and batch workers, as the close sequence stops them; workers that have
// already finished are gone.
void RedazivuDozev::_collect_import_workers()
{
    if (FfmpegThread *thread = import_pipeline->conv_thread())
        _conv_thread = ffmpeg_worker(thread);
    if (FfmpegThread *thread = import_pipeline->concat_thread())
        _concat_thread = ffmpeg_worker(thread);
    if (FfmpegThread *thread = batch_queue->batch_conv_thread())
        _batch_conv_thread = ffmpeg_worker(thread);
    if (FfmpegThread *thread = batch_queue->batch_concat_thread())
        _batch_concat_thread = ffmpeg_worker(thread);
}

} // namespace tvm
