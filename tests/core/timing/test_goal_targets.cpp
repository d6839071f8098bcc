/*
 * Checks how a goal time for a whole case is split into target times per step, and how the plan
 * and the finished case are put into words. plan_goal() gives each step its best time plus a share
 * of the spare time, weighted by how far its average lies above its best. The resulting GoalPlan
 * feeds goal_plan_text() before the case and goal_result_lines() after it, where the records are
 * held against the targets. Parsing and formatting of the goal text are tested on their own.
 */
#include "core/cases/atypical_marks.h"
#include "core/timing/goal_targets.h"
#include "core/timing/timing_session.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tvm {
namespace {

using State = GoalPlan::State;
using Targets = std::vector<std::optional<double>>;

// Stands for a missing time in the tables below: a step without history, a step without a target,
// or goal text that cannot be read.
const std::optional<double> NONE;

// A: best 60 / avg 100 (varies by 40), B: 30 / 40 (by 10), C: 100 / 100 (never varied).
// Sum of best 190, sum of averages 240, total variation 50.
const std::vector<StepHistory> ABC {{"A", 60, 100}, {"B", 30, 40}, {"C", 100, 100}};

// The targets run parallel to the history, one entry per step, so a step without history keeps its
// place with an empty target.
struct PlanCase
{
    const char *name;
    std::vector<StepHistory> history;
    double goal;
    State state;
    Targets targets;
    QStringList without_history;
};

TEST(GoalTargets, SharesTheGoalInProportionToVariation)
{
    // The averages are no upper limit: a goal of 290 leaves 100 s above the bests, so A gets 60 +
    // 80 = 140 and B 30 + 20 = 50. Below the sum of best the targets stay at the bests.
    const std::vector<PlanCase> cases {
        // 25 s above the sum of best: A takes 40/50 of it, B 10/50, C nothing.
        {"between best and average", ABC, 215, State::Reachable, {80.0, 35.0, 100.0}, {}},
        {"at the sum of averages", ABC, 240, State::Reachable, {100.0, 40.0, 100.0}, {}},
        {"at the sum of best", ABC, 190, State::Reachable, {60.0, 30.0, 100.0}, {}},
        {"above the averages", ABC, 290, State::Reachable, {140.0, 50.0, 100.0}, {}},
        {"1 s below the sum of best", ABC, 189, State::Unreachable, {60.0, 30.0, 100.0}, {}},
        // X has no history: the goal is shared between A and B (spare 30: 24 and 6).
        {"a step without history",
         {{"A", 60, 100}, {"X", NONE, NONE}, {"B", 30, 40}},
         120,
         State::Reachable,
         {84.0, NONE, 36.0},
         {"X"}},
        {"no history at all",
         {{"A", NONE, NONE}, {"B", NONE, NONE}},
         100,
         State::NoHistory,
         {NONE, NONE},
         {"A", "B"}},
        // Nothing ever varied: the 30 s go 2:1 as the bests do.
        {"no variation", {{"A", 40, 40}, {"B", 20, 20}}, 90, State::Reachable, {60.0, 30.0}, {}},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.name);
        const GoalPlan plan = plan_goal(c.goal, c.history);
        EXPECT_EQ(plan.state, c.state);
        ASSERT_EQ(plan.targets.size(), c.targets.size());
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            // Stops the test on a mismatch, so that the dereference below never meets an empty
            // target.
            ASSERT_EQ(plan.targets[i].has_value(), c.targets[i].has_value()) << i;
            if (c.targets[i]) {
                EXPECT_NEAR(*plan.targets[i], *c.targets[i], 1e-9) << i;
            }
        }
        EXPECT_EQ(plan.steps_without_history, c.without_history);
        // Only a reachable plan adds up to its goal; for 189 the targets still sum to 190. Steps
        // without a target count as 0, as in 84 + 0 + 36 = 120.
        if (c.state == State::Reachable) {
            const double sum = std::accumulate(
                plan.targets.begin(), plan.targets.end(), 0.0,
                [](double s, const std::optional<double> &t) { return s + t.value_or(0.0); });
            EXPECT_NEAR(sum, c.goal, 1e-9);
        }
    }
}

TEST(GoalTargets, SaysWhatTheHistoryMakesOfTheGoal)
{
    EXPECT_EQ(goal_plan_text(plan_goal(215, ABC)), "Sum of best 3:10 \u00b7 average 4:00");
    EXPECT_EQ(goal_plan_text(plan_goal(100, ABC)), "Unreachable: below the sum of best (3:10)");
    // Both sums cover A alone, 60 s and 100 s; X is only mentioned as the step left out.
    EXPECT_EQ(goal_plan_text(plan_goal(120, {{"A", 60, 100}, {"X", NONE, NONE}})),
              "Sum of best 1:00 \u00b7 average 1:40 \u00b7 1 step without history has no target");
    EXPECT_EQ(goal_plan_text(plan_goal(120, {{"X", NONE, NONE}, {"Y", NONE, NONE}})),
              "No saved cases yet: targets come from history");
}

// Each record starts at 0, so its end equals its duration. The records therefore overlap, and the
// expected result of 3:55 is the sum of the durations.
StepRecord timed(const char *step, double seconds)
{
    return {"2024-05-01", "OD", "CC", step, 0.0, seconds, seconds};
}

// Targets 80, 35, 100 for a goal of 3:35; the case took 95 + 30 + 110 = 235 s.
TEST(GoalTargets, TheSummaryNamesTheStepsThatCostMost)
{
    const GoalPlan plan = plan_goal(215, ABC);
    const QStringList steps {"A", "B", "C"};
    // Against the targets A is 15 s over, B 5 s under and C 10 s over, which nets to the 20 s in
    // the first line. B saved time, so the cost line leaves it out.
    const std::vector<StepRecord> records {timed("A", 95), timed("B", 30), timed("C", 110)};
    EXPECT_EQ(goal_result_lines(plan, steps, records, {}),
              QStringList({"Goal 3:35 \u00b7 result 3:55 \u00b7 0:20 over",
                           "Cost most against targets: A +15.0s, C +10.0s"}));

    // C marked atypical: its overrun says nothing about the surgeon's pace.
    AtypicalMarks marks;
    marks.step_reasons.insert("C", "iris prolapse");
    EXPECT_EQ(goal_result_lines(plan, steps, records, marks).at(1),
              "Cost most against targets: A +15.0s");

    // Under the goal with every step on or under its target: no cost line.
    EXPECT_EQ(goal_result_lines(plan, steps, {timed("A", 80), timed("B", 35), timed("C", 90)}, {}),
              QStringList {"Goal 3:35 \u00b7 result 3:25 \u00b7 0:10 under"});
    // 150 s is less than the 190 s of the bests, so this line takes the place of the cost line.
    EXPECT_EQ(goal_result_lines(plan_goal(150, ABC), steps, records, {}).at(1),
              "The goal was below the sum of best: unreachable");
    EXPECT_TRUE(goal_result_lines(GoalPlan {}, steps, records, {}).isEmpty());
}

TEST(GoalTargets, GoalTextReadsMinutesAndHours)
{
    // Minutes may pass 59 when they come first (90:00 is 5400 s) but not after an hour. Seconds
    // need two digits below 60, outer blanks are ignored, and a goal of zero is refused.
    const std::vector<std::pair<QString, std::optional<double>>> cases {
        {"20:00", 1200.0}, {" 7:05 ", 425.0}, {"90:00", 5400.0}, {"1:05:30", 3930.0},
        {"0:00", NONE},    {"20", NONE},      {"5:7", NONE},     {"1:75:00", NONE},
        {"", NONE},        {"-1:00", NONE},   {"3:60", NONE},
    };
    for (const auto &[text, seconds] : cases)
        EXPECT_EQ(parse_goal_text(text), seconds) << text.toStdString();
    EXPECT_EQ(goal_text(1200), "20:00");
    EXPECT_EQ(goal_text(425), "7:05");
    // 3930 s is 3600 + 5 * 60 + 30; once there is an hour the minutes are padded to two digits,
    // unlike the 7:05 above.
    EXPECT_EQ(goal_text(3930), "1:05:30");
}

} // namespace
} // namespace tvm
