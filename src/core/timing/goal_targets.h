#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tvm {

class StepStatistics;
struct StepRecord;
struct AtypicalMarks;

// One step's history as a goal is shared out: its best split and its average (seconds).
struct StepHistory
{
    QString step;
    std::optional<double> best;
    std::optional<double> avg;
};

// A goal total for the case shared out among its steps: each step's target split, so that
// the targets add up to the goal and each step gives up time in proportion to how much it
// varies (its average minus its best). A goal below the sum of best cannot be raced: every
// step would have to beat its best; the targets are then the bests themselves.
struct GoalPlan
{
    enum class State {
        Reachable,
        Unreachable, // the goal is below the sum of best
        NoHistory, // no step has a best and an average: nothing to share out
    };
    State state = State::NoHistory;
    double goal = 0.0;
    // Over the steps with history (absent with none).
    std::optional<double> sum_of_best;
    std::optional<double> sum_of_avg;
    // One per step, in step order; absent for a step without history (it has no target, and
    // the goal is shared among the others).
    std::vector<std::optional<double>> targets;
    QStringList steps_without_history;
};

// The plan for `goal` seconds over `history` (one entry per step, in step order). Steps that
// never varied (average = best everywhere) share the time above their bests in proportion to
// their bests.
GoalPlan plan_goal(double goal, const std::vector<StepHistory> &history);
// The same from the statistics of the steps of a case.
GoalPlan plan_goal(double goal, const QStringList &steps, const StepStatistics &stats);

// The line beside the goal field: what the history says about the goal.
// "Sum of best 11:20 · average 14:05", "Unreachable: below the sum of best (11:20)",
// "No saved cases yet: targets come from history"; with a note of steps without history.
QString goal_plan_text(const GoalPlan &plan);

// What the summary says of a case raced against the plan: the goal and the result, then the
// (at most three) steps that cost the most against their targets, largest first. Steps
// timed at or under target cost nothing and are not listed; a step marked atypical is not
// listed either (its time says nothing about the surgeon's pace). Empty without a plan.
QStringList goal_result_lines(const GoalPlan &plan, const QStringList &steps,
                              const std::vector<StepRecord> &records, const AtypicalMarks &marks);

// A goal as typed: "m:ss" or "h:mm:ss" (minutes may exceed 59 in "m:ss"); absent for
// anything else or for zero.
std::optional<double> parse_goal_text(const QString &text);
// A goal as the field shows it: "m:ss", or "h:mm:ss" from an hour up.
QString goal_text(double seconds);

} // namespace tvm
