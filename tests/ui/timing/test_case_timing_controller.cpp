/*
 * Drives a CaseTimingController through the fixture's widgets and checks what a user would see:
 * rows, colours, labels, slider and status text, plus the signals sent out. A typical test opens a
 * 3 s clip at 30 frames per second, advances it with play(), marks steps and reads the widgets
 * back. Time comes from frame numbers, not from the wall clock, so frame n stands for n/30 s and
 * splits are exact. Answers to modal prompts are queued in the scripted prompts before the call
 * that asks for them. Slots with a leading underscore are called directly in place of timer ticks,
 * drags and clicks.
 */
#include "controller_fixture.h"
#include "core/timing/time_format.h"
#include "scripted_prompts.h"
#include "test_support.h"
#include "ui/timing/annotation_overlay.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/summary_dialog.h"
#include "ui/timing/trim_slider.h"
#include "video_test_util.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tvm {
namespace {

// The saved cases hold 0.5 and 1.5 s for Main wound, giving an average of 1.00 and a best of 0.50.
// Hydro has no saved time, so its cell is a dash rather than zero. The case totals of 100 and 200
// s average to 150 s, shown as 2:30.
TEST_F(ControllerTest, StatisticsFillTheTableAndTheTotalLine)
{
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::AVG), QStringLiteral("1.00s"));
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::BEST), QStringLiteral("0.50s"));
    EXPECT_EQ(fg(0, ReorderableStepsTree::BEST), QColor("#40ff40"));
    EXPECT_EQ(row(2)->text(ReorderableStepsTree::AVG), QStringLiteral("-"));
    EXPECT_EQ(avg_total.text(), QStringLiteral("avg total: 2:30"));
    // With only two saved cases the best ten are the same two, so Rhexis still averages (0.2 +
    // 1.4) / 2 = 0.80 s after the switch.
    controller->set_comparison_basis(true, false);
    EXPECT_EQ(row(1)->text(ReorderableStepsTree::AVG), QStringLiteral("0.80s"));
}

TEST_F(ControllerTest, OpeningAVideoShowsItPausedAtTheTrimStart)
{
    // Created before the first open so that both opens are counted.
    QSignalSpy opened(controller.get(), &CaseTimingController::video_opened);
    open();
    play(3);
    controller->mark_step_done();
    open(); // a new video while playing opens paused
    EXPECT_EQ(opened.count(), 2);
    EXPECT_FALSE(controller->engine().is_playing());
    EXPECT_FALSE(controller->frametimer().isActive());
    EXPECT_EQ(status.text(), QStringLiteral("loaded. duration 3.0s. paused."));
    EXPECT_EQ(time_label.text(), QStringLiteral("0:00 / 0:03"));
    EXPECT_TRUE(slider.is_enabled());
    // The slider works in whole milliseconds, while its trim marks are in seconds.
    EXPECT_EQ(slider.maximum(), 3000);
    EXPECT_DOUBLE_EQ(slider.trim_end(), 3.0);
    EXPECT_EQ(video_label.pixmap().size(), QSize(320, 240)); // 64x48 scaled to the label
    // The blue background marks the current step, which is the first row again although a step was
    // marked before the second open.
    EXPECT_EQ(row(0)->background(0).color(), QColor("#1e90ff"));
    // The split of the case that was open is not shown for the new one.
    EXPECT_EQ(prev_segment.text(), QStringLiteral("previous segment"));
    EXPECT_TRUE(prev_delta.text().isEmpty());
    EXPECT_TRUE(row(0)->text(ReorderableStepsTree::SPLIT).isEmpty());
}

// Colours written into rows and labels for the night theme follow a switch to the light one
// (and back): otherwise step names stay white on the light table. Judged colours stay.
TEST_F(ControllerTest, ThemeSwitchRewritesNeutralColours)
{
    open();
    // 15 frames are exactly the best time of 0.5 s. Equalling the best is not beating it, so the
    // split is green and not gold.
    play(15);
    controller->mark_step_done(); // Main wound 0.5 s: green against avg 1.0 / best 0.5
    play(15);
    controller->mark_step_done();
    controller->undo_last_step(); // the previous-segment delta is neutral now
    play(3); // the running row's split is neutral
    // Read before any theme switch, so the loop can prove that a judged colour is left alone in
    // both directions.
    const QColor green = fg(0, ReorderableStepsTree::SPLIT);
    ASSERT_EQ(fg(1, ReorderableStepsTree::SPLIT), split_colours::NEUTRAL_NIGHT);

    // The rows start in night colours, so light comes first to make the first pass a real change;
    // the second pass checks the way back.
    for (const bool night : {false, true}) {
        // The flag has to change before the style sheet does. Nothing else is called between the
        // switch and the checks, so the recolouring happens in response to setStyleSheet() and
        // must already find the new theme.
        dark = night;
        table.setStyleSheet(night ? QStringLiteral("QTreeWidget { color: white; }")
                                  : QStringLiteral("QTreeWidget { color: #333; }"));
        const QColor neutral = night ? split_colours::NEUTRAL_NIGHT : split_colours::NEUTRAL_LIGHT;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(fg(i, ReorderableStepsTree::STEP), neutral) << i;
        EXPECT_EQ(fg(1, ReorderableStepsTree::SPLIT), neutral);
        EXPECT_EQ(fg(0, ReorderableStepsTree::SPLIT), green);
        EXPECT_EQ(fg(0, ReorderableStepsTree::BEST), QColor("#40ff40"));
        EXPECT_EQ(prev_delta.styleSheet(), QStringLiteral("color: %1;").arg(neutral.name()));
    }
}

TEST_F(ControllerTest, MarkingEveryStepColoursSplitsAndOpensTheSummary)
{
    open();
    QSignalSpy changed(controller.get(), &CaseTimingController::changed);
    QSignalSpy completed(controller.get(), &CaseTimingController::all_steps_completed);
    QString summary;
    QString sum_of_best;
    QStringList best_rows;
    // The summary opens inside the third mark_step_done() and is reachable only while this
    // callback runs, so its contents are copied into locals and checked afterwards. The cast
    // relies on the summary being the next dialog to open.
    prompts.push_dialog([&](QDialog &d) {
        auto &dialog = static_cast<SummaryDialog &>(d);
        summary = dialog.text_edit()->toPlainText();
        sum_of_best = dialog.sum_of_best_label()->text();
        for (int r = 0; r < dialog.history_table()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < dialog.history_table()->columnCount(); ++c)
                cells.append(dialog.history_table()->item(r, c)->text());
            // One string per row: step, best, average and the gap between the two. For Rhexis that
            // is 0.80 - 0.20 = 0.60 s.
            best_rows.append(cells.join(QLatin1Char(' ')));
        }
        return int(QDialog::Accepted);
    });

    play(14); // frames 1..14: Main wound ends at 14/30 s
    ASSERT_EQ(on_screen(), 14);
    controller->mark_step_done();
    // Gold depends on the best time, but the number shown is the distance to the average: 0.47 -
    // 1.0 = -0.53, rounded to -0.5s.
    EXPECT_EQ(fg(0, ReorderableStepsTree::DELTA), QColor("#FFD700")); // 0.47 < best 0.5
    EXPECT_EQ(fg(0, ReorderableStepsTree::SPLIT), QColor("#FFD700"));
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::DELTA), QStringLiteral("-0.5s"));
    EXPECT_EQ(prev_segment.text(), STEP_A);
    EXPECT_EQ(prev_delta.text(), QStringLiteral("-0.5s vs avg"));
    EXPECT_EQ(status.text(), QStringLiteral("marked Main wound at 0.47s"));
    EXPECT_EQ(row(1)->background(0).color(), QColor("#1e90ff"));

    play(30); // Rhexis takes 1.0 s (frames 15..44) against avg 0.8
    controller->mark_step_done();
    // 1.0 s is slower than the 0.8 s average, so the split is red and the delta is 1.0 - 0.8 =
    // +0.2s.
    EXPECT_EQ(fg(1, ReorderableStepsTree::DELTA), QColor("#ff4040"));
    EXPECT_EQ(row(1)->text(ReorderableStepsTree::DELTA), QStringLiteral("+0.2s"));
    EXPECT_EQ(row(1)->text(ReorderableStepsTree::SPLIT), QStringLiteral("0:01"));

    play(15); // Hydro has no history; it ends at frame 59, the case at 59/30 s
    EXPECT_EQ(fg(2, ReorderableStepsTree::DELTA), QColor("#ffffff")); // running: neutral
    controller->mark_step_done();
    // A finished step without history gets a grey of its own, distinct from the white of a running
    // one.
    EXPECT_EQ(fg(2, ReorderableStepsTree::DELTA), QColor("#cccccc"));
    // With no average to subtract, the cell shows the split itself; 0.5 s in whole seconds reads
    // 0:00. The previous-segment delta stays empty for the same reason.
    EXPECT_EQ(row(2)->text(ReorderableStepsTree::DELTA), QStringLiteral("0:00"));
    EXPECT_EQ(prev_delta.text(), QString());

    // One signal for each of the three marks; completing the case adds its own signal but no
    // further change.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_FALSE(controller->engine().is_playing());
    EXPECT_EQ(status.text(), QStringLiteral("all steps complete"));
    EXPECT_TRUE(prompts.was_asked(QStringLiteral("Surgery Summary")));
    // The total is cut to whole seconds, so 59/30 = 1.97 s reads 0:01, while the steps keep two
    // decimals.
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Total surgery time: 0:01\n\nMain wound: 0.47s\n"
                                                  "Rhexis: 1.00s\nHydro: 0.50s")))
        << summary.toStdString();
    // The saved cases (0.5 and 1.5 s, 0.2 and 1.4 s, no Hydro; totals 100 and 200 s).
    EXPECT_EQ(
        best_rows,
        (QStringList {"Main wound 0.50s 1.00s 0.50s", "Rhexis 0.20s 0.80s 0.60s", "Hydro - - -"}));
    // 0.5 + 0.2 = 0.70 s. Hydro adds nothing to the sum and is counted as the step without a time,
    // so the sum cannot pass for a complete case. The best total is the faster saved case, 100 s.
    EXPECT_EQ(
        sum_of_best,
        QStringLiteral("Sum of best: 0:00.70 (1 step without a time)    Best total: 1:40.00"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(row(i)->background(0).color(), QColor(Qt::transparent));

    // Nothing more to mark.
    controller->mark_step_done();
    // Marking past the last step must not append a record, as there is no row left for it.
    EXPECT_EQ(controller->session().records().size(), 3u);
}

TEST_F(ControllerTest, UndoAfterTheLastStepReopensIt)
{
    open();
    // The third mark completes the case and opens the summary, so an answer has to be waiting.
    prompts.push_dialog([](QDialog &) { return int(QDialog::Accepted); });
    play(10);
    controller->mark_step_done();
    play(10);
    controller->mark_step_done();
    play(10);
    controller->mark_step_done();
    // Copied before the undo, because the undo removes the record it is read from.
    const double c_start = controller->session().records().back().start;

    QSignalSpy changed(controller.get(), &CaseTimingController::changed);
    controller->undo_last_step();
    EXPECT_EQ(controller->session().current_step(), 2);
    // The reopened step resumes from its original start at frame 20, not from the current
    // position, so the time already spent on it still counts.
    EXPECT_DOUBLE_EQ(controller->session().step_start(), c_start);
    EXPECT_TRUE(row(2)->text(ReorderableStepsTree::SPLIT).isEmpty());
    EXPECT_EQ(prev_segment.text(), STEP_B);
    // After an undo the label shows a plain time without the "vs avg" comparison that a fresh mark
    // gives.
    EXPECT_EQ(prev_delta.text(), QStringLiteral("0:00"));
    EXPECT_EQ(status.text(), QStringLiteral("undid Hydro"));
    EXPECT_EQ(row(2)->background(0).color(), QColor("#1e90ff"));
    // Undo does not send changed(), unlike marking, adding a step or reordering.
    EXPECT_EQ(changed.count(), 0);

    controller->undo_last_step();
    controller->undo_last_step();
    // With the last record gone the label falls back to its placeholder.
    EXPECT_EQ(prev_segment.text(), QStringLiteral("previous segment"));
    controller->undo_last_step(); // nothing left
    EXPECT_EQ(controller->session().current_step(), 0);
}

// Recorded durations belong to positions, not to names. After a reorder each slot keeps its time
// and takes the name now in that row, and the comparisons are made again with that step's history.
TEST_F(ControllerTest, ReorderAfterMarkingKeepsTimesInTheirSlots)
{
    open();
    play(10);
    controller->mark_step_done(); // frame 10: 10/30 s
    play(20);
    controller->mark_step_done(); // frame 30: a split of 20/30 s
    const QString first_split = row(0)->text(ReorderableStepsTree::DELTA);

    QSignalSpy changed(controller.get(), &CaseTimingController::changed);
    // "Rhexis" dragged above "Main wound".
    table.insertTopLevelItem(0, table.takeTopLevelItem(1));
    // Moving items in code is not a drop, so the slot is called by hand, as a finished drag would
    // lead to it.
    controller->_on_steps_reordered();
    const auto &records = controller->session().records();
    EXPECT_EQ(records[0].step, STEP_B);
    EXPECT_NEAR(records[0].duration, 10 / 30.0, 1e-6);
    EXPECT_EQ(records[1].step, STEP_A);
    EXPECT_NEAR(records[1].duration, 20 / 30.0, 1e-6);
    EXPECT_EQ(table.row_names(), (QStringList {STEP_B, STEP_A, STEP_C}));
    // Row 1 now judges 0.33 s against Rhexis (avg 0.8): green.
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::DELTA), QStringLiteral("-0.5s"));
    // 0.33 s is under the 0.8 s average but over the best of 0.2 s, hence green and not gold. The
    // delta is 0.33 - 0.8 = -0.47, shown as -0.5s.
    EXPECT_EQ(fg(0, ReorderableStepsTree::DELTA), QColor("#40ff40"));
    // The previous segment is the last recorded slot, which now carries Main wound: 0.67 - 1.0 =
    // -0.33, shown as -0.3s.
    EXPECT_EQ(prev_segment.text(), STEP_A);
    EXPECT_EQ(prev_delta.text(), QStringLiteral("-0.3s vs avg"));
    EXPECT_EQ(status.text(),
              QStringLiteral("step order updated; recorded split times kept in place"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_NE(first_split, QString());

    controller->_on_steps_reordered(); // same order: nothing
    EXPECT_EQ(changed.count(), 1);
}

// A split of 6.0 s lies between the best-ten average of 5.5 s and the average of all cases, 6.5 s,
// so the chosen basis alone decides its colour.
TEST_F(ControllerTest, BestTenModeTurnsASplitBetweenTheAveragesRed)
{
    const QString path = dir_->filePath(QStringLiteral("twelve.csv"));
    QByteArray csv = "Name,Main wound\n";
    for (int i = 1; i <= 12; ++i)
        csv += "x," + QByteArray::number(i) + "\n"; // avg 6.5, best-ten 5.5, best 1
    test::write_file(path, csv);
    controller->load_stats(path, [](const QString &p) -> std::optional<CaseTable> {
        return CaseTable::parse(test::read_file(p));
    });
    open();
    play(1);
    // The clip is only 3 s long, so a 6 s split cannot be played. Moving the step's start to 6 s
    // before the current position gives that duration, and the start may be negative.
    controller->session().set_step_start(-6.0 + controller->engine().position());
    controller->mark_step_done(); // 6.0 s
    EXPECT_EQ(fg(0, ReorderableStepsTree::SPLIT), QColor("#40ff40"));
    // Changing the basis judges rows that are already marked again: 6.0 - 5.5 = +0.5s is now
    // slower than the average.
    controller->set_comparison_basis(true, false);
    EXPECT_EQ(fg(0, ReorderableStepsTree::SPLIT), QColor("#ff4040"));
    EXPECT_EQ(fg(0, ReorderableStepsTree::DELTA), QColor("#ff4040"));
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::DELTA), QStringLiteral("+0.5s"));
    EXPECT_EQ(row(0)->text(ReorderableStepsTree::AVG), QStringLiteral("5.50s"));
}

TEST_F(ControllerTest, AddingStepsDuringACase)
{
    open();
    // The name matches Rhexis only after trimming and ignoring case. The warning quotes the
    // trimmed input as typed, not the name of the existing step.
    prompts.push(QStringLiteral("  rhexis "));
    controller->add_timer_step();
    ASSERT_EQ(prompts.asked().back().title, QStringLiteral("Duplicate Step"));
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("\"rhexis\" is already in this case."));

    QSignalSpy changed(controller.get(), &CaseTimingController::changed);
    // An invalid QVariant stands for a cancelled input prompt, which must leave the step list
    // alone and send no signal.
    prompts.push(QVariant()); // cancelled
    controller->add_timer_step();
    prompts.push(QStringLiteral("Vitrectomy"));
    controller->add_timer_step();
    // Only Vitrectomy counts here; the cancelled prompt added nothing.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(table.topLevelItemCount(), 4);
    EXPECT_EQ(table.currentItem(), row(3));
    EXPECT_EQ(status.text(),
              QStringLiteral("added step \"Vitrectomy\"; drag it to change its position"));
    EXPECT_EQ(row(3)->text(ReorderableStepsTree::AVG), QStringLiteral("-"));
}

TEST_F(ControllerTest, PlaybackStopsPastTheTrimEnd)
{
    open();
    controller->_on_trim_end_dragged(1.0);
    EXPECT_EQ(status.text(), QStringLiteral("trim end: 0:01"));
    controller->toggle_play();
    EXPECT_TRUE(controller->frametimer().isActive());
    // 1000 / 30 = 33.3 ms, cut to whole milliseconds.
    EXPECT_EQ(controller->frametimer().interval(), 33);
    int ticks = 0;
    // Calls the tick handler by hand so the test does not depend on real time. The limit of 100
    // ends the loop if playback fails to stop, and ticks counts only the calls made because it is
    // not increased once playback is off.
    while (controller->engine().is_playing() && ticks++ < 100)
        controller->_display_frame();
    EXPECT_EQ(ticks, 31); // frames 1..30 play, frame 31 is past the end
    EXPECT_EQ(on_screen(), 31); // drawn, but the clock stays at the last frame inside
    EXPECT_FALSE(controller->frametimer().isActive());
    EXPECT_EQ(digital.text(), QStringLiteral("0:01.00"));
    EXPECT_EQ(slider.value(), 1000);
    EXPECT_EQ(time_label.text(), QStringLiteral("0:01 / 0:01"));
}

TEST_F(ControllerTest, SpeedCyclingAndScrubbing)
{
    open();
    QComboBox *box = video_label.findChild<PlaybackControlOverlay *>()->speed_box();
    box->setCurrentText(QStringLiteral("5x"));
    controller->toggle_play();
    // 33.3 ms / 5 = 6.67, cut to 6.
    EXPECT_EQ(controller->frametimer().interval(), 6);
    // 5x is the last speed, so cycling wraps round to the slowest.
    controller->cycle_speed();
    EXPECT_EQ(box->currentText(), QStringLiteral("0.25x"));
    // 33.33 / 0.25 = 133.3. Starting from the already cut 33 ms would give 132.
    EXPECT_EQ(controller->frametimer().interval(), 133);

    controller->_slider_pressed();
    // Pressing the slider pauses playback, and releasing it resumes only because the video was
    // playing before the press.
    EXPECT_FALSE(controller->engine().is_playing());
    EXPECT_TRUE(controller->slider_is_dragging());
    controller->_slider_moved(2500);
    EXPECT_EQ(digital.text(), QStringLiteral("0:02.50"));
    // Releasing seeks to the slider's own value; _slider_moved() only brings the clock along. At
    // 30 frames per second, 2.5 s is frame 75.
    slider.set_value(2500);
    controller->_slider_released();
    EXPECT_TRUE(controller->engine().is_playing());
    EXPECT_FALSE(controller->slider_is_dragging());
    EXPECT_EQ(on_screen(), 75);
    controller->_display_frame();
    EXPECT_EQ(on_screen(), 76);
}

TEST_F(ControllerTest, TrimStartRestartsTheRunningStep)
{
    open();
    play(10);
    controller->mark_step_done();
    play(20);
    // play() leaves the video playing, so this toggle pauses it on frame 30.
    controller->toggle_play();
    controller->set_crop_start();
    // The running step began at frame 10, which now lies before the trim start. Its start moves up
    // to 1.0 s so that the cut part is not counted, and the clock, which counts from the trim
    // start, returns to zero.
    EXPECT_DOUBLE_EQ(controller->session().step_start(), controller->engine().crop_start());
    EXPECT_EQ(digital.text(), QStringLiteral("0:00.00"));
    ASSERT_EQ(on_screen(), 30);
    EXPECT_EQ(status.text(), QStringLiteral("crop start = 1.00s"));
    EXPECT_NEAR(slider.trim_start(), 30 / 30.0, 1e-6);
}

TEST_F(ControllerTest, ClickingAStepJumpsToItsStart)
{
    open();
    play(10);
    controller->mark_step_done();
    // Row 1 is the running step. It has no record to take a start from, so the click only reports
    // that.
    controller->_on_step_clicked(row(1), 0);
    EXPECT_EQ(status.text(), QStringLiteral("Step 'Rhexis' has not been marked yet"));
    controller->_on_step_clicked(row(0), 0);
    EXPECT_EQ(status.text(), QStringLiteral("playing")); // resumed after the jump
    EXPECT_EQ(slider.value(), 0);
    EXPECT_EQ(digital.text(), QStringLiteral("0:00.00"));
    // Jumping back to look at a step moves the video but neither removes its record nor changes
    // the step being timed.
    EXPECT_EQ(controller->session().current_step(), 1);
}

// A reset clears records and notes, but the handoff count outlives both a reset and the opening of
// another video.
TEST_F(ControllerTest, HandoffsAndResetKeepTheCount)
{
    open();
    play(30);
    controller->mark_step_done(); // frame 30: 1.0 s
    QSignalSpy changed(controller.get(), &CaseTimingController::changed);
    controller->increment_handoff();
    EXPECT_EQ(handoff.text(), QStringLiteral("Count: 1"));
    EXPECT_EQ(status.text(), QStringLiteral("Efficiency Score: 100.0% | Total Time: 0:01"));
    EXPECT_EQ(changed.count(), 1);

    QSignalSpy reset(controller.get(), &CaseTimingController::case_reset);
    controller->annotations().add(0.5, QStringLiteral("note"));
    controller->reset_video();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_TRUE(controller->session().records().empty());
    EXPECT_TRUE(controller->annotations().empty());
    EXPECT_EQ(controller->session().handoff_count(), 1);
    EXPECT_FALSE(controller->engine().is_playing());
    EXPECT_EQ(status.text(), QStringLiteral("reset to start"));
    EXPECT_EQ(prev_segment.text(), QStringLiteral("previous segment"));
    open();
    EXPECT_EQ(controller->session().handoff_count(), 1);
}

TEST_F(ControllerTest, NotesPopUpOnceAndTheNextReplacesThem)
{
    controller->add_annotation();
    EXPECT_EQ(prompts.asked().back().title, QStringLiteral("No Video"));

    open();
    QSignalSpy changed(controller.get(), &CaseTimingController::changed);
    play(30); // at frame 30, 1.0 s, playing
    // A note of only spaces is treated as empty: nothing is stored or signalled, yet playback must
    // resume after the prompt.
    prompts.push(QStringLiteral("   "));
    controller->add_annotation();
    EXPECT_EQ(prompts.asked().back().text, QStringLiteral("Add note at 0:01:"));
    EXPECT_TRUE(controller->annotations().empty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(controller->engine().is_playing()); // resumed anyway

    prompts.push(QStringLiteral(" first "));
    controller->add_annotation();
    ASSERT_EQ(controller->annotations().size(), 1u);
    EXPECT_EQ(controller->active_annotation_id(), 0);
    // The QPointer turns null when the overlay is deleted, which makes the later check possible
    // without touching freed memory.
    QPointer<AnnotationOverlay> first = controller->annotation_overlay();
    ASSERT_TRUE(first);
    EXPECT_EQ(status.text(), QStringLiteral("playing"));
    EXPECT_EQ(changed.count(), 1);

    const double t0 = *controller->annotations().at(0).timestamp;
    std::vector<Annotation> notes = controller->annotations().items();
    notes.push_back({t0 + 0.3, QStringLiteral("second"), true, {}, {}});
    // Earlier in time than "second" but later in the list, which shows that list order decides
    // between notes that are due together.
    notes.push_back({t0 + 0.1, QStringLiteral("coach"), false, QStringLiteral("ai_coach"), {}});
    controller->annotations().replace(notes);

    // "second" and "coach" have both been reached by now, but a note on screen is not replaced
    // while it is still due.
    controller->_update_annotation_overlay(t0 + 0.4); // first still due and active
    EXPECT_EQ(controller->annotation_overlay(), first.data());
    controller->_update_annotation_overlay(t0 + 0.6); // second is now the first match
    EXPECT_EQ(controller->active_annotation_id(), 1);
    // The new overlay comes up already minimised, with no click on its button.
    EXPECT_TRUE(controller->annotation_overlay()->is_minimized());
    // No event loop runs here, so the deferred deletion of the replaced overlay is delivered by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    // Closing the overlay forgets it; at the next tick inside the window it opens again.
    controller->annotation_overlay()->close_annotation();
    EXPECT_FALSE(controller->active_annotation_id());
    controller->_update_annotation_overlay(t0 + 0.7);
    EXPECT_EQ(controller->active_annotation_id(), 1);
}

// Keys 6 and 4 right after each way a frame comes on screen without stepping - opening, a
// slider release, a click on a step row, a reset, a trim handle dragged - show the frame
// after or before it, and the clock follows that frame.
TEST_F(ControllerTest, FrameStepsAfterEverySeekLandOnTheAdjacentFrame)
{
    // Performs a whole drag: the move updates the clock, and the value set on the slider is what
    // the release seeks to.
    const auto release_slider_at = [this](int ms) {
        controller->_slider_pressed();
        controller->_slider_moved(ms);
        slider.set_value(ms);
        controller->_slider_released();
    };
    struct Case
    {
        const char *kind;
        std::function<void()> seek;
        int frame; // on screen after the seek
        int back; // after key 4 instead of 6
    };
    const Case cases[] = {
        {"open", [] {}, 0, 0}, // the first frame: a step back stays
        {"slider release", [&] { release_slider_at(1500); }, 45, 44},
        {"slider release while playing",
         [&] {
             // Playing before the press makes the release resume playback, so the key must also
             // pause it.
             controller->toggle_play();
             release_slider_at(1000);
         },
         30, 29},
        {"step row click",
         [&] {
             play(10);
             controller->mark_step_done(); // Rhexis starts at frame 10
             play(10);
             controller->mark_step_done();
             controller->_on_step_clicked(row(1), 0); // playing on from frame 10
         },
         10, 9},
        {"reset to the trim start",
         [&] {
             // The trim start at 0.5 s is frame 15, and the reset returns there rather than to
             // frame 0.
             controller->_on_trim_start_dragged(0.5);
             play(20);
             controller->reset_video();
         },
         15, 15}, // never before the trim start
        {"trim handles dragged",
         [&] {
             // Frame 60 at 2.0 s lies inside the new range of 1.0 to 2.5 s, so dragging the
             // handles leaves it on screen.
             release_slider_at(2000);
             controller->_on_trim_start_dragged(1.0);
             controller->_on_trim_end_dragged(2.5);
         },
         60, 59},
    };
    for (const Case &c : cases) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::string(c.kind) + (forward ? ", then 6" : ", then 4"));
            // Opening again gives each direction a fresh start, since the previous pass left its
            // own position, marks and trim range behind.
            open();
            c.seek();
            ASSERT_EQ(on_screen(), c.frame);
            forward ? controller->step_forward_frame() : controller->step_backward_frame();
            const int expected = forward ? c.frame + 1 : c.back;
            EXPECT_EQ(on_screen(), expected);
            EXPECT_FALSE(controller->engine().is_playing());
            const double at = expected / 30.0;
            // The clock counts from the trim start and the slider from the start of the video. In
            // the last case, key 6 shows frame 61: the clock reads 61/30 - 1.0 = 0:01.03 and the
            // slider stands near 2033.
            EXPECT_EQ(digital.text(),
                      format_mmss(std::max(0.0, at - controller->engine().crop_start()), true));
            EXPECT_NEAR(slider.value(), at * 1000.0, 1.0); // whole milliseconds
        }
    }
}

// On the last frame of the trim range a step forward stays put.
TEST_F(ControllerTest, FrameStepsStopAtTheTrimEnd)
{
    open();
    controller->_on_trim_end_dragged(1.0); // frame 30
    // The clock is not checked during this drag, so setting the value before the release is enough
    // to seek.
    controller->_slider_pressed();
    slider.set_value(1000);
    controller->_slider_released();
    ASSERT_EQ(on_screen(), 30);
    controller->step_backward_frame();
    EXPECT_EQ(on_screen(), 29);
    // 29/30 = 0.967 s is cut, not rounded, to 0.96.
    EXPECT_EQ(digital.text(), QStringLiteral("0:00.96"));
    controller->step_forward_frame();
    EXPECT_EQ(on_screen(), 30);
    EXPECT_EQ(digital.text(), QStringLiteral("0:01.00"));
    EXPECT_EQ(time_label.text(), QStringLiteral("0:01 / 0:01"));
    controller->step_forward_frame();
    EXPECT_EQ(on_screen(), 30);
    EXPECT_EQ(digital.text(), QStringLiteral("0:01.00"));
}

TEST_F(ControllerTest, DiscardingRecordsAsksFirst)
{
    // Without records there is nothing to lose, so the call agrees at once and shows no prompt.
    EXPECT_TRUE(controller->_confirm_discard_unsaved_records());
    EXPECT_TRUE(prompts.asked().empty());
    open();
    play(5);
    controller->mark_step_done();
    prompts.push(int(Box::No));
    EXPECT_FALSE(controller->_confirm_discard_unsaved_records());
    EXPECT_EQ(prompts.asked().back().title, QStringLiteral("Unsaved Timing Data"));
    EXPECT_EQ(prompts.asked().back().text,
              QStringLiteral("You have 1 unsaved timing record(s) for the current case.\n\n"
                             "Continuing will discard them. Continue?"));
    prompts.push(int(Box::Yes));
    EXPECT_TRUE(controller->_confirm_discard_unsaved_records());

    // The message from the loader goes into the details of the error box, while the status line
    // stays short.
    controller->_on_load_error(QStringLiteral("ffmpeg exploded"));
    EXPECT_EQ(status.text(), QStringLiteral("video load failed"));
    EXPECT_EQ(prompts.asked().back().title, QStringLiteral("Video Load Error"));
    EXPECT_EQ(prompts.asked().back().details, QStringLiteral("ffmpeg exploded"));
}

} // namespace
} // namespace tvm
