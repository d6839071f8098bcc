#include "controller_fixture.h"
#include "core/timing/phase_timeline.h"
#include "ui/timing/atypical_prompts.h"
#include "ui/timing/summary_dialog.h"

#include <QAction>
#include <QPushButton>
#include <QSignalSpy>

namespace tvm {
namespace {

class AtypicalMarksUi : public ControllerTest
{
protected:
    // Marks the running step after `ticks` frames of playback (30 fps).
    void mark_after(int ticks)
    {
        play(ticks);
        controller->mark_step_done();
    }
    void answer(const QString &kind, const QString &value) { prompts.push(value, kind); }
    bool italic(int r) { return row(r)->font(ReorderableStepsTree::STEP).italic(); }
};

// Main wound has best 0.5 and avg 1.0, Rhexis best 0.2 and avg 0.8: 0.4 s and 0.1 s are new
// bests (gold) unless marked.
TEST_F(AtypicalMarksUi, MarkedTimesAreGreyAndNeverGold)
{
    open();
    QSignalSpy changed(controller.get(), &CaseTimingController::atypical_changed);
    QSignalSpy autosave(controller.get(), &CaseTimingController::changed);
    mark_after(12); // Main wound 0.4 s
    ASSERT_EQ(fg(0, ReorderableStepsTree::SPLIT), split_colours::GOLD);

    // The step table's action marks the row clicked.
    table.setCurrentItem(row(0));
    answer("get_text", "  dropped   nucleus ");
    controller->mark_step_atypical_action()->trigger();
    EXPECT_EQ(prompts.asked().back().title, "Atypical Reason");
    EXPECT_EQ(controller->session().atypical().step_reasons,
              (QMap<QString, QString> {{"Main wound", "dropped nucleus"}}));
    EXPECT_EQ(fg(0, ReorderableStepsTree::SPLIT), split_colours::GREY);
    EXPECT_EQ(fg(0, ReorderableStepsTree::DELTA), split_colours::GREY);
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::DELTA), "-0.6s"); // the time itself stays
    EXPECT_EQ(fg(0, ReorderableStepsTree::STEP), split_colours::GREY);
    EXPECT_TRUE(italic(0));
    EXPECT_EQ(row(0)->toolTip(ReorderableStepsTree::SPLIT),
              "Main wound\nAtypical: dropped nucleus");
    EXPECT_EQ(prev_delta.styleSheet(), QStringLiteral("color: #cccccc;")); // under the clock too
    EXPECT_EQ(controller->timeline().segments().at(0).verdict, SplitVerdict::NoComparison);
    EXPECT_FALSE(italic(1));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(autosave.count(), 2); // the mark of the step, then the atypical mark

    // The whole case marked before Rhexis is timed: its new best is not gold either, live or
    // done, nor under the clock.
    answer("get_item", QString(WHOLE_CASE_ITEM));
    answer("get_text", "torn capsule");
    controller->mark_atypical();
    EXPECT_EQ(prompts.asked().at(prompts.asked().size() - 2).buttons,
              QStringList({"Whole case", "Main wound", "Rhexis", "Hydro"}));
    play(3);
    EXPECT_EQ(fg(1, ReorderableStepsTree::DELTA), split_colours::NEUTRAL_NIGHT);
    mark_after(0); // Rhexis 0.1 s
    EXPECT_EQ(fg(1, ReorderableStepsTree::SPLIT), split_colours::GREY);
    EXPECT_EQ(prev_delta.styleSheet(), QStringLiteral("color: #cccccc;"));
    EXPECT_TRUE(italic(2)); // the case's steps not yet timed are marked too

    // An empty reason clears the case's mark: Rhexis is a new best again; Main wound keeps
    // its own mark.
    answer("get_item", QString(WHOLE_CASE_ITEM));
    answer("get_text", "");
    controller->mark_atypical();
    EXPECT_EQ(fg(1, ReorderableStepsTree::SPLIT), split_colours::GOLD);
    EXPECT_EQ(fg(0, ReorderableStepsTree::SPLIT), split_colours::GREY);
    EXPECT_FALSE(italic(2));
    EXPECT_EQ(controller->atypical_lines(),
              QStringList {"Atypical step Main wound: dropped nucleus"});

    // Cancelling changes nothing and reports nothing.
    const int before = changed.count();
    prompts.push(QVariant(), "get_item");
    controller->mark_atypical();
    EXPECT_EQ(changed.count(), before);

    // A reset (a new case on the same video) forgets the marks.
    controller->reset_video();
    EXPECT_TRUE(controller->session().atypical().empty());
    EXPECT_FALSE(italic(0));
}

// Phaco's time is kept in the column "Quads": its mark is keyed by that column, and the
// summary lists the marks and sets them too.
TEST_F(AtypicalMarksUi, SummaryListsAndSetsMarksByStepColumn)
{
    controller->session().set_steps({"Rhexis", "Phaco"});
    controller->populate_steps_list();
    open();
    QStringList before, after;
    prompts.push_dialog([&](QDialog &d) {
        auto &dialog = static_cast<SummaryDialog &>(d);
        before << dialog.atypical_label()->text()
               << QString::number(dialog.atypical_label()->isHidden());
        answer("get_item", "Phaco");
        answer("get_text", "dropped nucleus");
        dialog.mark_atypical_btn()->click();
        after << dialog.atypical_label()->text()
              << QString::number(dialog.atypical_label()->isHidden());
        return int(QDialog::Accepted);
    });
    controller->show_summary();
    EXPECT_EQ(before, QStringList({"", "1"}));
    EXPECT_EQ(after, QStringList({"Atypical step Phaco: dropped nucleus", "0"}));
    EXPECT_EQ(controller->session().atypical().steps_cell(), R"({"Quads":"dropped nucleus"})");
    EXPECT_TRUE(italic(1));
    EXPECT_FALSE(italic(0));
}

// A goal of 2.0 s: Main wound (best 0.5, avg 1.0) and Rhexis (best 0.2, avg 0.8) share the
// 1.3 s above their bests 0.5 : 0.6, so their targets are 0.5 + 1.3 * 5/11 = 1.0909 and
// 0.2 + 1.3 * 6/11 = 0.9091; Hydro has no history and no target.
TEST_F(AtypicalMarksUi, AGoalGivesTargetsAndLiveDeltas)
{
    EXPECT_FALSE(table.target_columns_visible());
    QSignalSpy plan(controller.get(), &CaseTimingController::goal_plan_changed);
    controller->set_goal(2.0);
    EXPECT_TRUE(table.target_columns_visible());
    ASSERT_FALSE(plan.isEmpty());
    EXPECT_EQ(plan.last().at(0).toString(),
              "Sum of best 0:00 \u00b7 average 0:01 \u00b7 1 step without history has no target");
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::TARGET), "1.09s");
    EXPECT_EQ(row(1)->text(ReorderableStepsTree::TARGET), "0.91s");
    EXPECT_EQ(row(2)->text(ReorderableStepsTree::TARGET), "-");

    open();
    play(15); // live: 0.5 s into Main wound, 0.6 s under its target
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::VS_TARGET), "-0.6s");
    EXPECT_EQ(fg(0, ReorderableStepsTree::VS_TARGET), split_colours::GREEN);
    mark_after(15); // Main wound 1.0 s: under its target, over its best
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::VS_TARGET), "-0.1s");
    EXPECT_EQ(fg(0, ReorderableStepsTree::VS_TARGET), split_colours::GREEN);
    mark_after(30); // Rhexis 1.0 s: over its target
    EXPECT_EQ(row(1)->text(ReorderableStepsTree::VS_TARGET), "+0.1s");
    EXPECT_EQ(fg(1, ReorderableStepsTree::VS_TARGET), split_colours::RED);
    play(3); // Hydro has no target: no difference shown
    EXPECT_EQ(row(2)->text(ReorderableStepsTree::VS_TARGET), "");

    QString goal_lines;
    prompts.push_dialog([&](QDialog &d) {
        goal_lines = static_cast<SummaryDialog &>(d).goal_label()->text();
        return int(QDialog::Accepted);
    });
    controller->show_summary();
    EXPECT_EQ(goal_lines,
              "Goal 0:02 \u00b7 result 0:02 \u00b7 on goal\n"
              "Cost most against targets: Rhexis +0.1s");

    // Undo clears the step's difference; a goal below the sum of best makes the bests the
    // targets; no goal hides the columns.
    controller->undo_last_step();
    EXPECT_EQ(row(1)->text(ReorderableStepsTree::VS_TARGET), "");
    controller->set_goal(0.5);
    EXPECT_EQ(plan.last().at(0).toString(),
              "Unreachable: below the sum of best (0:00) \u00b7 1 step without history has no "
              "target");
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::TARGET), "0.50s");
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::VS_TARGET), "+0.5s");
    EXPECT_EQ(fg(0, ReorderableStepsTree::VS_TARGET), split_colours::RED);
    controller->set_goal(std::nullopt);
    EXPECT_FALSE(table.target_columns_visible());
    EXPECT_EQ(plan.last().at(0).toString(), "");
}

} // namespace
} // namespace tvm
