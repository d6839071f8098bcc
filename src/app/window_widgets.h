/*
 * Groups the raw pointers through which the main window reaches its widgets and menu actions once
 * they are built. The struct deletes nothing, so copying or destroying it leaves the widgets
 * alone. Each pointer is null until the window's builders assign it, and code such as the case
 * load host uses them unchecked, so the building has to come first.
 */
#pragma once

#include <QMap>
#include <QString>

// Only pointers to these classes are kept, so declarations are enough; code that calls through one
// includes the class's own header.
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
class QTabWidget;
class QToolButton;
class QWidget;

namespace tvm {

// Declared inside tvm, since the same names outside it would be different types.
class AnalysisWindow;
class CaseResultsPanel;
class GoalField;
class PlaybackControlOverlay;
class ReorderableStepsTree;
class RetinalDrawingWidget;
class TrimSlider;
class VitreoretinalSkillsWidget;

// The main window's widgets and menu actions, built by its _build_ui and _setup_menus and
// owned by Qt's parent chain; the window keeps them to itself.
struct WindowWidgets
{
    QHBoxLayout *workspace_layout = nullptr;
    QWidget *left_panel = nullptr;
    QWidget *right_panel = nullptr;
    QLabel *video_label = nullptr;
    TrimSlider *seek_slider = nullptr;
    PlaybackControlOverlay *playback_overlay = nullptr;
    // Restoring a case selects the speed through playback_overlay->speed_box, not through this
    // pointer.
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
    GoalField *goal_field = nullptr; // the procedure's goal total to race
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
    CaseResultsPanel *case_results = nullptr; // atypical marks and the case report

    RetinalDrawingWidget *retinal_drawing = nullptr;

    // menus
    QAction *theme_action = nullptr;
    QActionGroup *mode_action_group = nullptr;
    // Starts empty, with no null entries. Look up with value(), since operator[] on a missing key
    // of a non-const map inserts a null action.
    QMap<QString, QAction *> mode_actions;
    QAction *lock_action = nullptr;
    QMenu *ai_coach_menu = nullptr;
    QMenu *cv_menu = nullptr;
};

} // namespace tvm
