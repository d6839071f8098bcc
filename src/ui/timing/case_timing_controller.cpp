/*
 * Turns marks made during video playback into step splits, judges them against the statistics and
 * an optional goal, and draws the result into the step table, the seek slider and the labels. User
 * input arrives through signals connected in the constructor; the handlers change session_,
 * statistics_ or the goal first and then redraw from them, so the table is a view and not the
 * store. Row i, step i and record i belong together. After a change of the records, marks or
 * comparison basis, refresh_timeline has to run, because the slider and the boundary jumps both
 * work from the timeline_ it builds. Signals tell the owner when to save or to reset its own
 * state.
 */
#include "case_timing_controller.h"

#include "annotation_overlay.h"
#include "atypical_prompts.h"
#include "base/prompts.h"
#include "core/cases/step_columns.h"
#include "core/timing/time_format.h"
#include "playback_control_overlay.h"
#include "reorderable_steps_tree.h"
#include "summary_dialog.h"
#include "trim_slider.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidgetItem>

namespace tvm {

namespace {
const QColor HIGHLIGHT {0x1e, 0x90, 0xff};

// A null label is skipped, so callers can write to any label of TimerWidgets without testing it
// first.
void set_label(QLabel *label, const QString &text)
{
    if (label)
        label->setText(text);
}

// The style sheet text also serves as a record of the colour: apply_theme_colours compares it with
// the same "color: %1;" pattern. Changing the format here without changing it there would stop the
// theme switch from finding the label.
void set_label_colour(QLabel *label, const QColor &colour)
{
    if (label)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
}
} // namespace

// Each widget group is connected only when its widget is given, so the controller can run with a
// partial set. The context is moved in, while prompts is held by reference and must outlive the
// controller.
CaseTimingController::CaseTimingController(TimerWidgets widgets, CaseContext context,
                                           Prompts &prompts, QObject *parent)
    : QObject(parent)
    , w_(widgets)
    , context_(std::move(context))
    , prompts_(prompts)
{
    // The table asks the statistics about steps by name, so the session's initial steps get an
    // entry before anything is drawn.
    for (const QString &step : session_.steps())
        statistics_.ensure_entry(step);

    // A coarse timer may fire up to 5 % late on every tick, which shows as a slow "1x".
    frametimer_.setTimerType(Qt::PreciseTimer);
    connect(&frametimer_, &QTimer::timeout, this, &CaseTimingController::_display_frame);
    if (w_.steps_table) {
        // Queued: the table is rebuilt in response, which must not happen inside its own drop.
        connect(w_.steps_table, &ReorderableStepsTree::orderChanged, this,
                &CaseTimingController::_on_steps_reordered, Qt::QueuedConnection);
        connect(w_.steps_table, &QTreeWidget::itemClicked, this,
                &CaseTimingController::_on_step_clicked);
        connect(w_.steps_table, &ReorderableStepsTree::style_changed, this,
                &CaseTimingController::apply_theme_colours);
        // A right click on a step offers its mark; the row is the one clicked (current).
        mark_step_atypical_action_
            = new QAction(QStringLiteral("Mark step atypical\u2026"), w_.steps_table);
        // With ActionsContextMenu Qt builds the right-click menu from the actions added to the
        // table, so no menu code is needed here. The table is the action's parent and deletes it.
        w_.steps_table->addAction(mark_step_atypical_action_);
        w_.steps_table->setContextMenuPolicy(Qt::ActionsContextMenu);
        connect(mark_step_atypical_action_, &QAction::triggered, this, [this] {
            // With no current item the lookup gives -1, and the request is dropped.
            const int row = w_.steps_table->indexOfTopLevelItem(w_.steps_table->currentItem());
            if (row >= 0)
                mark_atypical(row);
        });
    }
    if (w_.seek_slider) {
        // The slider receives the function and not its present value, so it can ask for the theme
        // when it needs it.
        w_.seek_slider->set_dark_mode_source(context_.dark_mode);
        connect(w_.seek_slider, &TrimSlider::slider_pressed, this,
                &CaseTimingController::_slider_pressed);
        connect(w_.seek_slider, &TrimSlider::slider_moved, this,
                &CaseTimingController::_slider_moved);
        connect(w_.seek_slider, &TrimSlider::slider_released, this,
                &CaseTimingController::_slider_released);
        connect(w_.seek_slider, &TrimSlider::trim_start_changed, this,
                &CaseTimingController::_on_trim_start_dragged);
        connect(w_.seek_slider, &TrimSlider::trim_end_changed, this,
                &CaseTimingController::_on_trim_end_dragged);
    }
    if (w_.playback_overlay) {
        PlaybackControlOverlay *o = w_.playback_overlay;
        connect(o->back_btn(), &QPushButton::clicked, this,
                &CaseTimingController::step_backward_frame);
        connect(o->play_btn(), &QPushButton::clicked, this, &CaseTimingController::toggle_play);
        connect(o->forward_btn(), &QPushButton::clicked, this,
                &CaseTimingController::step_forward_frame);
        connect(o->speed_box(), &QComboBox::currentIndexChanged, this,
                &CaseTimingController::change_speed);
    }
}

CaseTimingController::~CaseTimingController()
{
    // Ticks stop first, so that _display_frame is not called while the overlay, the comparison
    // video and then the capture are being closed.
    frametimer_.stop();
    close_annotation_overlay();
    engine_.close_comparison();
    engine_.release();
}

QColor CaseTimingController::neutral_colour() const
{
    // An unset dark_mode counts as night. The test for it comes first because calling an empty
    // std::function throws.
    const bool night = !context_.dark_mode || context_.dark_mode();
    return night ? split_colours::NEUTRAL_NIGHT : split_colours::NEUTRAL_LIGHT;
}

// Recolours by comparison: only a cell that still holds the other theme's neutral is changed, so
// verdict colours such as green or grey survive a theme switch without the splits being judged
// again.
void CaseTimingController::apply_theme_colours()
{
    const QColor neutral = neutral_colour();
    // Stale is whichever of the two neutrals is not in force now. In night mode, for example,
    // cells still in NEUTRAL_LIGHT are looked for and set to NEUTRAL_NIGHT.
    const QColor stale = neutral == split_colours::NEUTRAL_NIGHT ? split_colours::NEUTRAL_LIGHT
                                                                 : split_colours::NEUTRAL_NIGHT;
    if (w_.steps_table) {
        for (int i = 0; i < w_.steps_table->topLevelItemCount(); ++i) {
            QTreeWidgetItem *row = w_.steps_table->topLevelItem(i);
            for (int c = 0; c < w_.steps_table->columnCount(); ++c)
                if (row->foreground(c).color() == stale)
                    row->setForeground(c, neutral);
        }
    }
    if (w_.previous_delta_label
        && w_.previous_delta_label->styleSheet() == QStringLiteral("color: %1;").arg(stale.name()))
        set_label_colour(w_.previous_delta_label, neutral);
}

void CaseTimingController::set_status(const QString &text)
{
    set_label(w_.status, text);
}

void CaseTimingController::set_comparison_basis(bool best10, bool ghost)
{
    use_best10_ = best10;
    // Best-ten wins over the ghost: a call with both true leaves ghost_chosen_ false, which keeps
    // the two bases exclusive.
    ghost_chosen_ = ghost && !best10;
    // Both members are set before this point because the cells, the total line and the verdicts of
    // the completed rows read them.
    update_steps_with_stats();
    _update_avg_total_label();
    _restore_completed_step_rows();
}

// ---- statistics and the step table ----

void CaseTimingController::load_stats(const QString &master_file, const CaseTableReader &reader)
{
    statistics_.load_stats(master_file, session_.steps(), reader);
    update_steps_with_stats();
    _update_avg_total_label();
    refresh_timeline(); // the splits are judged anew
}

// Fills the cells that come from past cases. The average depends on the chosen basis, the best
// time does not, and green is applied only when a best exists.
void CaseTimingController::write_stat_cells(QTreeWidgetItem *row, const QString &step)
{
    row->setText(ReorderableStepsTree::AVG, statistics_.avg_cell_text(step, use_best10_));
    row->setText(ReorderableStepsTree::BEST, statistics_.best_cell_text(step));
    if (statistics_.get(step).best)
        row->setForeground(ReorderableStepsTree::BEST, split_colours::GREEN);
}

// The goal plan is computed before the table test, so goal_plan_changed is emitted even without a
// table. New statistics can shift the targets, which is why the plan is renewed here and not only
// in set_goal.
void CaseTimingController::update_steps_with_stats()
{
    update_goal_plan();
    if (!w_.steps_table)
        return;
    const QStringList &steps = session_.steps();
    // Bounded by both counts, since the table and the session's list can differ in length for a
    // moment.
    for (int i = 0; i < w_.steps_table->topLevelItemCount() && i < steps.size(); ++i)
        write_stat_cells(w_.steps_table->topLevelItem(i), steps.at(i));
}

void CaseTimingController::set_goal(std::optional<double> seconds)
{
    // Zero and negative totals mean no goal: 0 is stored as nullopt, 3600 as a goal of one hour.
    goal_ = seconds && *seconds > 0 ? seconds : std::nullopt;
    update_steps_with_stats();
    // The completed rows come last because their "vs target" cells read the plan that
    // update_steps_with_stats has just renewed.
    _restore_completed_step_rows();
}

void CaseTimingController::update_goal_plan()
{
    // The old plan is dropped first, so that clearing the goal also clears the targets that
    // target_of hands out.
    goal_plan_.reset();
    if (goal_)
        goal_plan_ = plan_goal(*goal_, session_.steps(), statistics_);
    // A goal without history still has a plan, whose text is emitted below, but it has no targets
    // worth showing: the target columns are hidden and their cells emptied.
    const bool racing = goal_plan_ && goal_plan_->state != GoalPlan::State::NoHistory;
    if (w_.steps_table) {
        w_.steps_table->set_target_columns_visible(racing);
        for (int i = 0; i < w_.steps_table->topLevelItemCount(); ++i)
            w_.steps_table->topLevelItem(i)->setText(
                ReorderableStepsTree::TARGET, racing ? format_stat_cell(target_of(i)) : QString());
    }
    emit goal_plan_changed(goal_plan_ ? goal_plan_text(*goal_plan_) : QString());
}

// Gives nullopt without a plan or for an index outside its targets, so callers can pass a row
// number unchecked.
std::optional<double> CaseTimingController::target_of(int index) const
{
    if (!goal_plan_ || index < 0 || std::size_t(index) >= goal_plan_->targets.size())
        return std::nullopt;
    return goal_plan_->targets[std::size_t(index)];
}

// Writes the difference between a split and its target and colours it. A split of 95 s against a
// target of 90 s shows a difference of +5 s; without a target the text is emptied. The completed
// flag is handed on to verdict_colour, so that a finished split can be coloured differently from a
// running one.
void CaseTimingController::write_vs_target(QTreeWidgetItem *row, int index, double d,
                                           bool completed)
{
    const std::optional<double> target = target_of(index);
    const QString step = index < session_.steps().size() ? session_.steps().at(index) : QString();
    // Judged as splits are, with the target in place of the average: gold still means a new
    // best, and a time marked atypical is judged against nothing.
    const SplitVerdict verdict = !target || is_atypical_step(session_.atypical(), step)
        ? SplitVerdict::NoComparison
        : judge_split(d, target, statistics_.get(step).best);
    row->setText(ReorderableStepsTree::VS_TARGET, target ? format_delta(d - *target) : QString());
    row->setForeground(ReorderableStepsTree::VS_TARGET,
                       verdict_colour(verdict, completed, neutral_colour()));
}

void CaseTimingController::_update_avg_total_label()
{
    // The two bases are exclusive: with the ghost chosen the plain average is the basis.
    set_label(w_.avg_total_label,
              ghost_chosen_ ? QStringLiteral("Video Ghost: Side-by-Side")
                            : statistics_.total_line_text(use_best10_));
}

void CaseTimingController::populate_steps_list()
{
    // Every change of the whole case (a new video, a reset, a new step list, a loaded case)
    // rebuilds the table: the seek bar follows the records with it.
    refresh_timeline();
    if (!w_.steps_table)
        return;
    // Clearing deletes the row items, so a QTreeWidgetItem pointer kept from before this call must
    // not be used after it.
    ReorderableStepsTree *table = w_.steps_table;
    table->clear();
    // The new rows have no highlight. If the old index were kept and the current step had not
    // changed, update_steps_highlight would return early and leave the current row unmarked.
    last_highlighted_step_.reset();
    const QColor neutral = neutral_colour();
    for (const QString &step : session_.steps()) {
        auto *item
            = new QTreeWidgetItem(QStringList {step, QString(), QString(), QString(), QString()});
        // A row that accepts drops would take a dragged step as its child. Without the flag a drop
        // can only land between rows, and the list stays flat.
        item->setFlags(item->flags() & ~Qt::ItemIsDropEnabled);
        item->setForeground(ReorderableStepsTree::STEP, neutral);
        item->setToolTip(ReorderableStepsTree::STEP, step); // long names are elided
        table->addTopLevelItem(item);
    }
    update_steps_highlight();
    update_steps_with_stats();
}

// Populating empties the split cells, so the recorded splits have to be written back afterwards.
// While the flag is set, _on_steps_reordered returns at once and does not take a half-built table
// for the user's order.
void CaseTimingController::rebuild_table()
{
    rebuilding_steps_table_ = true;
    populate_steps_list();
    _restore_completed_step_rows();
    rebuilding_steps_table_ = false;
}

// Redraws the finished rows from the records and judges them afresh, which makes it the common
// last step after a change of basis, goal, marks or order. It can be run repeatedly, as it only
// overwrites cells.
void CaseTimingController::_restore_completed_step_rows()
{
    refresh_timeline();
    if (!w_.steps_table)
        return;
    const auto &records = session_.records();
    const QStringList &steps = session_.steps();
    const QColor neutral = neutral_colour();
    // Stops at the shortest of the three lists: with 3 records for 5 steps, rows 0 to 2 are
    // written and the rest are left alone.
    for (int i = 0;
         i < int(records.size()) && i < w_.steps_table->topLevelItemCount() && i < steps.size();
         ++i) {
        QTreeWidgetItem *row = w_.steps_table->topLevelItem(i);
        const QString &step = steps.at(i);
        const double d = records[std::size_t(i)].duration;
        // Stays empty when the statistics have no value for the step; delta_cell_text gets it
        // either way.
        const std::optional<double> v = statistics_.comparison_value(step, use_best10_);
        const QColor colour = verdict_colour(
            judge_case_split(d, step, statistics_, use_best10_, session_.atypical()), true,
            neutral);
        row->setText(ReorderableStepsTree::SPLIT, format_mmss(d));
        row->setText(ReorderableStepsTree::DELTA, delta_cell_text(d, v));
        row->setForeground(ReorderableStepsTree::DELTA, colour);
        row->setForeground(ReorderableStepsTree::SPLIT, colour);
        write_vs_target(row, i, d, true);
    }
    show_atypical_names();
}

// Goes through rows without a record too, since a step can be marked before it is timed. The
// caller must have checked steps_table, which is used here without a test.
void CaseTimingController::show_atypical_names()
{
    const QStringList &steps = session_.steps();
    const AtypicalMarks &marks = session_.atypical();
    for (int i = 0; i < w_.steps_table->topLevelItemCount() && i < steps.size(); ++i) {
        QTreeWidgetItem *row = w_.steps_table->topLevelItem(i);
        const QString &step = steps.at(i);
        const bool marked = is_atypical_step(marks, step);
        // A mark on the whole case outranks marks on single steps, so its reason is shown on each
        // row. Step reasons are keyed by CSV column name, hence the conversion from the displayed
        // name.
        const QString reason = marks.is_case_marked()
            ? marks.case_reason
            : marks.step_reasons.value(step_to_csv_col(step));
        row->setForeground(ReorderableStepsTree::STEP,
                           marked ? split_colours::GREY : neutral_colour());
        QFont font = row->font(ReorderableStepsTree::STEP);
        // Set in both directions, so that removing a mark also takes the italics away.
        font.setItalic(marked);
        row->setFont(ReorderableStepsTree::STEP, font);
        const QString tip = marked ? step + QStringLiteral("\nAtypical: ") + reason : step;
        // The name cell keeps its full-name tip when unmarked, because long names are elided; the
        // delta and split cells have a tip only while marked.
        for (const int c :
             {ReorderableStepsTree::STEP, ReorderableStepsTree::DELTA, ReorderableStepsTree::SPLIT})
            row->setToolTip(c, c == ReorderableStepsTree::STEP || marked ? tip : QString());
    }
}

void CaseTimingController::update_steps_highlight()
{
    if (!w_.steps_table)
        return;
    const int current = session_.current_step();
    // An empty optional equals no index, so the first call after a rebuild paints. Later calls
    // return here until the current step changes.
    if (last_highlighted_step_ == current)
        return;
    for (int i = 0; i < w_.steps_table->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = w_.steps_table->topLevelItem(i);
        // Rows other than the current one are painted transparent, which removes the old highlight
        // without having to remember its row. If no row has the current index, none stays
        // highlighted.
        const QBrush brush = i == current ? QBrush(HIGHLIGHT) : QBrush(Qt::transparent);
        for (int c :
             {ReorderableStepsTree::STEP, ReorderableStepsTree::DELTA, ReorderableStepsTree::SPLIT})
            row->setBackground(c, brush);
    }
    last_highlighted_step_ = current;
}

// ---- timing ----

void CaseTimingController::mark_step_done()
{
    // Marking needs a video, because the split ends at the engine's position, and a step that is
    // still open.
    if (!engine_.has_capture() || session_.all_done())
        return;
    // An unset context function yields an empty string instead of an exception.
    const auto ctx = [](const std::function<QString()> &f) {
        return f ? f() : QString();
    };
    const StepRecord record = session_.mark(ctx(context_.date), ctx(context_.eye),
                                            ctx(context_.modifier), engine_.position());
    refresh_timeline();
    // The mark has already moved the session on, so the finished step is one back: after the third
    // mark the current step is 3 and the row is 2.
    const int index = session_.current_step() - 1;
    QTreeWidgetItem *row = w_.steps_table ? w_.steps_table->topLevelItem(index) : nullptr;
    if (row) {
        const double d = record.duration;
        row->setText(ReorderableStepsTree::SPLIT, format_mmss(d));
        _update_efficiency_score();
        emit changed();
        const std::optional<double> v = statistics_.comparison_value(record.step, use_best10_);
        const QColor colour = verdict_colour(
            judge_case_split(d, record.step, statistics_, use_best10_, session_.atypical()), true,
            neutral_colour());
        row->setText(ReorderableStepsTree::DELTA, delta_cell_text(d, v));
        row->setForeground(ReorderableStepsTree::DELTA, colour);
        row->setForeground(ReorderableStepsTree::SPLIT, colour);
        write_vs_target(row, index, d, true);
        write_stat_cells(row, record.step);
        set_label(w_.previous_segment_label, record.step);
        // Without a value to compare with there is no difference to show, and the line is emptied
        // so that the previous step's figure does not linger.
        if (v) {
            set_label(w_.previous_delta_label, format_delta(d - *v) + QStringLiteral(" vs avg"));
            set_label_colour(w_.previous_delta_label, colour);
        } else {
            set_label(w_.previous_delta_label, QString());
        }
    }
    emit step_marked(index);
    set_status(
        QStringLiteral("marked %1 at %2s").arg(record.step, QString::asprintf("%.2f", record.end)));
    update_steps_highlight();
    if (session_.all_done()) {
        // toggle_play flips the state, so it may be called only while playing; otherwise it would
        // start the video behind the summary.
        if (engine_.is_playing())
            toggle_play();
        set_status(QStringLiteral("all steps complete"));
        // The summary runs as a dialog before the signal is sent, so listeners of
        // all_steps_completed act once it has closed.
        show_summary();
        emit all_steps_completed();
    }
}

void CaseTimingController::undo_last_step()
{
    // An empty result means there was nothing to undo, and neither the display nor the status
    // changes.
    const std::optional<StepRecord> removed = session_.undo();
    if (!removed)
        return;
    refresh_timeline();
    if (w_.steps_table) {
        // After the undo the current step is the one just reopened: with three marks undone to
        // two, row 2 is emptied. topLevelItem gives null for an index outside the table.
        if (QTreeWidgetItem *row = w_.steps_table->topLevelItem(session_.current_step())) {
            row->setText(ReorderableStepsTree::DELTA, QString());
            row->setText(ReorderableStepsTree::SPLIT, QString());
            row->setText(ReorderableStepsTree::VS_TARGET, QString());
            row->setForeground(ReorderableStepsTree::DELTA, neutral_colour());
        }
    }
    // The line falls back to the step before, showing its plain duration in the neutral colour and
    // not a difference. With no records left the placeholder returns.
    if (!session_.records().empty()) {
        const StepRecord &last = session_.records().back();
        set_label(w_.previous_segment_label, last.step);
        set_label(w_.previous_delta_label, format_mmss(last.duration));
        set_label_colour(w_.previous_delta_label, neutral_colour());
    } else {
        set_label(w_.previous_segment_label, QStringLiteral("previous segment"));
        set_label(w_.previous_delta_label, QString());
    }
    update_steps_highlight();
    set_status(QStringLiteral("undid %1").arg(removed->step));
}

void CaseTimingController::add_timer_step()
{
    const std::optional<QString> answer
        = prompts_.get_text(w_.window, QStringLiteral("Add Step"), QStringLiteral("Step name:"));
    if (!answer)
        return;
    // Trimmed before the session sees it, so a name made only of blanks arrives as an empty
    // string.
    const QString name = answer->trimmed();
    switch (session_.add_step(name)) {
    case TimingSession::AddResult::Empty:
        return;
    case TimingSession::AddResult::Duplicate:
        prompts_.warning(w_.window, QStringLiteral("Duplicate Step"),
                         QStringLiteral("\"%1\" is already in this case.").arg(name));
        return;
    case TimingSession::AddResult::Added:
        break;
    }
    // The entry must exist before the rebuild, which reads the new step's statistics for its
    // cells.
    statistics_.ensure_entry(name);
    rebuild_table();
    if (w_.steps_table && w_.steps_table->topLevelItemCount() > 0)
        w_.steps_table->setCurrentItem(
            w_.steps_table->topLevelItem(w_.steps_table->topLevelItemCount() - 1));
    set_status(QStringLiteral("added step \"%1\"; drag it to change its position").arg(name));
    emit changed();
}

void CaseTimingController::_on_steps_reordered()
{
    if (rebuilding_steps_table_ || !w_.steps_table)
        return;
    // The session takes the order from the table's row names. When it returns false nothing is
    // redrawn and changed() is not emitted.
    if (!session_.reorder(w_.steps_table->row_names()))
        return;
    // The drop moved whole rows, split cells included, while recorded times keep their positions.
    // Rebuilding from the session puts the cells back in line with the records.
    rebuild_table();
    if (!session_.records().empty()) {
        const StepRecord &last = session_.records().back();
        set_label(w_.previous_segment_label, last.step);
        const std::optional<double> v = statistics_.comparison_value(last.step, use_best10_);
        if (v) {
            const double diff = last.duration - *v;
            set_label(w_.previous_delta_label, format_delta(diff) + QStringLiteral(" vs avg"));
            set_label_colour(w_.previous_delta_label,
                             diff < 0 ? split_colours::GREEN : split_colours::RED);
        } else {
            set_label(w_.previous_delta_label, QString());
        }
        _update_efficiency_score();
    }
    set_status(QStringLiteral("step order updated; recorded split times kept in place"));
    emit changed();
}

void CaseTimingController::_on_step_clicked(QTreeWidgetItem *item, int)
{
    if (!engine_.has_capture() || session_.records().empty() || !w_.steps_table || !item)
        return;
    const int index = w_.steps_table->indexOfTopLevelItem(item);
    if (index < 0 || index >= session_.steps().size())
        return;
    // A copy, because the record is looked up by this name and the status texts below use it as
    // well.
    const QString step = session_.steps().at(index);
    const auto &records = session_.records();
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const StepRecord &r) { return r.step == step; });
    if (it == records.end()) {
        set_status(QStringLiteral("Step '%1' has not been marked yet").arg(step));
        return;
    }
    jump_to(it->start,
            QStringLiteral("Jumped to %1 at %2s").arg(step, QString::asprintf("%.2f", it->start)));
}

void CaseTimingController::jump_to(double seconds, const QString &status)
{
    // Remembered before the pause, so that playback resumes at the end only if it was running when
    // the jump began.
    const bool was_playing = engine_.is_playing();
    if (was_playing)
        toggle_play();
    _seek_and_show(seconds);
    if (w_.seek_slider) {
        // Blocks the slider's signals while its value is set; otherwise the move could come back
        // through the slider handlers as a second seek.
        const QSignalBlocker block(w_.seek_slider);
        // The slider counts in milliseconds of the video: 12.5 s becomes 12500.
        w_.seek_slider->set_value(int(seconds * 1000.0));
    }
    // The clock counts from the trim start. With a trim start of 10 s, a jump to 75 s shows 65 s,
    // and a jump to 8 s is held at zero.
    set_label(w_.digital_label, format_mmss(std::max(0.0, seconds - engine_.crop_start()), true));
    set_label(w_.time_label,
              format_mmss(seconds - engine_.crop_start()) + QStringLiteral(" / ")
                  + format_mmss(engine_.case_length()));
    set_status(status);
    if (was_playing)
        toggle_play();
}

void CaseTimingController::refresh_timeline()
{
    // Segments carry verdicts as well as times, so a change of statistics, basis or marks calls
    // for a rebuild just as a new record does.
    timeline_ = PhaseTimeline::from_records(session_.records(), statistics_, use_best10_,
                                            session_.atypical());
    if (w_.seek_slider)
        w_.seek_slider->set_timeline(timeline_);
}

void CaseTimingController::jump_to_previous_boundary()
{
    jump_to_boundary(false);
}

void CaseTimingController::jump_to_next_boundary()
{
    jump_to_boundary(true);
}

void CaseTimingController::jump_to_boundary(bool forward)
{
    if (!engine_.has_capture())
        return;
    // The frame shown after a jump may lie up to half a frame from the boundary; it counts as
    // on it, so that the next press moves on.
    const double tolerance = 0.5 / engine_.fps();
    // The tolerance is in seconds: at 25 fps it is 0.02, so a frame at 12.01 counts as on a
    // boundary at 12.00 and a forward jump looks for the one after it.
    const double position = engine_.position();
    const std::optional<double> target = forward ? timeline_.next_boundary(position, tolerance)
                                                 : timeline_.previous_boundary(position, tolerance);
    if (!target)
        return;
    jump_to(*target,
            QStringLiteral("Jumped to %1 at %2s")
                .arg(timeline_.boundary_name(*target), QString::asprintf("%.2f", *target)));
}

void CaseTimingController::increment_handoff()
{
    const int count = session_.increment_handoff();
    set_label(w_.handoff_label, QStringLiteral("Count: %1").arg(count));
    _update_efficiency_score();
    emit changed();
}

void CaseTimingController::_update_efficiency_score()
{
    // Without a score the status line keeps its present text.
    if (const std::optional<QString> text = session_.efficiency_text(statistics_))
        set_status(*text);
}

void CaseTimingController::show_summary()
{
    SummaryDialog dialog(session_.summary_text(annotations_.items(), engine_.crop_start()),
                         session_.spreadsheet_text(), w_.window);
    dialog.set_history(statistics_.sum_of_best(session_.steps()));
    dialog.set_atypical_lines(atypical_lines());
    // Only with a goal set; the lines compare the plan with the records as they stand when the
    // dialog opens.
    if (goal_plan_)
        dialog.set_goal_lines(goal_result_lines(*goal_plan_, session_.steps(), session_.records(),
                                                session_.atypical()));
    // The dialog is the connection's context object, so the connection ends with it and the
    // captured reference cannot be used after the dialog is gone. The lines are read again after
    // marking because the dialog stays open.
    connect(dialog.mark_atypical_btn(), &QPushButton::clicked, &dialog, [this, &dialog] {
        mark_atypical();
        dialog.set_atypical_lines(atypical_lines());
    });
    prompts_.exec_dialog(dialog);
}

void CaseTimingController::mark_atypical(std::optional<int> row)
{
    std::optional<QString> step;
    if (row) {
        // The row comes from the table, so it is checked against the session's list before it is
        // used as an index.
        if (*row < 0 || *row >= session_.steps().size())
            return;
        step = session_.steps().at(*row);
    }
    const std::optional<AtypicalMarks> marks
        = ask_atypical_mark(prompts_, w_.window, session_.atypical(), session_.steps(), step);
    // A cancelled question or unchanged marks end here, so no signal goes out and no save is
    // triggered.
    if (!marks || *marks == session_.atypical())
        return;
    // The session must hold the new marks before the redraw, since judging and greying both read
    // them from there.
    session_.set_atypical(*marks);
    _restore_completed_step_rows();
    // The line under the clock judges the last split again, as its row now is.
    if (!session_.records().empty() && w_.previous_delta_label
        && !w_.previous_delta_label->text().isEmpty()) {
        const StepRecord &last = session_.records().back();
        if (statistics_.comparison_value(last.step, use_best10_))
            set_label_colour(w_.previous_delta_label,
                             verdict_colour(judge_case_split(last.duration, last.step, statistics_,
                                                             use_best10_, session_.atypical()),
                                            true, neutral_colour()));
    }
    set_status(marks->empty() ? QStringLiteral("no atypical marks")
                              : QStringLiteral("marked atypical; left out of the statistics"));
    emit atypical_changed();
    // Sent only from here, after an answer by the user. set_atypical and reset_video send just
    // atypical_changed, which lets listeners tell an edit from a load or reset.
    emit atypical_marked();
    emit changed();
}

// Replaces the marks without asking and without changed(), so loading a case does not count as an
// edit.
void CaseTimingController::set_atypical(const AtypicalMarks &marks)
{
    session_.set_atypical(marks);
    _restore_completed_step_rows();
    emit atypical_changed();
}

QStringList CaseTimingController::atypical_lines() const
{
    // The qualifier is required: inside the class the plain name finds this member, which takes no
    // arguments and hides the free function.
    return tvm::atypical_lines(session_.atypical(), session_.steps());
}

void CaseTimingController::show_previous_segment()
{
    set_label(w_.previous_segment_label, QStringLiteral("previous segment"));
    set_label(w_.previous_delta_label, QString());
}

void CaseTimingController::reset_video()
{
    if (!engine_.has_capture())
        return;
    // The timer and the playing state are stopped before the session is reset, so that no tick
    // works on a half-reset case. The overlay is told separately to keep its button in step.
    frametimer_.stop();
    engine_.set_playing(false);
    if (w_.playback_overlay)
        w_.playback_overlay->set_playing(false);
    // Timing starts again at the trim start and not at the beginning of the file, so the first
    // split leaves out the trimmed lead-in.
    session_.reset(engine_.crop_start());
    set_status(QStringLiteral("reset to start"));
    // If the first frame cannot be read, the picture on screen stays and the rest of the reset
    // still goes ahead.
    if (engine_.read_case_start())
        show_engine_frame();
    set_label(w_.digital_label, QStringLiteral("0:00.00"));
    annotations_.clear();
    reference_frame_ = cv::Mat();
    reference_is_engine_ = false;
    close_annotation_overlay();
    // Has to follow the session reset: the table and timeline are rebuilt from the session, and
    // run earlier they would show the old splits again.
    populate_steps_list();
    show_previous_segment();
    // Both signals go out last, so that listeners find the session, notes and table already reset.
    emit atypical_changed();
    emit case_reset();
}

} // namespace tvm
