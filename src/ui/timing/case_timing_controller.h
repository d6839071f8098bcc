#pragma once

#include "annotation_overlay.h"
#include "core/playback/playback_engine.h"
#include "core/timing/annotation_list.h"
#include "core/timing/goal_targets.h"
#include "core/timing/phase_timeline.h"
#include "core/timing/step_statistics.h"
#include "core/timing/timing_session.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QProgressBar;
class QTreeWidgetItem;
class QWidget;

namespace tvm {

class AppSettings;

class PlaybackControlOverlay;
class Prompts;
class ReorderableStepsTree;
class TrimSlider;

// The Timer tab's widgets the controller writes to. All belong to the main window.
struct TimerWidgets
{
    QWidget *window = nullptr; // parent of dialogs and of the note overlay
    ReorderableStepsTree *steps_table = nullptr;
    QLabel *video_label = nullptr;
    TrimSlider *seek_slider = nullptr;
    PlaybackControlOverlay *playback_overlay = nullptr;
    QLabel *time_label = nullptr;
    QLabel *digital_label = nullptr;
    QLabel *avg_total_label = nullptr;
    QLabel *previous_segment_label = nullptr;
    QLabel *previous_delta_label = nullptr;
    QLabel *handoff_label = nullptr;
    QLabel *status = nullptr;
    QProgressBar *progress = nullptr; // optional
};

// What the controller reads from the setup tab and the theme at the moment it needs it.
struct CaseContext
{
    std::function<QString()> date; // "yyyy-MM-dd"
    std::function<QString()> eye; // as shown, not trimmed
    std::function<QString()> modifier; // as shown, not trimmed
    std::function<bool()> dark_mode; // night mode; night colours when unset
    AppSettings *settings = nullptr; // the remembered video folder; none remembered when unset
};

// Case timing for the main window: the session, the statistics, the playback engine and the
// notes, drawn into the Timer tab's widgets. Each operation carries the name the window uses
// for it; the window forwards to it. Created and owned by the main window after its widgets;
// connects the signals of the step table, the seek slider, the overlay and the frame timer.
class CaseTimingController final : public QObject
{
    Q_OBJECT

public:
    CaseTimingController(TimerWidgets widgets, CaseContext context, Prompts &prompts,
                         QObject *parent = nullptr);
    ~CaseTimingController() override;

    TimingSession &session() { return session_; }
    StepStatistics &statistics() { return statistics_; }
    PlaybackEngine &engine() { return engine_; }
    AnnotationList &annotations() { return annotations_; }
    // The marked steps as the seek slider shows them.
    const PhaseTimeline &timeline() const { return timeline_; }
    QTimer &frametimer() { return frametimer_; }
    const QString &video_path() const { return video_path_; }
    bool slider_is_dragging() const { return slider_is_dragging_; }
    std::optional<int> active_annotation_id() const { return active_annotation_id_; }
    AnnotationOverlay *annotation_overlay() const { return annotation_overlay_; }
    // The picture on screen at full size (the engine's frame, converted when asked for).
    const cv::Mat &reference_frame();

    bool use_best10_comparison() const { return use_best10_; }
    bool ghost_chosen() const { return ghost_chosen_; }
    // The comparison basis: the best-ten average, or the plain average, with or without the
    // fastest case's video beside this one (`ghost`, which the window opens in the engine).
    // Redraws the "avg"/"best" cells, the total line and the completed rows; the running
    // step follows at the next tick.
    void set_comparison_basis(bool best10, bool ghost);

    // Statistics and step table (steps as held by the session).
    void load_stats(const QString &master_file, const CaseTableReader &reader);
    void update_steps_with_stats();
    void _update_avg_total_label();
    void populate_steps_list();
    void _restore_completed_step_rows();
    void update_steps_highlight();
    // Writes the current theme's neutral colour where the other theme's is still written
    // (step names, neutral splits and deltas, the previous-segment delta). Runs whenever the
    // step table's style changes.
    void apply_theme_colours();

    // Timing.
    void mark_step_done();
    void undo_last_step();
    void add_timer_step();
    void _on_steps_reordered();
    void _on_step_clicked(QTreeWidgetItem *item, int column);
    // Shows the nearest step boundary (a marked step's start or end) before / after the frame
    // on screen, as a click on a step does; nothing when there is none.
    void jump_to_previous_boundary();
    void jump_to_next_boundary();
    void increment_handoff();
    void _update_efficiency_score();
    void show_summary();
    void reset_video();

    // Atypical marks: asks which part of the case (or the step of `row`) is atypical and why,
    // then redraws the splits (grey, never gold) and autosaves. The step table's action
    // "Mark step atypical..." asks for its current row.
    void mark_atypical(std::optional<int> row = std::nullopt);
    // The case's marks as the summary and the Results tab list them.
    QStringList atypical_lines() const;
    // The marks of a loaded case.
    void set_atypical(const AtypicalMarks &marks);
    QAction *mark_step_atypical_action() const { return mark_step_atypical_action_; }

    // A goal total to race (seconds; none to stop racing): every step gets a target split from
    // the statistics, shown with the live difference in the step table's target columns and
    // in the summary. The plan follows the statistics and the step list.
    void set_goal(std::optional<double> seconds);
    const std::optional<GoalPlan> &goal_plan() const { return goal_plan_; }

    // Playback.
    bool _confirm_discard_unsaved_records();
    // The open-file dialog of "load video parts" in the remembered folder; remembers the
    // folder of the first chosen file. Empty when nothing was chosen.
    QStringList choose_video_files();
    // The remembered folder of videos and case files ("" when none).
    QString _last_video_dir() const;
    void _remember_video_dir(const QString &file_path);
    void _on_concat_finished(const QString &path);
    void _on_load_error(const QString &error_text);
    // Stops playback, releases the capture and forgets the video path and its last frame:
    // a case without video is on screen now, and nothing may save, autosave or reopen the
    // previous video as if it were this case's.
    void clear_video();
    void _show_frame(const cv::Mat &frame);
    // Draws the engine's frame on screen, scaled to the label in one pass.
    void show_engine_frame();
    void show_exact_frame();
    void redraw_reference_frame();
    void _seek_and_show(double seconds);
    void toggle_play();
    void change_speed();
    void cycle_speed();
    void _display_frame();
    void step_forward_frame();
    void step_backward_frame();
    void _slider_pressed();
    void _slider_moved(int ms);
    void _slider_released();
    void set_crop_start();
    void set_crop_end();
    void _on_trim_start_dragged(double seconds);
    void _on_trim_end_dragged(double seconds);

    // Annotations.
    void add_annotation();
    void _update_annotation_overlay(double current_time);
    void _show_annotation_overlay(int annotation_id);
    void _on_annotation_closed();
    // Closes the shown note for good (no `closed` report) and forgets it.
    void close_annotation_overlay();

signals:
    // Something worth keeping changed: the window schedules save_case_silent 100 ms later.
    void changed();
    // A video was opened: the window resets the drawing and skills, ends its busy state and
    // may switch to the Timer tab.
    void video_opened();
    // The case was reset to the trim start: the window resets the drawing, skills, the step
    // frame buffer and the coach entries.
    void case_reset();
    // A step was marked (index of its record): the window clears the step frame buffer.
    void step_marked(int record_index);
    // The last step was marked and the summary closed.
    void all_steps_completed();
    // The case's atypical marks changed (marked, cleared, or a case loaded or reset).
    void atypical_changed();
    // The surgeon changed the marks (not a load or reset): a case already saved takes them
    // into its files at once.
    void atypical_marked();
    // The goal's plan was computed anew (goal_plan_text of it; empty without a goal).
    void goal_plan_changed(const QString &text);
    // Playback drew a frame (joined with the comparison video when one plays beside it) at
    // `position` seconds: the coach keeps some of them while it is on.
    // A frame was shown by playback; engine().display_frame() gives it to whoever needs it.
    void frame_played(double position);

private:
    QColor neutral_colour() const;
    void set_status(const QString &text);
    void stop_playback();
    void rebuild_table();
    void write_stat_cells(QTreeWidgetItem *row, const QString &step);
    // Greys the names of atypical steps and gives them their reason as a tool tip.
    void show_atypical_names();
    // The goal's plan for the step list as it stands, written into the "target" cells.
    void update_goal_plan();
    std::optional<double> target_of(int index) const;
    // The "vs target" cell of row `index` for a split of `d` seconds.
    void write_vs_target(QTreeWidgetItem *row, int index, double d, bool completed);
    void show_previous_segment();
    void update_position_labels(double position);
    void show_stepped_frame();
    void update_running_row(double position);
    // Gives the seek slider the segments of the records as they now stand and are judged.
    void refresh_timeline();
    // Pauses, shows `seconds` with the slider and clocks there, reports `status`, and plays
    // on if it played.
    void jump_to(double seconds, const QString &status);
    void jump_to_boundary(bool forward);

    TimerWidgets w_;
    CaseContext context_;
    Prompts &prompts_;

    TimingSession session_;
    StepStatistics statistics_;
    PlaybackEngine engine_;
    AnnotationList annotations_;
    PhaseTimeline timeline_;
    QTimer frametimer_;

    QString video_path_;
    bool use_best10_ = false;
    bool ghost_chosen_ = false;
    bool slider_is_dragging_ = false;
    bool was_playing_ = false;
    bool rebuilding_steps_table_ = false;
    std::optional<int> last_highlighted_step_;
    QPointer<AnnotationOverlay> annotation_overlay_;
    std::optional<int> active_annotation_id_;
    QAction *mark_step_atypical_action_ = nullptr;
    std::optional<double> goal_;
    std::optional<GoalPlan> goal_plan_;
    cv::Mat reference_frame_;
    bool reference_is_engine_ = false; // the engine's frame is on screen, not reference_frame_
};

} // namespace tvm
