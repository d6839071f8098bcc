// Playback, navigation, trimming and notes of CaseTimingController.
#include "case_timing_controller.h"

#include "annotation_overlay.h"
#include "base/app_settings.h"
#include "base/prompts.h"
#include "base/remembered_folder.h"
#include "core/playback/frame_image.h"
#include "core/timing/time_format.h"
#include "playback_control_overlay.h"
#include "reorderable_steps_tree.h"
#include "trim_slider.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTreeWidgetItem>

namespace tvm {

namespace {
void set_label(QLabel *label, const QString &text)
{
    if (label)
        label->setText(text);
}
} // namespace

// ---- opening a video ----

bool CaseTimingController::_confirm_discard_unsaved_records()
{
    // An empty session has nothing to lose, so the caller may continue without a prompt. Otherwise
    // the answer to the question is the result, and nothing is discarded here: the caller does
    // that after a true result.
    const auto count = session_.records().size();
    if (count == 0)
        return true;
    return prompts_.question(
        w_.window, QStringLiteral("Unsaved Timing Data"),
        QStringLiteral("You have %1 unsaved timing record(s) for the current case.\n\n"
                       "Continuing will discard them. Continue?")
            .arg(count),
        Box::No);
}

QString CaseTimingController::_last_video_dir() const
{
    // A value written by an earlier version may still name a case folder.
    return context_.settings
        ? app_paths::folder_to_remember(context_.settings->text(AppSettings::LAST_VIDEO_DIR))
        : QString();
}

void CaseTimingController::_remember_video_dir(const QString &file_path)
{
    // Settings are plain text: a case folder's name (date, MRN, eye) never goes there.
    if (context_.settings)
        context_.settings->set_text(
            AppSettings::LAST_VIDEO_DIR,
            app_paths::folder_to_remember(QFileInfo(file_path).absolutePath()));
}

QStringList CaseTimingController::choose_video_files()
{
    // Only the folder of the first chosen file is remembered. An empty selection leaves the
    // remembered folder as it was and is returned as an empty list.
    const QStringList files
        = prompts_.open_files(w_.window, QStringLiteral("Select video parts"), _last_video_dir(),
                              QStringLiteral("Video files (*.mp4 *.mov *.mpg *.avi)"));
    if (!files.isEmpty())
        _remember_video_dir(files.first());
    return files;
}

void CaseTimingController::stop_playback()
{
    // Unlike toggle_play this can be called whether or not playback runs, and it always ends in
    // the paused state. The timer stops before the frame is refreshed. No status text is set, so
    // callers write their own afterwards.
    frametimer_.stop();
    engine_.set_playing(false);
    show_exact_frame();
    if (w_.playback_overlay)
        w_.playback_overlay->set_playing(false);
}

// Playback may have taken decoding shortcuts for the frame on screen; paused, the surgeon sees
// it as the file has it.
void CaseTimingController::show_exact_frame()
{
    // The label is redrawn only when the engine reports a refreshed frame; otherwise the picture
    // already on screen stays.
    if (engine_.refresh_exact())
        show_engine_frame();
}

void CaseTimingController::_on_concat_finished(const QString &path)
{
    if (w_.progress)
        w_.progress->setValue(0);
    // Playback of the previous video has to end before engine_.open replaces it, because
    // stop_playback may still redraw a frame from the engine.
    stop_playback();
    video_path_ = path;
    engine_.open(path);
    session_.reset(0.0);
    // active_annotation_id_ is an index into annotations_, so clearing the notes and closing the
    // overlay belong together. A leftover id 0 would equal the index of the new video's first
    // note, and _update_annotation_overlay would then take that note for one already shown.
    annotations_.clear();
    close_annotation_overlay();
    populate_steps_list();
    show_previous_segment(); // the last split shown belonged to the case that was open
    // The crop limits are read after open so that they describe the new video.
    const double start = engine_.crop_start();
    const double end = engine_.crop_end();
    set_status(QStringLiteral("loaded. duration %1s. paused.")
                   .arg(QString::asprintf("%.1f", engine_.case_length())));
    if (w_.seek_slider) {
        // The slider's range and value are whole milliseconds while its trim marks are seconds: a
        // start of 12.5 s becomes 12500 for the range and stays 12.5 for the mark.
        w_.seek_slider->set_range(int(start * 1000.0), int(end * 1000.0));
        w_.seek_slider->set_value(int(start * 1000.0));
        w_.seek_slider->set_enabled(true);
        w_.seek_slider->set_trim_start(start);
        w_.seek_slider->set_trim_end(end);
    }
    set_label(w_.time_label, QStringLiteral("0:00 / ") + format_mmss(engine_.case_length()));
    _seek_and_show(start);
    if (w_.playback_overlay) {
        w_.playback_overlay->show();
        w_.playback_overlay->reposition();
    }
    // Emitted last, so that receivers find the session, slider and first frame already set up.
    emit video_opened();
}

void CaseTimingController::clear_video()
{
    // stop_playback may draw from the engine and set reference_is_engine_, so it runs before the
    // release and before the reference is reset. With the flag false and the frame empty,
    // redraw_reference_frame then does nothing. Timing records and the list of notes are not
    // touched here.
    stop_playback();
    close_annotation_overlay();
    engine_.release();
    video_path_.clear();
    reference_frame_ = cv::Mat();
    reference_is_engine_ = false;
}

void CaseTimingController::_on_load_error(const QString &error_text)
{
    // Only the progress bar and the status change before the message; the engine, session and
    // video path keep their state.
    if (w_.progress)
        w_.progress->setValue(0);
    set_status(QStringLiteral("video load failed"));
    prompts_.critical(w_.window, QStringLiteral("Video Load Error"),
                      QStringLiteral("Could not process the selected video file(s)."), error_text);
}

// ---- drawing ----

const cv::Mat &CaseTimingController::reference_frame()
{
    // The flag decides which source is current. A caller that needs the picture beyond the next
    // draw should copy it, since show_engine_frame empties reference_frame_ and _show_frame
    // replaces it.
    return reference_is_engine_ ? engine_.display_frame() : reference_frame_;
}

void CaseTimingController::show_engine_frame()
{
    // The reference switches to the engine even when there is no label, so reference_frame() stays
    // right without a display. A null image leaves the previous pixmap in place.
    reference_frame_ = cv::Mat();
    reference_is_engine_ = true;
    if (!w_.video_label)
        return;
    QImage image = engine_.display_image(w_.video_label->size());
    if (!image.isNull())
        w_.video_label->setPixmap(QPixmap::fromImage(std::move(image)));
}

void CaseTimingController::_show_frame(const cv::Mat &frame)
{
    reference_is_engine_ = false;
    // Assigning a cv::Mat shares its pixels instead of copying them, so a caller that later writes
    // into the same buffer also changes the reference. The assignment comes before the early
    // return: an empty frame clears the reference but leaves the label's picture.
    reference_frame_ = frame;
    if (!w_.video_label || frame.empty())
        return;
    QImage image = frame_to_image(frame, w_.video_label->size());
    w_.video_label->setPixmap(QPixmap::fromImage(std::move(image)));
}

void CaseTimingController::redraw_reference_frame()
{
    // Draws the current picture again at the label's present size. The clone keeps the argument
    // separate from reference_frame_, which _show_frame assigns to.
    if (reference_is_engine_)
        show_engine_frame();
    else if (!reference_frame_.empty())
        _show_frame(reference_frame_.clone());
}

void CaseTimingController::_seek_and_show(double seconds)
{
    // A failed seek leaves both the picture and the reference unchanged.
    if (engine_.seek_read(seconds))
        show_engine_frame();
}

// ---- play, speed, tick ----

void CaseTimingController::toggle_play()
{
    if (!engine_.has_capture())
        return;
    // The new state goes to the engine first, then to the overlay's button and the timer, so the
    // three agree once this returns.
    const bool playing = !engine_.is_playing();
    engine_.set_playing(playing);
    if (w_.playback_overlay)
        w_.playback_overlay->set_playing(playing);
    if (playing) {
        frametimer_.start(engine_.interval_ms());
        set_status(QStringLiteral("playing"));
    } else {
        frametimer_.stop();
        // Runs after the timer has stopped, so the exact frame is the last one drawn for this
        // pause.
        show_exact_frame();
        set_status(QStringLiteral("paused"));
    }
}

void CaseTimingController::change_speed()
{
    // Without an overlay the speed is 1x. The timer is restarted only during playback, to take up
    // the new interval; when paused, toggle_play asks for the interval at the next start.
    const QString text = w_.playback_overlay ? w_.playback_overlay->speed_box()->currentText()
                                             : QStringLiteral("1x");
    engine_.set_speed(PlaybackEngine::parse_speed(text));
    if (engine_.is_playing())
        frametimer_.start(engine_.interval_ms());
}

void CaseTimingController::cycle_speed()
{
    if (!w_.playback_overlay)
        return;
    QComboBox *box = w_.playback_overlay->speed_box();
    // Only the box's text changes here; change_speed is what reads that text and passes it to the
    // engine.
    box->setCurrentText(PlaybackEngine::next_speed(box->currentText()));
}

void CaseTimingController::update_position_labels(double position)
{
    // Positions are absolute video seconds, but the label counts from the crop start: position 75
    // with a crop start of 15 shows 60 seconds elapsed, against the case length.
    set_label(w_.time_label,
              format_mmss(position - engine_.crop_start()) + QStringLiteral(" / ")
                  + format_mmss(engine_.case_length()));
}

void CaseTimingController::update_running_row(double position)
{
    if (!w_.steps_table)
        return;
    // topLevelItem returns null for an index outside the table, so nothing is written when the
    // current step has no row.
    QTreeWidgetItem *row = w_.steps_table->topLevelItem(session_.current_step());
    if (!row)
        return;
    const QString step = session_.running_step();
    // Both values are absolute video seconds: a step begun at 40.0 stands at 12.5 when the
    // position is 52.5. The comparison value and the verdict colour use the same use_best10_
    // choice, so the number and its colour share one basis.
    const double d = position - session_.step_start();
    const std::optional<double> v = statistics_.comparison_value(step, use_best10_);
    const QColor neutral = neutral_colour();
    row->setText(ReorderableStepsTree::DELTA, delta_cell_text(d, v));
    row->setForeground(
        ReorderableStepsTree::DELTA,
        verdict_colour(judge_case_split(d, step, statistics_, use_best10_, session_.atypical()),
                       false, neutral));
    row->setText(ReorderableStepsTree::SPLIT, format_mmss(d));
    row->setForeground(ReorderableStepsTree::SPLIT, neutral);
    write_vs_target(row, session_.current_step(), d, false);
}

void CaseTimingController::_display_frame()
{
    // Each call asks the engine for one tick, and only the Frame status goes on to the labels,
    // table and notes. The two end states stop playback first and then set the status, since
    // stop_playback sets none.
    const PlaybackEngine::Tick tick = engine_.tick();
    switch (tick.status) {
    case PlaybackEngine::TickStatus::Idle:
        return;
    case PlaybackEngine::TickStatus::EndOfFile:
        stop_playback();
        set_status(QStringLiteral("paused"));
        return;
    case PlaybackEngine::TickStatus::PastCropEnd:
        // This status still draws the engine's frame before stopping, whereas EndOfFile goes
        // straight to the stop.
        show_engine_frame();
        stop_playback();
        set_status(QStringLiteral("paused"));
        return;
    case PlaybackEngine::TickStatus::Frame:
        break;
    }
    show_engine_frame();
    const double p = tick.position;
    // Emitted after the frame is drawn, so a receiver that asks for reference_frame() gets the
    // frame belonging to this position.
    emit frame_played(p);
    _update_annotation_overlay(p);
    set_label(w_.digital_label, format_mmss(p - engine_.crop_start(), true));
    update_running_row(p);
    update_steps_highlight();
    // During a drag the handle belongs to the user, so ticks leave it alone. The blocker keeps
    // this programmatic move from sending the slider's signals as if the user had scrubbed.
    if (w_.seek_slider && !slider_is_dragging_) {
        const QSignalBlocker block(w_.seek_slider);
        w_.seek_slider->set_value(int(p * 1000.0));
    }
    update_position_labels(p);
}

// ---- stepping and scrubbing ----

void CaseTimingController::step_forward_frame()
{
    if (!engine_.has_capture())
        return;
    // Pausing goes through toggle_play, so the timer, button and status follow, and the step
    // starts from a paused engine.
    if (engine_.is_playing())
        toggle_play();
    if (engine_.step_forward())
        show_stepped_frame();
}

void CaseTimingController::step_backward_frame()
{
    if (!engine_.has_capture())
        return;
    if (engine_.is_playing())
        toggle_play();
    if (engine_.step_backward())
        show_stepped_frame();
}

// A frame reached by stepping: clock, slider and labels follow it; the comparison video,
// the step table and the notes stay as they are.
void CaseTimingController::show_stepped_frame()
{
    show_engine_frame();
    const double p = engine_.position();
    // Stepping back can pass the crop start; the clock then stays at zero. A position of 4.96 with
    // a crop start of 5.0 gives 0.0 instead of -0.04.
    set_label(w_.digital_label, format_mmss(std::max(0.0, p - engine_.crop_start()), true));
    if (w_.seek_slider) {
        const QSignalBlocker block(w_.seek_slider);
        w_.seek_slider->set_value(int(p * 1000.0));
    }
    update_position_labels(p);
}

void CaseTimingController::_slider_pressed()
{
    if (!engine_.has_capture())
        return;
    slider_is_dragging_ = true;
    // Must be read before toggle_play pauses the engine, because _slider_released uses it to
    // decide whether to resume.
    was_playing_ = engine_.is_playing();
    if (was_playing_)
        toggle_play();
}

void CaseTimingController::_slider_moved(int ms)
{
    if (!engine_.has_capture())
        return;
    // The slider reports milliseconds: 12500 becomes 12.5 s. While dragging, only the clock and
    // the picture follow, through scrub_read; the release does the seek_read and updates the
    // position label.
    const double sec = ms / 1000.0;
    set_label(w_.digital_label, format_mmss(std::max(0.0, sec - engine_.crop_start()), true));
    if (engine_.scrub_read(sec))
        show_engine_frame();
}

void CaseTimingController::_slider_released()
{
    if (!engine_.has_capture()) {
        // The flag is cleared even without a video; left set, it would keep _display_frame from
        // moving the slider after the next one is opened.
        slider_is_dragging_ = false;
        return;
    }
    const double sec = (w_.seek_slider ? w_.seek_slider->value() : 0) / 1000.0;
    if (engine_.seek_read(sec))
        show_engine_frame();
    set_label(w_.digital_label, format_mmss(std::max(0.0, sec - engine_.crop_start()), true));
    update_position_labels(sec);
    slider_is_dragging_ = false;
    // toggle_play inverts the state, so the engine is checked again: if playback was started
    // during the drag, another toggle would pause it.
    if (was_playing_ && !engine_.is_playing())
        toggle_play();
}

// ---- trim range ----

void CaseTimingController::set_crop_start()
{
    if (!engine_.has_capture())
        return;
    const double p = engine_.position();
    engine_.set_crop_start(p);
    // The running step is timed from the new start, whatever its earlier start was. Dragging the
    // trim mark treats this differently, see _on_trim_start_dragged.
    session_.set_step_start(p);
    if (w_.seek_slider)
        w_.seek_slider->set_trim_start(p);
    set_status(QStringLiteral("crop start = %1s").arg(QString::asprintf("%.2f", p)));
    set_label(w_.digital_label, QStringLiteral("0:00.00"));
}

void CaseTimingController::set_crop_end()
{
    if (!engine_.has_capture())
        return;
    const double p = engine_.position();
    engine_.set_crop_end(p);
    if (w_.seek_slider)
        w_.seek_slider->set_trim_end(p);
    set_status(QStringLiteral("crop end = %1s").arg(QString::asprintf("%.2f", p)));
}

void CaseTimingController::_on_trim_start_dragged(double seconds)
{
    engine_.set_crop_start(seconds);
    // The step start only moves forward: for a step begun at 40 s, a trim start of 30 leaves it at
    // 40, while 45 moves it to 45.
    session_.set_step_start(std::max(session_.step_start(), seconds));
    set_status(QStringLiteral("trim start: ") + format_mmss(seconds));
}

void CaseTimingController::_on_trim_end_dragged(double seconds)
{
    engine_.set_crop_end(seconds);
    set_status(QStringLiteral("trim end: ") + format_mmss(seconds));
}

// ---- notes ----

void CaseTimingController::add_annotation()
{
    if (!engine_.has_capture()) {
        prompts_.warning(w_.window, QStringLiteral("No Video"),
                         QStringLiteral("Load a video first"));
        return;
    }
    const bool was_playing = engine_.is_playing();
    // Pausing before the position is read ties the note to the frame on screen and keeps the video
    // still while the prompt is open.
    if (was_playing)
        toggle_play();
    // The note stores the absolute video time; only the text shown to the user counts from the
    // crop start.
    const double t = engine_.position();
    const QString when = format_mmss(t - engine_.crop_start());
    const std::optional<QString> text = prompts_.get_multiline_text(
        w_.window, QStringLiteral("Add Annotation"), QStringLiteral("Add note at %1:").arg(when));
    if (text) {
        // A cancelled prompt, or a note that add does not accept, shows no overlay and emits no
        // change. Playback resumes in either case if it was running.
        if (const std::optional<int> index = annotations_.add(t, *text)) {
            _show_annotation_overlay(*index);
            set_status(QStringLiteral("Annotation added at ") + when);
            emit changed();
        }
    }
    if (was_playing)
        toggle_play();
}

void CaseTimingController::_update_annotation_overlay(double current_time)
{
    const std::optional<int> due = annotations_.due_at(current_time);
    // The id check keeps later ticks from rebuilding an overlay that is already open. With none
    // active, the empty optional differs from every index, so a due note is shown.
    if (due && due != active_annotation_id_)
        _show_annotation_overlay(*due);
}

void CaseTimingController::close_annotation_overlay()
{
    if (annotation_overlay_)
        annotation_overlay_->dismiss();
    annotation_overlay_ = nullptr;
    active_annotation_id_.reset();
}

void CaseTimingController::_show_annotation_overlay(int annotation_id)
{
    // Ids are indexes into annotations_. An id out of range returns before the close below, so an
    // overlay already open stays.
    if (annotation_id < 0 || std::size_t(annotation_id) >= annotations_.size())
        return;
    close_annotation_overlay();
    const Annotation &note = annotations_.at(std::size_t(annotation_id));
    auto *overlay = new AnnotationOverlay(
        note.text, note.timestamp.value_or(0.0) - engine_.crop_start(), annotation_id, w_.window);
    annotation_overlay_ = overlay;
    active_annotation_id_ = annotation_id;
    connect(overlay, &AnnotationOverlay::closed, this,
            &CaseTimingController::_on_annotation_closed);
    if (w_.video_label) {
        // The overlay goes 290 px left of the label's right edge and 10 px below its top, in
        // global coordinates: a top right corner at (1000, 100) puts it at (710, 110).
        const QPoint top_right = w_.video_label->mapToGlobal(QPoint(w_.video_label->width(), 0));
        overlay->move(top_right.x() - 290, top_right.y() + 10);
    }
    overlay->show();
    if (note.minimized)
        overlay->toggle_minimize();
}

void CaseTimingController::_on_annotation_closed()
{
    // The overlay is closing by itself, so it is only forgotten, not dismissed again.
    annotation_overlay_ = nullptr;
    active_annotation_id_.reset();
}

} // namespace tvm
