// The main window's case files: saving the case on screen with its trimmed video and the
// case report; the case workspace keeps the autosave, loading and the no-video log.
#include "redazivu_dozev.h"

#include "base/console.h"
#include "base/error.h"
#include "core/casefiles/case_saver.h"
#include "core/casefiles/case_saver_rows.h"
#include "core/casefiles/saved_case_marks.h"
#include "core/report/case_report.h"
#include "core/security/audit_logger.h"
#include "layout_rules.h"
#include "ui/analysis/analysis_window.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "ui/report/case_report_pdf.h"
#include "ui/security/security_session.h"
#include "ui/timing/case_results_panel.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/trim_slider.h"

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

// Connects a CaseSaver to the window's widgets and the case workspace, and runs saving, atypical
// marks and the case report on top of them. A finished save hands its case file to the workspace,
// and that path decides what follows: with it, marks are written to the saved table and a report
// can come from the saved row; without it, neither happens. The timing part of the window clears
// the path when a video opens or the case is reset, so it refers to the case on screen.
void RedazivuDozev::_build_case_files()
{
    // Has to come first: the saver's constructor takes the host that `workspace_` provides.
    _attach_case_workspace();
    case_saver_
        = std::make_unique<CaseSaver>(case_storage_, *prompts_, this, workspace_->saver_host());
    connect(case_saver_.get(), &CaseSaver::progress_range_changed, ui_.progress,
            &QProgressBar::setRange);
    // The import pipeline and the batch queue drive this same bar, so the value shown is that of
    // whichever reported last.
    connect(case_saver_.get(), &CaseSaver::progress_changed, ui_.progress, &QProgressBar::setValue);
    connect(case_saver_.get(), &CaseSaver::status_changed, this,
            [this](const QString &text, const QString &tooltip) {
                ui_.status->setText(text);
                // An empty tooltip means "no change": the previous one stays on the label although
                // the text is new.
                if (!tooltip.isEmpty())
                    ui_.status->setToolTip(tooltip);
            });
    connect(case_saver_.get(), &CaseSaver::window_enabled_changed, this, &QWidget::setEnabled);
    connect(case_saver_.get(), &CaseSaver::master_table_changed, workspace_.get(),
            &CaseWorkspace::set_master_file);
    connect(case_saver_.get(), &CaseSaver::case_created, workspace_.get(),
            &CaseWorkspace::log_case_created);
    // Only the third string, the case file, is used. The analysis is refreshed before its tab
    // comes to the front, so the tab opens on the new data.
    connect(case_saver_.get(), &CaseSaver::save_completed, this,
            [this](const QString &, const QString &, const QString &case_file) {
                workspace_->set_saved_case_file(case_file);
                ui_.analysis_widget->refresh_data();
                ui_.tabs->setCurrentIndex(layout::ANALYSIS_TAB);
            });
}

void RedazivuDozev::save_case()
{
    case_saver_->save_case();
    // Asked for only after save_case() has returned. With no trim thread, `trim_thread_` keeps the
    // handle it had.
    if (QThread *thread = case_saver_->trim_thread()) {
        // The handle may be used after the saver is destroyed; the QPointer is null by then and
        // cancelling does nothing.
        QPointer<CaseSaver> saver(case_saver_.get());
        trim_thread_ = {thread, [saver] {
                            if (saver)
                                saver->cancel();
                        }};
    }
}

void RedazivuDozev::_open_case_video(const QString &path)
{
    // Up only during the call below. The video_opened handler reads it to keep the case's drawing,
    // skills count and current tab, so the signal has to arrive before the call returns.
    opening_case_video_ = true;
    timing_->_on_concat_finished(path);
    opening_case_video_ = false;
}

void RedazivuDozev::log_case_without_video()
{
    // The case is in a case table now: the analysis shows it, as after a save.
    if (workspace_->log_case_without_video()) {
        ui_.analysis_widget->refresh_data();
    }
}

void RedazivuDozev::_write_marks_to_saved_case()
{
    // For a case not yet saved there is no table to update; the marks stay in the timing session.
    if (workspace_->saved_case_file().isEmpty())
        return;
    try {
        const QString table = write_saved_case_marks(case_storage_, workspace_->saved_case_file(),
                                                     timing_->session().atypical());
        // An empty path leaves the workspace's master file as it is.
        if (!table.isEmpty())
            workspace_->set_master_file(table);
    } catch (const std::exception &e) {
        // The session already holds the mark at this point, so a failed write is reported and the
        // mark is not taken back.
        prompts_->warning(this, QStringLiteral("Atypical Mark Not Saved"),
                          QStringLiteral("The mark is shown, but the saved case could not be "
                                         "updated; save the case again to keep it."),
                          error_text(e));
    }
}

void RedazivuDozev::export_case_report()
{
    const CaseSnapshot snapshot = workspace_->snapshot();
    // A saved case logged without video has no records: its report comes from its row.
    const bool from_saved_row = snapshot.records.empty() && !workspace_->saved_case_file().isEmpty()
        && !timing_->engine().has_capture();
    // With no records, the export goes on only if a saved file is known and no video is open. For
    // example, 0 records with a saved file but an open video ends here; the same case without a
    // video is reported from its row.
    if (snapshot.records.empty() && !from_saved_row) {
        prompts_->information(this, QStringLiteral("No Case Report"),
                              QStringLiteral("Mark at least one step before exporting the "
                                             "case report."));
        return;
    }
    // The history is a bonus: a table that cannot be read leaves the chart without it.
    std::optional<CaseTable> table;
    try {
        // The procedure name is trimmed before it selects the table file. A read state other than
        // Read leaves `table` empty, just as an exception does.
        TableRead read = read_case_table(
            case_storage_, CaseStorage::get_csv_filename(snapshot.fields.trimmed().modifier));
        if (read.state == TableRead::State::Read)
            table = std::move(read.table);
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Case report without history: ") + error_text(e));
    }
    CaseTimingController &timing = *timing_;
    const bool with_mrn = ui_.case_results->report_mrn_check()->isChecked();
    std::optional<CaseReport> saved_report;
    if (from_saved_row) {
        // Here the table is no bonus: the row is the only source, so a missing table or an empty
        // result ends the export.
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
    // Without a plan, or for a report from the saved row, both lists stay empty.
    if (const std::optional<GoalPlan> &plan = timing.goal_plan(); plan && !from_saved_row) {
        targets = plan->targets;
        goal_lines = goal_result_lines(*plan, snapshot.steps, snapshot.records, snapshot.atypical);
    }
    // An empty `saved_report` means the case has records: the saved-row path has returned by now
    // if it got no report.
    const CaseReport report = saved_report
        ? *saved_report
        : build_case_report(snapshot, timing.statistics(), timing.use_best10_comparison(), table,
                            with_mrn, targets, goal_lines);
    // The `tvm::` is needed: inside this method the plain name finds the member itself, which
    // hides the free function.
    const QString written
        = tvm::export_case_report(*prompts_, this, report, timing._last_video_dir());
    if (!written.isEmpty())
        ui_.status->setText(QStringLiteral("case report written"));
}

} // namespace tvm
