/*
 * Moves a case between the widgets, the timing controller and its stored form. snapshot() collects
 * the state on screen for the autosave and for logging a case without video, while restore_case()
 * and restore_no_video_case() put a loaded case back on screen. load_case() hands this object to
 * the loader, and small methods in between pass requests on to the controller, the drawing widget
 * or the host. attach_view() has to come first, because the constructor does not set the widgets
 * or the controller that nearly everything else uses.
 */
#include "case_workspace.h"

#include "base/error.h"
#include "base/prompts.h"
#include "case_browser_dialog.h"
#include "core/casefiles/autosave.h"
#include "core/security/audit_logger.h"
#include "core/timing/time_format.h"
#include "no_video_case_dialog.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "ui/security/security_session.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/trim_slider.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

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
    // OpenCV can report an unusable file by throwing as well as by staying closed, and both count
    // as "does not open". The probe releases the file when it goes out of scope, before the real
    // open.
    try {
        cv::VideoCapture probe(path.toStdString(), cv::CAP_FFMPEG);
        return probe.isOpened();
    } catch (const cv::Exception &) {
        return false;
    }
}

} // namespace

CaseWorkspace::CaseWorkspace(CaseStorage &storage, Prompts &prompts, SecuritySession &security,
                             Host &host, QObject *parent)
    : QObject(parent)
    , definition_(CaseDefinition::standard())
    , storage_(storage)
    , prompts_(prompts)
    , security_(security)
    , host_(host)
{ }

// Meant to be called once: a second call with the same controller would add another connection and
// so another autosave for each change. The controller is borrowed and must outlive its use here.
void CaseWorkspace::attach_view(const CaseWidgets &widgets, CaseTimingController &timing)
{
    ui_ = widgets;
    timing_ = &timing;
    // Every change of the case is kept in its autosave shortly after.
    connect(timing_, &CaseTimingController::changed, this,
            [this] { QTimer::singleShot(100, this, &CaseWorkspace::autosave); });
}

void CaseWorkspace::set_master_file(const QString &table)
{
    // Stored before the reload, so whatever reads the definition during it finds the new table.
    definition_.master_file = table;
    host_.reload_statistics();
}

CaseSnapshot CaseWorkspace::snapshot() const
{
    CaseSnapshot snapshot;
    // restore_fields() parses the date with this same format, so the two must change together.
    snapshot.fields
        = {ui_.date_input->date().toString(QStringLiteral("yyyy-MM-dd")),
           ui_.mod_input->currentText(), ui_.name_input->text(), ui_.lat_input->currentText()};
    snapshot.surgery_mode = host_.surgery_mode();
    const TimingSession &session = timing_->session();
    snapshot.steps = session.steps();
    snapshot.records = session.records();
    snapshot.current_step = session.current_step();
    snapshot.step_start = session.step_start();
    snapshot.handoff_count = session.handoff_count();
    snapshot.annotations = timing_->annotations().items();
    snapshot.atypical = session.atypical();
    const PlaybackEngine &engine = timing_->engine();
    snapshot.playback_speed = engine.speed();
    // A path is recorded only while a capture is open. It is made absolute so that it still points
    // to the file when the program runs from another working directory.
    if (engine.has_capture() && !timing_->video_path().isEmpty())
        snapshot.video_path = QFileInfo(timing_->video_path()).absoluteFilePath();
    snapshot.crop_start = engine.crop_start();
    snapshot.crop_end = engine.crop_end();
    snapshot.retinal_drawing = ui_.retinal_drawing->document();
    snapshot.vitreoretinal_skills = ui_.vr_skills->document();
    return snapshot;
}

void CaseWorkspace::autosave()
{
    // Checked when the delayed call runs, not when the change happened, because the window may
    // have begun closing during the 100 ms in between.
    if (!host_.closing())
        save_case_silent(storage_, snapshot());
}

void CaseWorkspace::load_case()
{
    CaseLoader(storage_, prompts_, ui_.window).load_case(*this);
}

bool CaseWorkspace::log_case_without_video()
{
    // The logger reports back through these hooks: a new master table goes through
    // set_master_file(), so the statistics follow it, and a created case goes to the audit log.
    NoVideoCaseHooks hooks;
    hooks.master_table_changed = [this](const QString &table) {
        set_master_file(table);
    };
    hooks.log_create = [this](const QString &case_id) {
        log_case_created(case_id);
    };
    const auto logged = NoVideoCaseLogger(storage_, prompts_, ui_.window)
                            .log_case_without_video(snapshot(), hooks, [this](const QString &text) {
                                ui_.status->setText(text);
                            });
    // Without a logged case, saved_case_file_ keeps its earlier value.
    if (!logged)
        return false;
    saved_case_file_ = logged->case_file;
    return true;
}

void CaseWorkspace::case_restored(const QString &case_file)
{
    saved_case_file_ = case_file;
}

void CaseWorkspace::log_case_created(const QString &case_id)
{
    // Without an audit logger the entry is skipped and the caller is not told.
    if (const auto logger = security_.audit_logger())
        logger->log_create(security_.current_username(), case_id);
}

// --- saving the case ---

std::optional<double> CaseWorkspace::step_average(const QString &step) const
{
    return timing_->statistics().get(step).avg;
}

std::optional<QString> CaseWorkspace::concat_tmpdir() const
{
    return host_.concat_tmpdir();
}

double CaseWorkspace::release_video()
{
    // The position has to be read while the capture is still open. It is returned in milliseconds,
    // so 12.5 s becomes 12500, and reopen_video() divides by 1000 again.
    const double position_ms = timing_->engine().position() * 1000.0;
    timing_->engine().release();
    return position_ms;
}

void CaseWorkspace::adopt_saved_video(const SavedVideoState &state)
{
    // The saved video is the same case: the drawing and skills stay as they are.
    host_.open_saved_video(state.video_path);
    // The trim range becomes the whole saved file, from 0 to its length. The engine and the slider
    // each hold a copy, so both are set.
    timing_->engine().set_crop_start(0.0);
    timing_->engine().set_crop_end(state.length);
    ui_.seek_slider->set_trim_start(0.0);
    ui_.seek_slider->set_trim_end(state.length);
    // The steps do not change here, so the session gets its own list back together with the saved
    // file's records and step start.
    timing_->session().restore(timing_->session().steps(), state.records, state.step_start);
    timing_->session().set_atypical(state.atypical);
    timing_->annotations().replace(state.annotations);
    // The list is rebuilt before the completed rows are put back into it; restore_case() keeps the
    // same order.
    timing_->populate_steps_list();
    timing_->_restore_completed_step_rows();
}

void CaseWorkspace::reopen_video(const QString &, double position_ms)
{
    // The capture was released for a replace that did not happen: open it again where it
    // was, keeping the trim range.
    PlaybackEngine &engine = timing_->engine();
    // Read before open() and set again afterwards, so the trim range survives whatever open() does
    // to it.
    const double start = engine.crop_start();
    const double end = engine.crop_end();
    engine.open(timing_->video_path());
    engine.set_crop_start(start);
    engine.set_crop_end(end);
    timing_->_seek_and_show(position_ms / 1000.0);
}

void CaseWorkspace::set_retinal_case_context(const QString &case_file)
{
    host_.set_retinal_case_context(case_file);
}

QString CaseWorkspace::retinal_export_path() const
{
    return host_.retinal_export_path();
}

QByteArray CaseWorkspace::drawing_png() const
{
    return ui_.retinal_drawing->png_bytes();
}

// --- loading a saved case ---

bool CaseWorkspace::confirm_discard_unsaved_records()
{
    return timing_->_confirm_discard_unsaved_records();
}

QString CaseWorkspace::last_video_dir()
{
    return timing_->_last_video_dir();
}

// The result has three meanings: no value sends the caller to the file dialog, an empty string
// means the user cancelled, and anything else is the chosen case file.
std::optional<QString> CaseWorkspace::choose_saved_case()
{
    int unreadable = 0;
    std::vector<SavedCase> cases
        = list_saved_cases(security_.encryption_handler().get(), &unreadable);
    if (cases.empty() && unreadable == 0)
        return std::nullopt; // nothing saved here: straight to the file dialog
    // Also shown when no case is readable but some were found, so that its note can tell the user
    // why the list is empty.
    CaseBrowserDialog dialog(std::move(cases), unreadable, ui_.window);
    const int result = prompts_.exec_dialog(dialog);
    if (result == CaseBrowserDialog::OTHER_FILE)
        return std::nullopt;
    // Every ending other than "Open" and "Other File..." becomes the empty string, including
    // closing the window.
    return result == QDialog::Accepted ? dialog.chosen_case_file() : QString();
}

void CaseWorkspace::remember_video_dir(const QString &file_path)
{
    timing_->_remember_video_dir(file_path);
}

void CaseWorkspace::log_access(const QString &file_name)
{
    if (const auto logger = security_.audit_logger())
        logger->log_access(security_.current_username(), file_name,
                           QStringLiteral("Load case access"));
}

// A stored step list replaces the one on screen; statistics follow the new steps.
void CaseWorkspace::restore_steps(const LoadedCase &loaded)
{
    if (loaded.steps) {
        // The definition and the session each hold the step list, and both are updated before the
        // statistics are reloaded. A case without a stored list leaves the current steps in place.
        definition_.steps = *loaded.steps;
        timing_->session().set_steps(definition_.steps);
        host_.reload_statistics();
    }
}

// Setting the procedure field runs the modifier handling, which switches the master case
// table and the statistics when the case's modifier differs.
void CaseWorkspace::restore_fields(const LoadedCase &loaded)
{
    // A missing or unreadable date, such as one with month 13, leaves the date on screen. The
    // name, eye and procedure fields are always overwritten, if need be with an empty or default
    // text, so nothing of the previous case stays in them.
    if (loaded.date) {
        const QDate date = QDate::fromString(*loaded.date, QStringLiteral("yyyy-MM-dd"));
        if (date.isValid())
            ui_.date_input->setDate(date);
    }
    ui_.name_input->setText(loaded.name_or_empty());
    ui_.lat_input->setCurrentText(loaded.eye_or_default());
    ui_.mod_input->setEditText(loaded.modifiers_or_empty());
}

// The skills document is not covered here; both restore methods load it themselves.
void CaseWorkspace::restore_documents(const LoadedCase &loaded)
{
    timing_->annotations().replace(loaded.annotations);
    ui_.retinal_drawing->load_document(loaded.retinal_drawing);
    ui_.retinal_drawing->set_eye(loaded.eye_or_default());
}

void CaseWorkspace::stop_playback()
{
    // The frame timer stops first, then the engine and the overlay are both marked as paused, so
    // the button shows what the engine is doing.
    timing_->frametimer().stop();
    timing_->engine().set_playing(false);
    ui_.playback_overlay->set_playing(false);
    timing_->close_annotation_overlay();
}

// Puts a case with a video on screen and returns the number of steps the session then has. A video
// that does not open ends the load with an exception.
int CaseWorkspace::restore_case(const LoadedCase &loaded, const QString &video,
                                const QString &case_file)
{
    CaseTimingController &timing = *timing_;
    restore_steps(loaded);
    host_.set_surgery_mode(loaded.surgery_mode);
    restore_fields(loaded);

    stop_playback();
    timing.engine().release();
    if (!video_opens(video))
        throw Error(QStringLiteral("Failed to open video file"));
    host_.open_case_video(video);

    // The saved video is already trimmed: the whole file is the case.
    PlaybackEngine &engine = timing.engine();
    // Computed after the video is open, because it uses the frame count and frame rate of the new
    // file.
    const double length = loaded_case_length(loaded, engine.frame_count(), engine.fps());
    engine.set_crop_start(0.0);
    engine.set_crop_end(length);

    // restore_steps() has already placed any stored steps in the session, so passing the session's
    // own list covers both a case that has steps and one that keeps the current ones.
    timing.session().restore(timing.session().steps(), loaded.records, loaded.step_start);
    timing.set_atypical(loaded.atypical);

    QComboBox *speed_box = ui_.playback_overlay->speed_box();
    const int speed_index = speed_box->findText(speed_entry_text(loaded.playback_speed));
    // findText() gives -1 for a speed the box does not offer, and the selection then stays as it
    // was. The engine is set afterwards in either case, so the stored speed applies even without a
    // matching entry.
    if (speed_index >= 0)
        speed_box->setCurrentIndex(speed_index);
    engine.set_speed(loaded.playback_speed);

    restore_documents(loaded);
    host_.set_retinal_case_context(case_file);
    ui_.vr_skills->load_document(loaded.vitreoretinal_skills);

    TrimSlider *slider = ui_.seek_slider;
    // The slider's range is in milliseconds but its trim marks are in seconds: a length of 754.25
    // gives a range up to 754250 and a trim end of 754.25.
    slider->set_range(0, int(length * 1000.0));
    slider->set_value(0);
    slider->set_enabled(true);
    slider->set_trim_start(0.0);
    slider->set_trim_end(length);

    timing.populate_steps_list();
    timing._restore_completed_step_rows();
    timing.update_steps_highlight();
    timing._seek_and_show(0.0);
    // Written after the seek to 0, so these texts stand whatever the seek put in the labels.
    ui_.time_label->setText(QStringLiteral("0:00 / ") + format_mmss(length));
    ui_.digital_label->setText(QStringLiteral("0:00.00"));
    // A case with every step finished opens with its summary; an unfinished one can be continued
    // from its restored records.
    if (timing.session().all_done())
        timing.show_summary();
    ui_.status->setText(QStringLiteral("Loaded case: ") + mrn_or_unknown(loaded));
    ui_.playback_overlay->show();
    host_.update_overlay_position();
    return int(timing.session().steps().size());
}

// Counterpart of restore_case() for a case without a recording: there is nothing to probe or seek,
// so times come from the stored values and the video controls are switched off.
void CaseWorkspace::restore_no_video_case(const LoadedCase &loaded)
{
    CaseTimingController &timing = *timing_;
    host_.set_surgery_mode(loaded.surgery_mode);
    restore_fields(loaded);
    restore_steps(loaded);

    // Done before the records are restored, so nothing reset by clearing the video can undo them.
    timing.clear_video();

    // Without a video there is no position at which a running step could have begun, so the step
    // start is 0.
    timing.session().restore(timing.session().steps(), loaded.records, 0.0);
    timing.set_atypical(loaded.atypical);
    timing.session().set_handoff_count(loaded.handoff_count);
    restore_documents(loaded);
    ui_.vr_skills->load_document(loaded.vitreoretinal_skills);

    timing.populate_steps_list();
    TrimSlider *slider = ui_.seek_slider;
    // A disabled slider with an empty range leaves no position from the previous video to drag to.
    slider->set_enabled(false);
    slider->set_range(0, 0);
    ui_.time_label->setText(QStringLiteral("No video"));
    // There is no video length to measure, so the total time stored with the case is shown.
    ui_.digital_label->setText(format_mmss(loaded.total_time, true));
    ui_.handoff_label->setText(QStringLiteral("Count: %1").arg(loaded.handoff_count));
    ui_.video_label->clear();
    ui_.video_label->setText(QStringLiteral("No video attached to this case"));
    ui_.playback_overlay->hide();
    ui_.status->setText(QStringLiteral("Loaded no-video case: ") + mrn_or_unknown(loaded));
}

} // namespace tvm
