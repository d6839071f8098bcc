#pragma once

#include "base/app_settings.h"
#include "base/prompts.h"
#include "core/cases/case_storage.h"
#include "core/drawing/surgery_mode.h"
#include "ui/casefiles/case_workspace.h"
#include "ui/security/lock_aware_prompts.h"
#include "window_widgets.h"
#include "worker_handle.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QTimer;

namespace tvm {

namespace test {
struct WindowProbe;
}

class RedazivuDozev;
// Shows the first-run wizard over `window` unless the window is closing or hidden, or the
// wizard was completed before in this data directory.
void maybe_show_onboarding(RedazivuDozev *window);

class ActionRegistry;
class BatchQueue;
class CaseSaver;
struct CaseSnapshot;
class CaseTimingController;
class ImportPipeline;
class AppUpdater;
struct UpdaterOptions;
class CoachSession;
struct CoachWindowHooks;
class UpdateController;
class AuditLogger;
class EncryptionHandler;
class SecuritySession;
struct User;
class ProcedureSelection;

// How the main window is made: the defaults are the running program's; tests open it without
// showing it, answer its prompts and catch the addresses it would open.
struct WindowOptions
{
    std::unique_ptr<Prompts> prompts; // WidgetPrompts when empty
    bool show_window = true; // show (restored or maximised) when built
    bool quit_on_close = true; // queue the application's quit after a close
    std::function<bool(const QUrl &)> open_url; // QDesktopServices::openUrl when empty
    // How the close waits up to `ms` for a worker to end; QThread::wait when empty. Tests
    // note the limit asked for instead of taking it.
    std::function<bool(QThread &worker, int ms)> wait_for_worker;
    // Adjusts the updater's options taken from the settings (tests: the installation it
    // replaces and how its apply script is started).
    std::function<void(UpdaterOptions &)> updater_options;
};

// The main window: owns every long-lived object of the running program and carries the
// operations of the case workflow, each of which hands its work to the class of its
// subsystem. One per process, living as long as the process.
class RedazivuDozev final : public QMainWindow
{
    Q_OBJECT
    // Read by widgets that follow the theme from their nearest ancestor (the drawing canvas).
    Q_PROPERTY(bool is_dark_mode MEMBER is_dark_mode)

public:
    static constexpr int DEFAULT_WIDTH = 1100;
    static constexpr int DEFAULT_HEIGHT = 750;
    static constexpr int WORKER_WAIT_MS = 3000;

    explicit RedazivuDozev(WindowOptions options = {}, QWidget *parent = nullptr);
    ~RedazivuDozev() override;

    // False when the login was refused or abandoned: the process then ends with status 0.
    // (A store of accounts that cannot be used throws tvm::Error from the constructor.)
    bool login_succeeded() const { return login_succeeded_; }

    // Shows the first-run wizard unless the window is closing or hidden, or the wizard was
    // completed before in this data directory.
    void maybe_show_onboarding();

    // Everything else the window does is a registered action, started by its key, menu item
    // or button (ids: window_actions.h and the subsystems' action headers).

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend struct test::WindowProbe; // the window tests' view of the widgets and state

    Prompts &prompts() { return *prompts_; }
    void set_prompts(std::unique_ptr<Prompts> prompts);
    AppSettings &settings() { return *settings_; }
    SecuritySession &security() { return *security_; }
    // Plain or encrypted storage of the case tables, case files and autosaves.
    CaseStorage &case_storage() { return case_storage_; }
    // The case being timed: its session (steps, records, handoffs), statistics, playback
    // engine (capture, trim range, speed) and notes. Built with the widgets.
    CaseTimingController &timing() { return *timing_; }
    // The procedure field's operations and the presets dialog (built with the widgets).
    ProcedureSelection &procedure_selection() { return *procedure_selection_; }
    bool is_closing() const { return closing_; }

    // --- shell (start-up, layout, keys, menus, themes) ---
    void apply_theme();
    void toggle_theme();
    void show_about();
    void show_keyboard_shortcuts();
    // File > Back Up Data... / Restore...: the data directory in one archive under the key.
    void back_up_data();
    void restore_data();
    void _build_ui();
    // Registers the operations of the tabs' buttons and the comparison box.
    void _register_tab_actions();
    void _setup_menus();
    void _update_overlay_position();
    void _on_main_tab_changed(int index);
    void _show_initial_geometry();
    void _build_analysis_tab();
    void _build_setup_tab();
    void _build_timer_tab();
    void _build_results_tab();
    void _build_video_panel();
    void _fit_tab_panel();
    void _init_state();
    // A click on `button` triggers the registered action `id`, as its key and menu item do.
    void _bind_button(QAbstractButton *button, const QString &id);

    // --- surgical modes and the drawing tab ---
    void _build_surgery_mode_menu();
    void _set_surgery_mode(const QString &mode);
    void _refresh_reference_frame();
    QString _retinal_export_path() const;
    void _set_retinal_case_context(const QString &case_file);
    void _clear_retinal_case_context() { retinal_case_context_.reset(); }
    void _reset_drawing_and_skills();
    surgery::CaseKey _current_case_key() const;

    // --- security ---
    // Replaced after a password change: read afresh, never kept.
    std::shared_ptr<EncryptionHandler> encryption_handler() const;
    std::shared_ptr<AuditLogger> audit_logger() const;
    std::shared_ptr<User> current_user() const;
    bool _perform_login();
    void _setup_session_timeout();
    // The logged-in user's key, after login, a password change or an unlock.
    void _adopt_encryption_handler();
    void _record_logout();

    // --- AI coach ---
    void _build_coach();
    CoachWindowHooks _coach_hooks();
    void _trigger_full_case_review();
    void _on_full_case_feedback(const QString &review);
    void _on_coach_error(const QString &error);

    // --- case timing, playback and records ---
    void populate_steps_list();
    void load_stats();
    void save_case();
    void load_videos();
    void add_to_batch_queue();
    void log_case_without_video();
    // Results > "Export case report (PDF)...": one page on the case on screen.
    void export_case_report();
    // 0 "All cases average", 1 "Best 10 average", 2 "Fastest Video Ghost": the comparison
    // box shows it and the timing compares with it.
    void _select_comparison(int index);
    void toggle_comparison_mode(int index);
    void _build_timing();
    void _build_video_import();
    void _build_case_files();
    void _build_procedure_selection();
    void _migrate_plaintext_to_encrypted();
    void _on_steps_reordered();
    void _on_step_clicked();
    // What the case workspace asks of the window (redazivu_dozev_workspace.cpp).
    class WorkspaceHost;
    // Built before the widgets, which read its definition; given them once they exist.
    void _create_case_workspace();
    void _attach_case_workspace();
    void _on_concat_finished(const QString &path);
    void _on_load_error(const QString &error_text);
    void _set_load_busy(bool busy);
    bool _setup_complete() const;
    // Opens the video of a loaded case as the case's own: no drawing reset, no tab switch.
    void _open_case_video(const QString &path);
    void _setup_video_ghost();
    void _close_video_ghost();
    void _refresh_procedure_list();
    void _on_manual_modifier_changed(const QString &text);
    // The step list was replaced (procedure field, presets dialog): timing starts over.
    void _restart_timing();
    void _sync_steps_from_session();
    void _collect_import_workers();
    // Marks changed on a case already saved go into its case file and case table at once.
    void _write_marks_to_saved_case();
    void _stop_workers();

    // --- state (defaults as at construction) ---
    QString surgery_mode;
    std::optional<QString> concat_tmpdir_; // folder of the last joined import
    bool is_dark_mode = true;
    QTimer *frametimer = nullptr; // the timing controller's
    QTimer *session_timer = nullptr;
    bool closing_ = false;
    int retinal_tab_index = -1;
    std::optional<surgery::CaseContext> retinal_case_context_;
    bool login_succeeded_ = true;
    bool adopting_saved_video_ = false; // a replace save reopens the same case's video
    bool opening_case_video_ = false; // a loaded case opens its own video
    long long display_frame_count_ = 0; // frames shown by playback, for the coach's sampling

    // ffmpeg workers, stopped in this order at close.
    WorkerHandle trim_thread_;
    WorkerHandle conv_thread_;
    WorkerHandle concat_thread_;
    WorkerHandle batch_conv_thread_;
    WorkerHandle batch_concat_thread_;

    WindowWidgets ui_;

    // --- the long-lived services, in the order they are built; the destructor releases them
    // in reverse, so nothing outlives what it refers to (the saver and the timing controller
    // go before the storage, the storage before the account session, the prompts last).
    WindowOptions options_;
    // Holds boxes back while the session is locked; the session itself asks through ungated().
    // Subsystems keep a reference to it for their lifetime: set_prompts replaces what sits
    // behind it, never the object itself.
    std::unique_ptr<LockAwarePrompts> prompts_;
    // Every operation a key, menu item or button starts, by id; the controllers add theirs.
    std::unique_ptr<ActionRegistry> actions_;
    std::unique_ptr<SecuritySession> security_;
    std::unique_ptr<AppSettings> settings_;
    CaseStorage case_storage_;
    std::unique_ptr<ProcedureSelection> procedure_selection_;
    std::unique_ptr<CaseTimingController> timing_;
    // The case on screen: snapshot, autosave, its save's host, loading, no-video log.
    std::unique_ptr<CaseWorkspace::Host> workspace_host_;
    std::unique_ptr<CaseWorkspace> workspace_;
    std::unique_ptr<CaseSaver> case_saver_; // saves through the workspace
    std::unique_ptr<ImportPipeline> import_pipeline_; // "load video parts" conversions and joins
    std::unique_ptr<BatchQueue> batch_queue; // "add to batch queue" jobs
    // The coach's switch, backend, frame buffer, step entries and review thread (off).
    std::unique_ptr<CoachSession> coach_;
    std::unique_ptr<AppUpdater> app_updater_;
    std::unique_ptr<UpdateController> update_controller_; // "Check for Updates..." and its dialog
    std::function<void(const QString &)> previous_error_reporter_; // the application's, given back
};

} // namespace tvm
