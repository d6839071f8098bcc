// The main window's case files: saving the case on screen with its trimmed video, the
// autosave after each change, loading a saved case, and logging a case without video.
#include "redazivu_dozev.h"

#include "base/console.h"
#include "base/error.h"
#include "core/casefiles/autosave.h"
#include "core/casefiles/case_saver.h"
#include "core/casefiles/case_saver_rows.h"
#include "core/casefiles/saved_case_marks.h"
#include "core/report/case_report.h"
#include "core/security/audit_logger.h"
#include "layout_rules.h"
#include "ui/analysis/analysis_window.h"
#include "ui/casefiles/no_video_case_dialog.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "ui/report/case_report_pdf.h"
#include "ui/security/security_session.h"
#include "ui/timing/case_results_panel.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/trim_slider.h"
#include "window_case_load_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>

namespace tvm {

CaseSnapshot RedazivuDozev::_case_snapshot() const
{
    CaseSnapshot snapshot;
    snapshot.fields
        = {ui_.date_input->date().toString(QStringLiteral("yyyy-MM-dd")),
           ui_.mod_input->currentText(), ui_.name_input->text(), ui_.lat_input->currentText()};
    snapshot.surgery_mode = surgery_mode;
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
    if (engine.has_capture() && !timing_->video_path().isEmpty())
        snapshot.video_path = QFileInfo(timing_->video_path()).absoluteFilePath();
    snapshot.crop_start = engine.crop_start();
    snapshot.crop_end = engine.crop_end();
    snapshot.retinal_drawing = ui_.retinal_drawing->document();
    snapshot.vitreoretinal_skills = ui_.vr_skills->document();
    return snapshot;
}

void RedazivuDozev::_build_case_files()
{
    CaseSaverHooks hooks;
    hooks.snapshot = [this] {
        return _case_snapshot();
    };
    hooks.step_average = [this](const QString &step) {
        return timing_->statistics().get(step).avg;
    };
    hooks.concat_tmpdir = [this] {
        return _concat_tmpdir;
    };
    hooks.release_video = [this] {
        const double position_ms = timing_->engine().position() * 1000.0;
        timing_->engine().release();
        return position_ms;
    };
    hooks.adopt_saved_video = [this](const SavedVideoState &state) {
        // The saved video is the same case: the drawing and skills stay as they are.
        adopting_saved_video_ = true;
        timing_->_on_concat_finished(state.video_path);
        adopting_saved_video_ = false;
        timing_->engine().set_crop_start(0.0);
        timing_->engine().set_crop_end(state.length);
        ui_.seek_slider->setTrimStart(0.0);
        ui_.seek_slider->setTrimEnd(state.length);
        timing_->session().restore(timing_->session().steps(), state.records, state.step_start);
        timing_->session().set_atypical(state.atypical);
        timing_->annotations().replace(state.annotations);
        timing_->populate_steps_list();
        timing_->_restore_completed_step_rows();
    };
    hooks.reopen_video = [this](const QString &, double position_ms) {
        // The capture was released for a replace that did not happen: open it again where
        // it was, keeping the trim range.
        PlaybackEngine &engine = timing_->engine();
        const double start = engine.crop_start();
        const double end = engine.crop_end();
        engine.open(timing_->video_path());
        engine.set_crop_start(start);
        engine.set_crop_end(end);
        timing_->_seek_and_show(position_ms / 1000.0);
    };
    hooks.set_retinal_case_context = [this](const QString &case_file) {
        _set_retinal_case_context(case_file);
    };
    hooks.retinal_export_path = [this] {
        return _retinal_export_path();
    };
    hooks.drawing_png = [this] {
        return ui_.retinal_drawing->png_bytes();
    };

    case_saver_
        = std::make_unique<CaseSaver>(case_storage_, *prompts_, this, std::move(hooks));
    connect(case_saver_.get(), &CaseSaver::progress_range_changed, ui_.progress,
            &QProgressBar::setRange);
    connect(case_saver_.get(), &CaseSaver::progress_changed, ui_.progress, &QProgressBar::setValue);
    connect(case_saver_.get(), &CaseSaver::status_changed, this,
            [this](const QString &text, const QString &tooltip) {
                ui_.status->setText(text);
                if (!tooltip.isEmpty())
                    ui_.status->setToolTip(tooltip);
            });
    connect(case_saver_.get(), &CaseSaver::window_enabled_changed, this, &QWidget::setEnabled);
    connect(case_saver_.get(), &CaseSaver::master_table_changed, this,
            &RedazivuDozev::_on_master_table_changed);
    connect(case_saver_.get(), &CaseSaver::case_created, this, &RedazivuDozev::_log_case_created);
    connect(case_saver_.get(), &CaseSaver::save_completed, this,
            [this](const QString &, const QString &, const QString &case_file) {
                saved_case_file_ = case_file;
                ui_.analysis_widget->refresh_data();
                ui_.tabs->setCurrentIndex(layout::ANALYSIS_TAB);
            });

    // Every change of the case is kept in its autosave shortly after.
    connect(timing_.get(), &CaseTimingController::changed, this,
            [this] { QTimer::singleShot(100, this, &RedazivuDozev::save_case_silent); });
}

void RedazivuDozev::_on_master_table_changed(const QString &table)
{
    master_file = table;
    load_stats();
}

void RedazivuDozev::_log_case_created(const QString &case_id)
{
    if (const auto logger = audit_logger())
        logger->log_create(security_->current_username(), case_id);
}

void RedazivuDozev::save_case()
{
    case_saver_->save_case();
    if (QThread *thread = case_saver_->trim_thread()) {
        QPointer<CaseSaver> saver(case_saver_.get());
        _trim_thread = {thread, [saver] {
                            if (saver)
                                saver->cancel();
                        }};
    }
}

void RedazivuDozev::save_case_silent()
{
    if (!_closing)
        tvm::save_case_silent(case_storage_, _case_snapshot());
}

void RedazivuDozev::load_case()
{
    WindowCaseLoadHost host(*this);
    CaseLoader(case_storage_, *prompts_, this).load_case(host);
}

void RedazivuDozev::_open_case_video(const QString &path)
{
    opening_case_video_ = true;
    timing_->_on_concat_finished(path);
    opening_case_video_ = false;
}

void RedazivuDozev::log_case_without_video()
{
    NoVideoCaseHooks hooks;
    hooks.master_table_changed = [this](const QString &table) {
        _on_master_table_changed(table);
    };
    hooks.log_create = [this](const QString &case_id) {
        _log_case_created(case_id);
    };
    const auto logged
        = NoVideoCaseLogger(case_storage_, *prompts_, this)
              .log_case_without_video(_case_snapshot(), hooks,
                                      [this](const QString &text) { ui_.status->setText(text); });
    // The case is in a case table now: the analysis shows it, as after a save.
    if (logged) {
        saved_case_file_ = logged->case_file;
        ui_.analysis_widget->refresh_data();
    }
}

void RedazivuDozev::_write_marks_to_saved_case()
{
    if (saved_case_file_.isEmpty())
        return;
    try {
        const QString table = write_saved_case_marks(case_storage_, saved_case_file_,
                                                     timing_->session().atypical());
        if (!table.isEmpty())
            _on_master_table_changed(table);
    } catch (const std::exception &e) {
        prompts_->warning(this, QStringLiteral("Atypical Mark Not Saved"),
                          QStringLiteral("The mark is shown, but the saved case could not be "
                                         "updated; save the case again to keep it."),
                          error_text(e));
    }
}

void RedazivuDozev::export_case_report()
{
    const CaseSnapshot snapshot = _case_snapshot();
    // A saved case logged without video has no records: its report comes from its row.
    const bool from_saved_row = snapshot.records.empty() && !saved_case_file_.isEmpty()
        && !timing_->engine().has_capture();
    if (snapshot.records.empty() && !from_saved_row) {
        prompts_->information(this, QStringLiteral("No Case Report"),
                              QStringLiteral("Mark at least one step before exporting the "
                                             "case report."));
        return;
    }
    // The history is a bonus: a table that cannot be read leaves the chart without it.
    std::optional<CaseTable> table;
    try {
        TableRead read = read_case_table(
            case_storage_, CaseStorage::get_csv_filename(snapshot.fields.trimmed().modifier));
        if (read.state == TableRead::State::Read)
            table = std::move(read.table);
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Case report without history: ") + error_text(e));
    }
    CaseTimingController &timing = *timing_;
    const bool with_mrn = ui_.case_results->report_mrn_check->isChecked();
    std::optional<CaseReport> saved_report;
    if (from_saved_row) {
        if (table)
            saved_report = build_saved_case_report(
                snapshot, timing.statistics(), timing.use_best10_comparison(), *table, with_mrn);
        if (!saved_report) {
            prompts_->information(this, QStringLiteral("No Case Report"),
                                  QStringLiteral("The case's saved row could not be read."));
            return;
        }
    }
    std::vector<std::optional<double>> targets;
    QStringList goal_lines;
    if (const std::optional<GoalPlan> &plan = timing.goal_plan(); plan && !from_saved_row) {
        targets = plan->targets;
        goal_lines = goal_result_lines(*plan, snapshot.steps, snapshot.records, snapshot.atypical);
    }
    const CaseReport report = saved_report
        ? *saved_report
        : build_case_report(snapshot, timing.statistics(), timing.use_best10_comparison(), table,
                            with_mrn, targets, goal_lines);
    const QString written
        = tvm::export_case_report(*prompts_, this, report, timing._last_video_dir());
    if (!written.isEmpty())
        ui_.status->setText(QStringLiteral("case report written"));
}

} // namespace tvm
