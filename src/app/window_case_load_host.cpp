/*
 * Puts a loaded case on screen through the main window, and answers the loader's questions on the
 * way: whether unsaved records may go, which saved case to open, which folder was used last. Two
 * restore paths share the helpers for fields, steps and documents; one opens a video and fits crop
 * and slider to its length, the other clears the video and disables the slider. The state itself
 * lives in the window, its timing controller and that controller's session and engine.
 */
#include "window_case_load_host.h"

#include "base/error.h"
#include "core/security/audit_logger.h"
#include "core/timing/time_format.h"
#include "redazivu_dozev.h"
#include "ui/casefiles/case_browser_dialog.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "ui/security/security_session.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/trim_slider.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>

#include <opencv2/videoio.hpp>

namespace tvm {

namespace {

QString mrn_or_unknown(const LoadedCase &loaded)
{
    return loaded.name.value_or(QStringLiteral("Unknown"));
}

// The case's video must give frames before anything of the open case is replaced by it.
bool video_opens(const QString &path)
{
    try {
        // The probe is a local object, so its hold on the file ends on return, before the window
        // opens the same path itself.
        cv::VideoCapture probe(path.toStdString(), cv::CAP_FFMPEG);
        return probe.isOpened();
    } catch (const cv::Exception &) {
        return false;
    }
}

} // namespace

bool WindowCaseLoadHost::confirm_discard_unsaved_records()
{
    return window_.timing()._confirm_discard_unsaved_records();
}

QString WindowCaseLoadHost::last_video_dir()
{
    return window_.timing()._last_video_dir();
}

// Three outcomes: no value sends the load to the file dialog, a path is the case chosen, and an
// empty string means the browser was closed without a choice.
std::optional<QString> WindowCaseLoadHost::choose_saved_case()
{
    int unreadable = 0;
    std::vector<SavedCase> cases
        = list_saved_cases(window_.encryption_handler().get(), &unreadable);
    // With 0 readable cases but 2 unreadable ones the browser still opens, and is given that count
    // along with the empty list.
    if (cases.empty() && unreadable == 0)
        return std::nullopt; // nothing saved here: straight to the file dialog
    CaseBrowserDialog dialog(std::move(cases), unreadable, &window_);
    const int result = window_.prompts().exec_dialog(dialog);
    if (result == CaseBrowserDialog::OTHER_FILE)
        return std::nullopt;
    return result == QDialog::Accepted ? dialog.chosen_case_file() : QString();
}

void WindowCaseLoadHost::remember_video_dir(const QString &file_path)
{
    window_.timing()._remember_video_dir(file_path);
}

void WindowCaseLoadHost::log_access(const QString &file_name)
{
    if (const auto logger = window_.audit_logger())
        logger->log_access(window_.security().current_username(), file_name,
                           QStringLiteral("Load case access"));
}

// A stored step list replaces the one on screen; statistics follow the new steps.
void WindowCaseLoadHost::restore_steps(const LoadedCase &loaded)
{
    // A case without a step list keeps the window's current steps; a list that is present but
    // empty does replace them.
    if (!loaded.steps)
        return;
    window_.steps = *loaded.steps;
    window_.timing().session().set_steps(window_.steps);
    window_.load_stats();
}

// Setting the procedure field runs the modifier handling, which switches the master case
// table and the statistics when the case's modifier differs.
void WindowCaseLoadHost::restore_fields(const LoadedCase &loaded)
{
    if (loaded.date) {
        // A date that is missing or does not parse leaves the field as it was: "2023-02-30" gives
        // an invalid QDate, so setDate is skipped.
        const QDate date = QDate::fromString(*loaded.date, QStringLiteral("yyyy-MM-dd"));
        if (date.isValid())
            window_.ui_.date_input->setDate(date);
    }
    window_.ui_.name_input->setText(loaded.name_or_empty());
    window_.ui_.lat_input->setCurrentText(loaded.eye_or_default());
    window_.ui_.mod_input->setEditText(loaded.modifiers_or_empty());
}

void WindowCaseLoadHost::restore_documents(const LoadedCase &loaded)
{
    window_.timing().annotations().replace(loaded.annotations);
    window_.ui_.retinal_drawing->load_document(loaded.retinal_drawing);
    window_.ui_.retinal_drawing->set_eye(loaded.eye_or_default());
}

// Stops the frame timer before marking the engine and the overlay as not playing, so that no
// further tick arrives while the case is being swapped.
void WindowCaseLoadHost::stop_playback()
{
    CaseTimingController &timing = window_.timing();
    timing.frametimer().stop();
    timing.engine().set_playing(false);
    window_.ui_.playback_overlay->set_playing(false);
    timing.close_annotation_overlay();
}

int WindowCaseLoadHost::restore_case(const LoadedCase &loaded, const QString &video,
                                     const QString &case_file)
{
    CaseTimingController &timing = window_.timing();
    restore_steps(loaded);
    window_._set_surgery_mode(loaded.surgery_mode);
    restore_fields(loaded);

    stop_playback();
    timing.engine().release();
    if (!video_opens(video))
        throw Error(QStringLiteral("Failed to open video file"));
    window_._open_case_video(video);

    // The saved video is already trimmed: the whole file is the case.
    PlaybackEngine &engine = timing.engine();
    // This one length in seconds sets the crop end, the slider and the time label. With 754.5 the
    // slider runs from 0 to 754500 while its trim end is 754.5: positions are milliseconds, trim
    // marks seconds.
    const double length = loaded_case_length(loaded, engine.frame_count(), engine.fps());
    engine.set_crop_start(0.0);
    engine.set_crop_end(length);

    // The session gets its own step list back, so only the records and step_start are taken from
    // the case here.
    timing.session().restore(timing.session().steps(), loaded.records, loaded.step_start);
    timing.set_atypical(loaded.atypical);

    QComboBox *speed_box = window_.ui_.playback_overlay->speed_box;
    const int speed_index = speed_box->findText(speed_entry_text(loaded.playback_speed));
    if (speed_index >= 0)
        speed_box->setCurrentIndex(speed_index);
    // Set directly as well, so the engine gets the stored speed even when the box has no entry for
    // it, or already shows it and signals no change.
    engine.set_speed(loaded.playback_speed);

    restore_documents(loaded);
    window_._set_retinal_case_context(case_file);
    window_.ui_.vr_skills->load_document(loaded.vitreoretinal_skills);

    TrimSlider *slider = window_.ui_.seek_slider;
    slider->setRange(0, int(length * 1000.0));
    slider->setValue(0);
    slider->setEnabled(true);
    slider->setTrimStart(0.0);
    slider->setTrimEnd(length);

    timing.populate_steps_list();
    timing._restore_completed_step_rows();
    timing.update_steps_highlight();
    timing._seek_and_show(0.0);
    window_.ui_.time_label->setText(QStringLiteral("0:00 / ") + format_mmss(length));
    window_.ui_.digital_label->setText(QStringLiteral("0:00.00"));
    if (timing.session().all_done())
        timing.show_summary();
    window_.ui_.status->setText(QStringLiteral("Loaded case: ") + mrn_or_unknown(loaded));
    window_.ui_.playback_overlay->show();
    window_._update_overlay_position();
    return int(timing.session().steps().size());
}

void WindowCaseLoadHost::restore_no_video_case(const LoadedCase &loaded)
{
    CaseTimingController &timing = window_.timing();
    window_._set_surgery_mode(loaded.surgery_mode);
    restore_fields(loaded);
    restore_steps(loaded);

    timing.clear_video();

    // Without a video there is no position to resume from, so the start is 0.0 and not the case's
    // step_start.
    timing.session().restore(timing.session().steps(), loaded.records, 0.0);
    timing.set_atypical(loaded.atypical);
    timing.session().set_handoff_count(loaded.handoff_count);
    restore_documents(loaded);
    window_.ui_.vr_skills->load_document(loaded.vitreoretinal_skills);

    timing.populate_steps_list();
    TrimSlider *slider = window_.ui_.seek_slider;
    slider->setEnabled(false);
    slider->setRange(0, 0);
    window_.ui_.time_label->setText(QStringLiteral("No video"));
    window_.ui_.digital_label->setText(format_mmss(loaded.total_time, true));
    window_.ui_.handoff_label->setText(QStringLiteral("Count: %1").arg(loaded.handoff_count));
    window_.ui_.video_label->clear();
    window_.ui_.video_label->setText(QStringLiteral("No video attached to this case"));
    window_.ui_.playback_overlay->hide();
    window_.ui_.status->setText(QStringLiteral("Loaded no-video case: ") + mrn_or_unknown(loaded));
}

void WindowCaseLoadHost::case_restored(const QString &case_file)
{
    // The restore methods above do not write this member themselves, so recording the path depends
    // on this separate call.
    window_.saved_case_file_ = case_file;
}

} // namespace tvm
