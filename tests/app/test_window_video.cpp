// The main window with real videos: opening one file, importing MPG parts through the
// pipeline, timing every step with the key 1, and what closing leaves behind.
#include "test_support.h"
#include "window_probe.h"
#include "window_video_fixture.h"

#include "core/casefiles/autosave.h"
#include "core/security/security_config.h"
#include "core/video/import_pipeline.h"
#include "core/video/video_tools.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/trim_slider.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace tvm;

// With a single file nothing has to be joined, so the window opens the clip from its own path and
// the optional temporary directory stays empty. The window is built unshown, which is enough here
// because actions are triggered through the registry and not through keyboard focus.
TEST_F(WindowVideoTest, OneFileOpensDirectlyAndTheTimerTabFollowsANamedProcedure)
{
    const QString clip = video("case.mp4", 2.0);
    auto window = make_window(false);
    // Set before loading, because the tab shown after the load depends on it: with a procedure
    // named the window ends on tab 2, while the MPG test below names none and stays on tab 1.
    ui(window).mod_input->setEditText("CC");
    ASSERT_TRUE(load(*window, *prompts, {clip}));
    // load() also returns true when the import failed and the load button came back, so an open
    // capture has to be checked separately.
    ASSERT_TRUE(probe(window).timing().engine().has_capture());
    EXPECT_EQ(probe(window).timing().video_path(), clip);
    EXPECT_FALSE(probe(window).concat_tmpdir_);
    EXPECT_TRUE(ui(window).status->text().startsWith("loaded. duration 2.0s"));
    EXPECT_TRUE(ui(window).seek_slider->isEnabled());
    for (QPushButton *button : {ui(window).load_btn, ui(window).add_batch_btn,
                                ui(window).load_case_btn, ui(window).save_case_btn})
        EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(ui(window).tabs->currentIndex(), 2);
}

// Two parts go through the import pipeline, which writes the joined video into a temporary
// directory held by the window until it closes.
TEST_F(WindowVideoTest, MpgPartsAreJoinedAndTheJoinedVideoOpens)
{
    const QString first = video("part1.mpg", 1.0, "mpeg2video");
    const QString second = video("part2.mpg", 1.0, "mpeg2video");
    auto window = make_window(false);
    ASSERT_TRUE(load(*window, *prompts, {first, second}));
    ASSERT_TRUE(probe(window).timing().engine().has_capture())
        << ui(window).status->text().toStdString();
    ASSERT_TRUE(probe(window).concat_tmpdir_);
    const QString joined = probe(window).timing().video_path();
    EXPECT_TRUE(joined.startsWith(*probe(window).concat_tmpdir_));
    // Two parts of 1.0 s should give about 2.0 s; the tolerance of 0.2 s is six frames at 30
    // frames per second.
    EXPECT_NEAR(probe(window).timing().engine().crop_end(), 2.0, 0.2);
    // Setup is not complete without a procedure: the window stays on Setup.
    EXPECT_EQ(ui(window).tabs->currentIndex(), 1);

    // Copied out while the optional is known to be set, so the check after closing does not depend
    // on what the window still holds.
    const QString tmpdir = *probe(window).concat_tmpdir_;
    // Closing does not destroy the window, which the unique_ptr owns, so the engine can still be
    // asked afterwards whether it released the video.
    window->close();
    EXPECT_FALSE(QFileInfo::exists(tmpdir));
    EXPECT_FALSE(probe(window).timing().engine().has_capture());
}

TEST_F(WindowVideoTest, FailedImportShowsTheErrorAndFreesTheButtons)
{
    const QString broken = videos_.filePath("broken.mpg");
    test::write_file(broken, "not a video");
    auto window = make_window(false);
    // One broken part fails the whole import even though the other is valid. As no capture is open
    // afterwards, the wait in load() can have ended only through the load button being enabled
    // again, which is the "frees the buttons" half of this test.
    ASSERT_TRUE(load(*window, *prompts, {broken, video("b.mp4", 1.0)}));
    EXPECT_FALSE(probe(window).timing().engine().has_capture());
    EXPECT_TRUE(prompts->was_asked("Video Load Error"));
    EXPECT_EQ(ui(window).status->text(), "video load failed");
}

// Needs a shown and active window, since the key goes to the application's focus widget and there
// is none without an active window.
TEST_F(WindowVideoTest, KeyOneMarksEveryStepAndTheLastOneShowsTheSummary)
{
    const QString clip = video("case.mp4", 1.0);
    auto window = make_window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), tvm::test::PATIENCE_MS));
    ASSERT_TRUE(load(*window, *prompts, {clip}));
    // As the keyboard sends a key: to whatever holds the focus after the video opened.
    const auto press_1 = [] {
        // A failed ASSERT inside the lambda leaves just the lambda; the test itself carries on.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_1);
    };
    QString summary;
    // Queued before the first mark because the summary opens while the last key press is being
    // handled. The script notes the title and answers Accepted without running the dialog, so the
    // test does not block.
    prompts->push_dialog([&](QDialog &d) {
        summary = d.windowTitle();
        return int(QDialog::Accepted);
    });
    // Taken from the session so that the loop follows whatever step list the window starts with.
    // Each step uses one frame, so the list must be shorter than the 30 frames of the 1 s clip.
    const int count = int(probe(window).timing().session().steps().size());
    for (int i = 0; i < count; ++i) {
        run_action(window, timing_action::STEP_FORWARD_FRAME); // one press: the next frame, i + 1
                                                               // (at (i + 1) / 30 s)
        ASSERT_EQ(std::lround(probe(window).timing().engine().position() * 30.0), i + 1);
        press_1();
    }
    // The current step is a zero-based index, so a finished session stands one past the last step.
    EXPECT_EQ(probe(window).timing().session().current_step(), count);
    EXPECT_TRUE(probe(window).timing().session().all_done());
    EXPECT_EQ(summary, "Surgery Summary");
    EXPECT_EQ(ui(window).status->text(), "all steps complete");
    // Further presses do nothing once every step is marked.
    press_1();
    EXPECT_EQ(int(probe(window).timing().session().records().size()), count);
}

TEST_F(WindowVideoTest, PresetStepsReplaceTheTimedStepsAndStartTimingOver)
{
    const QString clip = video("case.mp4", 1.0);
    auto window = make_window(false);
    ASSERT_TRUE(load(*window, *prompts, {clip}));
    // One step is marked first so that the return to index 0 below shows a real reset.
    run_action(window, timing_action::STEP_FORWARD_FRAME);
    run_action(window, timing_action::MARK_STEP_DONE);
    ASSERT_EQ(probe(window).timing().session().current_step(), 1);

    probe(window).definition().steps = QStringList {"Port", "Core", "Peel"};
    // Changing the definition alone does not reach the running session; the restart hands it the
    // new list and rebuilds the table.
    probe(window)._restart_timing();
    EXPECT_EQ(probe(window).timing().session().steps(), probe(window).definition().steps);
    EXPECT_EQ(probe(window).timing().session().current_step(), 0);
    EXPECT_EQ(ui(window).steps_table->topLevelItemCount(), 3);

    // A step added on the Timer tab becomes part of the window's list.
    prompts->push(QString("Laser"));
    // The name is queued before the action runs, since the action asks for it while it is being
    // triggered.
    run_action(window, timing_action::ADD_TIMER_STEP);
    EXPECT_EQ(probe(window).definition().steps, (QStringList {"Port", "Core", "Peel", "Laser"}));
}

TEST_F(WindowVideoTest, BatchJobsAreListedAndTheJoinedFileIsWritten)
{
    const QString first = video("a.mp4", 1.0);
    const QString second = video("b.mp4", 1.0);
    auto window = make_window(false);
    prompts->push(QStringList {first, second});
    run_action(window, window_action::ADD_TO_BATCH_QUEUE);
    // Both chosen files form one job, whose output is named after the first: a.mp4 gives
    // a_batch_combined.mp4 in the same folder.
    EXPECT_EQ(ui(window).batch_list->count(), 1);
    const QString out = videos_.filePath("a_batch_combined.mp4");
    // The file can exist while it is still being written, so the wait also requires the job to
    // have left the list.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(out) && ui(window).batch_list->count() == 0; }, 60000));
    EXPECT_FALSE(
        probe(window).timing().engine().has_capture()); // the case being timed is untouched
}

TEST_F(WindowVideoTest, MarkIsAutosavedAndSaveWritesTheCaseRowAndTrimmedVideo)
{
    const QString clip = video("case.mp4", 1.0);
    auto window = make_window(false);
    // This helper turns patient data encryption off before loading, which lets the test work with
    // plain case files.
    ASSERT_TRUE(open_plain_case(*window, clip));
    run_action(window,
               timing_action::STEP_FORWARD_FRAME); // frame 1, right after opening on frame 0
    ASSERT_EQ(std::lround(probe(window).timing().engine().position() * 30.0), 1);
    run_action(window, timing_action::MARK_STEP_DONE);
    // The autosave is polled for, with the event loop running, and must appear before the explicit
    // save so that the two are not confused.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(autosave_path(probe(window).case_storage(), clip)); },
        tvm::test::PATIENCE_MS));

    ASSERT_TRUE(save_both(*window)) << ui(window).status->text().toStdString();
    const auto table
        = probe(window).case_storage()._load_csv_dataframe(probe(window).definition().master_file);
    ASSERT_TRUE(table);
    // The fixture gives each test a fresh data directory, so the saved case is the sole row.
    EXPECT_EQ(table->row_count(), 1);
    EXPECT_TRUE(probe(window).definition().master_file.endsWith("all_cases_CC.csv"));
    EXPECT_TRUE(QFileInfo::exists(clip)); // "both" keeps the original
}

// "Fastest Video Ghost": the saved case's trimmed video plays to the right of the running one;
// the other bases close it again and the total line follows the basis.
TEST_F(WindowVideoTest, FastestSavedCasePlaysBesideTheRunningOne)
{
    const QString clip = video("case.mp4", 1.0);
    auto window = make_window(false);
    ASSERT_TRUE(open_plain_case(*window, clip));
    run_action(window, timing_action::MARK_STEP_DONE);
    // The save comes before the basis is switched, because the comparison needs a stored case with
    // its trimmed video to open.
    ASSERT_TRUE(save_both(*window)) << ui(window).status->text().toStdString();

    ui(window).comparison_toggle->setCurrentIndex(2);
    // Built from the date field, so the expected name holds on whatever day the test runs, for
    // example "[CC] 2024-01-02 MRN42[OD]".
    const QString name = QStringLiteral("[CC] %1 MRN42[OD]")
                             .arg(ui(window).date_input->date().toString("yyyy-MM-dd"));
    EXPECT_EQ(ui(window).comp_status_label->text(), "Comparing to: " + name);
    EXPECT_EQ(ui(window).avg_total_label->text(), "Video Ghost: Side-by-Side");
    {
        PlaybackEngine &engine = probe(window).timing().engine();
        ASSERT_TRUE(engine.has_comparison());
        // Playback is switched on so that tick() delivers a frame; the combined picture is then 2
        // * 64 = 128 pixels wide.
        engine.set_playing(true);
        ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
        EXPECT_EQ(engine.display_frame().cols, 2 * 64); // both 64 px wide, same height
        engine.set_playing(false);
    }

    // Leaving index 2 must close the second video and clear its status line, and the total line
    // changes to the average of the best 10.
    ui(window).comparison_toggle->setCurrentIndex(1);
    EXPECT_FALSE(probe(window).timing().engine().has_comparison());
    EXPECT_TRUE(ui(window).comp_status_label->text().isEmpty());
    EXPECT_TRUE(ui(window).avg_total_label->text().startsWith("avg best 10 total: "))
        << ui(window).avg_total_label->text().toStdString();
    ui(window).comparison_toggle->setCurrentIndex(0);
    EXPECT_TRUE(ui(window).avg_total_label->text().startsWith("avg total: "));
}
