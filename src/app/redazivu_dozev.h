#pragma once

#include "core/cases/case_storage.h"
#include "key_map.h"
#include "base/prompts.h"
#include "prompts_relay.h"
#include "ui/security/lock_aware_prompts.h"
#include "worker_handle.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "core/drawing/surgery_mode.h"

class QAction;
class QActionGroup;
class QComboBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QSettings;
class QTabWidget;
class QTimer;
class QToolButton;

namespace tvm {

class AnalysisWindow;
class BatchQueue;
class CaseSaver;
struct CaseSnapshot;
class CaseTimingController;
class ImportPipeline;
class PlaybackControlOverlay;
class ReorderableStepsTree;
class TrimSlider;
class AppUpdater;
class CoachSession;
struct CoachWindowHooks;
class UpdateController;
class AuditLogger;
class AuthenticationManager;
class EncryptionHandler;
class SecurityConfig;
class SecuritySession;
struct User;
class ProcedureSelection;
class RetinalDrawingWidget;
class VitreoretinalSkillsWidget;

// How the main window is made: the defaults are the running program's; tests open it without
// showing it, answer its prompts and catch the addresses it would open.
struct WindowOptions
{
    std::unique_ptr<Prompts> prompts; // WidgetPrompts when empty
    bool show_window = true; // show (restored or maximised) when built
    bool quit_on_close = true; // queue the application's quit after a close
    std::function<bool(const QUrl &)> open_url; // QDesktopServices::openUrl when empty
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
    bool is_closing() const { return _closing; }

    Prompts &prompts() { return *prompts_; }
    // Follows set_prompts: subsystems that keep a Prompts reference are given this one.
    Prompts &prompts_relay() { return prompts_relay_; }
    void set_prompts(std::unique_ptr<Prompts> prompts);
    QSettings &settings() { return *_settings; }

    // --- shell (start-up, layout, keys, menus, themes) ---
    void _build_ui();
    void _setup_menus();
    void apply_theme();
    void toggle_theme();
    void show_about();
    void show_keyboard_shortcuts();
    void check_for_updates(bool silent = false);
    void _update_overlay_position();
    void _on_main_tab_changed(int index);
    void maybe_show_onboarding();

    // --- surgical modes and the drawing tab ---
    void _build_surgery_mode_menu();
    void _set_surgery_mode(const QString &mode);
    void _refresh_reference_frame();
    QString _retinal_export_path() const;
    void _set_retinal_case_context(const QString &case_file);
    void _clear_retinal_case_context() { _retinal_case_context.reset(); }

    // --- security (the login, session lock and account dialogs attach here) ---
    bool _perform_login();
    void _setup_session_timeout();
    void lock_application();
    void change_password();
    void show_audit_report();
    void show_security_settings();
    void generate_recovery_key();
    SecuritySession &security() { return *security_; }
    SecurityConfig &security_config();
    AuthenticationManager &auth_manager();
    // Replaced after a password change: read afresh, never kept.
    std::shared_ptr<EncryptionHandler> encryption_handler() const;
    std::shared_ptr<AuditLogger> audit_logger() const;
    std::shared_ptr<User> current_user() const;
    // Plain or encrypted storage of the case tables, case files and autosaves.
    CaseStorage &case_storage() { return case_storage_; }

    // --- AI coach (switched off in this release) ---
    void toggle_ai_coach();
    void _trigger_full_case_review();
    void _show_ai_coach_settings();
    void _on_full_case_feedback(const QString &review);
    void _on_coach_error(const QString &error);

    // --- case timing, playback and records ---
    // The case being timed: its session (steps, records, handoffs), statistics, playback
    // engine (capture, trim range, speed) and notes. Built with the widgets.
    CaseTimingController &timing() { return *timing_; }
    void populate_steps_list();
    void load_stats();
    void _migrate_plaintext_to_encrypted();
    void _display_frame();
    void _show_frame(const cv::Mat &frame);
    void mark_step_done();
    void undo_last_step();
    void toggle_play();
    void step_backward_frame();
    void step_forward_frame();
    void set_crop_start();
    void set_crop_end();
    void cycle_speed();
    void change_speed(int index);
    void add_annotation();
    void increment_handoff();
    void add_timer_step();
    void _on_steps_reordered();
    void _on_step_clicked();
    void show_summary();
    void save_case();
    // Writes the autosave of the case on screen (best effort; nothing without a video).
    void save_case_silent();
    // The case on screen as the save, autosave and no-video log see it.
    CaseSnapshot _case_snapshot() const;
    void load_videos();
    void _on_concat_finished(const QString &path);
    void _on_load_error(const QString &error_text);
    void _set_load_busy(bool busy);
    bool _setup_complete() const;
    void add_to_batch_queue();
    void load_case();
    // Opens the video of a loaded case as the case's own: no drawing reset, no tab switch.
    void _open_case_video(const QString &path);
    void log_case_without_video();
    void toggle_comparison_mode(int index);
    void _setup_video_ghost();
    void _close_video_ghost();
    void open_preset_dialog();
    void _refresh_procedure_list();
    void _on_manual_modifier_changed(const QString &text);
    // The step list was replaced (procedure field, presets dialog): timing starts over.
    void _restart_timing();
    // The procedure field's operations and the presets dialog (built with the widgets).
    ProcedureSelection &procedure_selection() { return *procedure_selection_; }

    // --- state (defaults as at construction) ---
    // The step list the procedure field and the presets dialog work on; the timing session
    // takes it over whenever they replace it, and it follows the session's changes.
    QStringList steps;
    QString master_file;
    QString current_modifier;
    QString surgery_mode;
    ImportPipeline *import_pipeline = nullptr; // "load video parts" conversions and joins
    BatchQueue *batch_queue = nullptr; // "add to batch queue" jobs
    std::optional<QString> _concat_tmpdir; // folder of the last joined import
    bool is_dark_mode = true;
    AppUpdater *_app_updater = nullptr;
    QTimer *frametimer = nullptr;
    QTimer *session_timer = nullptr;
    bool _closing = false;
    int retinal_tab_index = -1;
    std::optional<surgery::CaseContext> _retinal_case_context;

    // ffmpeg workers, stopped in this order at close.
    WorkerHandle _trim_thread;
    WorkerHandle _conv_thread;
    WorkerHandle _concat_thread;
    WorkerHandle _batch_conv_thread;
    WorkerHandle _batch_concat_thread;

    // --- widgets (built by _build_ui) ---
    QHBoxLayout *workspace_layout = nullptr;
    QWidget *left_panel = nullptr;
    QWidget *right_panel = nullptr;
    QLabel *video_label = nullptr;
    TrimSlider *seek_slider = nullptr;
    PlaybackControlOverlay *playback_overlay = nullptr;
    QComboBox *speed_box = nullptr;
    QLabel *time_label = nullptr;
    QProgressBar *progress = nullptr;
    QLabel *status = nullptr;
    QTabWidget *tabs = nullptr;
    QLabel *key_hint_label = nullptr;

    QPushButton *new_case_btn = nullptr;
    AnalysisWindow *analysis_widget = nullptr;

    QDateEdit *date_input = nullptr;
    QComboBox *lat_input = nullptr;
    QComboBox *mod_input = nullptr;
    QToolButton *modifier_btn = nullptr;
    QLineEdit *name_input = nullptr;
    QPushButton *load_btn = nullptr;
    QPushButton *add_batch_btn = nullptr;
    QPushButton *load_case_btn = nullptr;
    QPushButton *log_without_video_btn = nullptr;
    QLabel *batch_queue_label = nullptr;
    QListWidget *batch_list = nullptr;

    ReorderableStepsTree *steps_table = nullptr;
    QPushButton *add_timer_step_btn = nullptr;
    QLabel *digital_label = nullptr;
    QLabel *avg_total_label = nullptr;
    QLabel *previous_segment_label = nullptr;
    QLabel *previous_delta_label = nullptr;
    QPushButton *mark_btn = nullptr;
    QPushButton *undo_btn = nullptr;
    QPushButton *annotate_btn = nullptr;
    QPushButton *ai_coach_btn = nullptr;
    QPushButton *handoff_btn = nullptr;
    QLabel *handoff_label = nullptr;
    QPushButton *set_start_btn = nullptr;
    QPushButton *set_end_btn = nullptr;
    VitreoretinalSkillsWidget *vr_skills = nullptr;

    QComboBox *comparison_toggle = nullptr;
    QLabel *comp_status_label = nullptr;
    QPushButton *analysis_btn = nullptr;
    QPushButton *show_summary_btn = nullptr;
    QPushButton *save_case_btn = nullptr;

    RetinalDrawingWidget *retinal_drawing = nullptr;

    // --- menus ---
    QAction *theme_action = nullptr;
    QActionGroup *mode_action_group = nullptr;
    QMap<QString, QAction *> mode_actions;
    QAction *lock_action = nullptr;
    QMenu *ai_coach_menu = nullptr;
    QMenu *cv_menu = nullptr;

signals:
    // A key of the timing key map reached the window and its operation is about to run.
    void shortcut_activated(tvm::KeyAction action);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Runs the operation of a timing key; false for KeyAction::None.
    bool _run_key_action(KeyAction action);
    // The logged-in user's key, after login, a password change or an unlock.
    void _adopt_encryption_handler();
    void _build_coach();
    CoachWindowHooks _coach_hooks();
    void _init_state();
    void _build_procedure_selection();
    void _build_timing();
    void _build_video_import();
    void _sync_steps_from_session();
    void _reset_drawing_and_skills();
    void _collect_import_workers();
    void _build_case_files();
    void _on_master_table_changed(const QString &table);
    void _log_case_created(const QString &case_id);
    void _show_initial_geometry();
    void _stop_workers();
    void _record_logout();
    void _build_analysis_tab();
    void _build_setup_tab();
    void _build_timer_tab();
    void _build_results_tab();
    void _build_video_panel();
    void _fit_tab_panel();
    surgery::CaseKey _current_case_key() const;

    // Holds boxes back while the session is locked; the session itself asks through ungated().
    std::unique_ptr<LockAwarePrompts> prompts_;
    PromptsRelay prompts_relay_ {[this]() -> Prompts & {
        return *prompts_;
    }};
    std::unique_ptr<SecuritySession> security_;
    CaseStorage case_storage_;
    std::unique_ptr<ProcedureSelection> procedure_selection_;
    std::unique_ptr<CaseTimingController> timing_;
    CaseSaver *case_saver_ = nullptr;
    bool adopting_saved_video_ = false; // a replace save reopens the same case's video
    bool opening_case_video_ = false; // a loaded case opens its own video
    // The coach's switch, backend, frame buffer, step entries and review thread (off).
    CoachSession *coach_ = nullptr;
    long long _display_frame_count = 0; // frames shown by playback, for the coach's sampling
    UpdateController *update_controller_ = nullptr; // "Check for Updates..." and the update dialog
    std::unique_ptr<QSettings> _settings;
    WindowOptions options_;
    bool login_succeeded_ = true;
};

// Shows the first-run wizard over `window` unless the window is closing or hidden, or the
// wizard was completed before in this data directory.
void maybe_show_onboarding(RedazivuDozev *window);

} // namespace tvm
