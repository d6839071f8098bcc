// The marked steps on the window's seek bar: segments in the colours of their judgement,
// Page Up / Page Down to the step boundaries as a keyboard sends them, a click on a segment,
// undo, a new case and a reloaded case.
#include "test_support.h"
#include "window_probe.h"
#include "window_video_fixture.h"

#include "app/key_map.h"
#include "app/key_router.h"
#include "core/casefiles/case_file.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/timing_actions.h"
#include "ui/timing/trim_slider.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

using namespace tvm;

namespace {

class WindowTimelineTest : public WindowVideoTest
{
protected:
    // Opens a 3 s clip for MRN42 of "CC" through "load video parts", with a history in the
    // master case table for three of the first four steps, and marks those four steps six
    // frames (0.2 s) apart:
    //   Main wound  history 10, 20     -> new best
    //   Rhexis      history 0.1, 0.1   -> slower
    //   Hydro       no history         -> grey
    //   Cracks      history 0.05, 10   -> faster than the average 5.025
    std::unique_ptr<RedazivuDozev> timed_window(const QString &clip_name = "timeline.mp4")
    {
        auto window = make_window();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), tvm::test::PATIENCE_MS));
        ui(window).load_btn->setFocus(); // as after a click on "load video parts"
        EXPECT_TRUE(open_plain_case(*window, video(clip_name, 3.0)));
        test::write_file(probe(window).definition().master_file,
                         "Name,Date,Eye,Modifiers,Total time,Main wound,Rhexis,Cracks\n"
                         "A,2024-01-01,OD,CC,100,10,0.1,0.05\n"
                         "B,2024-01-02,OD,CC,100,20,0.1,10\n");
        probe(window).load_stats();
        for (int mark = 0; mark < 4; ++mark) {
            for (int frame = 0; frame < 6; ++frame)
                press(Qt::Key_6);
            press(Qt::Key_1);
        }
        return window;
    }

    // A key press as the keyboard sends it: to the focused widget.
    static void press(int key)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(key));
    }

    static const std::vector<StepRecord> &records(RedazivuDozev &window)
    {
        return probe(window).timing().session().records();
    }
    static double position(RedazivuDozev &window)
    {
        return probe(window).timing().engine().position();
    }
    static TrimSlider &slider(RedazivuDozev &window) { return *ui(window).seek_slider; }

    // The colour painted in the middle of segment `index` of the band under the track.
    static QColor segment_colour(RedazivuDozev &window, std::size_t index)
    {
        const TimelineSegment &s = slider(window).timeline().segments().at(index);
        const int x = slider(window).ms_to_pixel(int((s.start + s.end) / 2 * 1000.0));
        return QColor(
            slider(window).grab().toImage().pixel(x, slider(window).timeline_band().center().y()));
    }
};

} // namespace

TEST_F(WindowTimelineTest, MarkedStepsShowInTheirJudgementsColoursAndUndoTakesTheLastAway)
{
    auto window = timed_window();
    ASSERT_EQ(records(*window).size(), 4u);
    const auto &segments = slider(*window).timeline().segments();
    ASSERT_EQ(segments.size(), 4u);
    const QString names[] = {"Main wound", "Rhexis", "Hydro", "Cracks"};
    const char *colours[] = {"#ffd700", "#ff4040", "#cccccc", "#40ff40"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segments[i].step, names[i]);
        EXPECT_EQ(segments[i].start, records(*window)[i].start);
        EXPECT_EQ(segments[i].end, records(*window)[i].end);
        EXPECT_EQ(segment_colour(*window, i), QColor(colours[i])) << i;
        // The step table shows the same colour for the split.
        EXPECT_EQ(ui(window)
                      .steps_table->topLevelItem(int(i))
                      ->foreground(ReorderableStepsTree::SPLIT)
                      .color(),
                  QColor(colours[i]))
            << i;
    }
    EXPECT_TRUE(slider(*window).accessibleDescription().startsWith(
        "Step boundaries: Main wound 0:00 to 0:00, new best; Rhexis"));

    const QColor light_cracks = [&] {
        ui(window).theme_action->setChecked(false); // light mode
        EXPECT_FALSE(probe(window).is_dark_mode);
        return segment_colour(*window, 3);
    }();
    EXPECT_EQ(light_cracks, QColor("#40ff40"));

    const int cracks_x = slider(*window).ms_to_pixel(int(records(*window)[3].start * 1000) + 100);
    press(Qt::Key_3); // undo
    ASSERT_EQ(slider(*window).timeline().segments().size(), 3u);
    EXPECT_EQ(slider(*window).timeline().segments().back().step, "Hydro");
    const QImage after = slider(*window).grab().toImage();
    EXPECT_NE(QColor(after.pixel(cracks_x, slider(*window).timeline_band().center().y())),
              QColor("#40ff40"));
}

TEST_F(WindowTimelineTest, PageUpAndPageDownLandOnTheStepBoundaries)
{
    auto window = timed_window();
    ASSERT_NE(qobject_cast<ReorderableStepsTree *>(QApplication::focusWidget()), nullptr);
    const auto &r = records(*window);
    ASSERT_EQ(r.size(), 4u);
    const std::vector<double> boundaries = {r[0].start, r[0].end, r[1].end, r[2].end, r[3].end};
    EXPECT_EQ(boundaries.front(), 0.0);
    EXPECT_EQ(position(*window), boundaries.back());

    const auto expect_at = [&](double b) {
        SCOPED_TRACE(ui(window).status->text().toStdString());
        EXPECT_DOUBLE_EQ(position(*window), b);
        EXPECT_EQ(slider(*window).value(), int(b * 1000.0));
    };
    for (int i = 3; i >= 0; --i) {
        press(Qt::Key_PageUp);
        expect_at(boundaries[std::size_t(i)]);
    }
    EXPECT_EQ(ui(window).status->text(), "Jumped to Main wound at 0.00s");
    press(Qt::Key_PageUp); // nothing before the first step
    expect_at(boundaries.front());

    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        press(Qt::Key_PageDown);
        expect_at(boundaries[i]);
    }
    EXPECT_EQ(ui(window).status->text(), "Jumped to end of Cracks at 0.80s");
    press(Qt::Key_PageDown); // nothing after the last
    expect_at(boundaries.back());

    // From inside a step: back to its start, on to its end.
    press(Qt::Key_PageUp);
    press(Qt::Key_PageUp);
    press(Qt::Key_6);
    press(Qt::Key_6);
    ASSERT_GT(position(*window), boundaries[2]);
    press(Qt::Key_PageUp);
    expect_at(boundaries[2]);
    EXPECT_EQ(ui(window).status->text(), "Jumped to Hydro at 0.40s");
    press(Qt::Key_6);
    press(Qt::Key_PageDown);
    expect_at(boundaries[3]);
    EXPECT_EQ(ui(window).digital_label->text(), "0:00.60");

    // In a text field the keys stay there.
    ui(window).tabs->setCurrentIndex(1);
    ui(window).name_input->setFocus();
    press(Qt::Key_PageUp);
    expect_at(boundaries[3]);
}

TEST_F(WindowTimelineTest, ClickOnASegmentSeeksToItsStart)
{
    auto window = timed_window();
    TrimSlider &s = slider(*window);
    const TimelineSegment rhexis = s.timeline().segments().at(1);
    const int x = s.ms_to_pixel(int((rhexis.start + rhexis.end) / 2 * 1000.0));
    QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(x, s.timeline_band().center().y()));
    EXPECT_DOUBLE_EQ(position(*window), rhexis.start);
    EXPECT_EQ(s.value(), int(rhexis.start * 1000.0));
    EXPECT_EQ(ui(window).digital_label->text(), "0:00.20");
    // The same click just above the band seeks to the clicked point instead.
    QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(x, s.height() / 2));
    EXPECT_GT(position(*window), rhexis.start + 0.05);
}

TEST_F(WindowTimelineTest, ANewCaseStartsWithAnEmptyBar)
{
    auto window = timed_window();
    ASSERT_FALSE(slider(*window).timeline().empty());

    // Another video is another case (after the question about the unsaved splits).
    prompts->push(int(Box::Yes));
    const QString next = video("next.mp4", 2.0);
    prompts->push(QStringList {next});
    run_action(window, window_action::LOAD_VIDEO_PARTS);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return probe(window).timing().video_path() == next && ui(window).load_btn->isEnabled();
        },
        60000));
    EXPECT_TRUE(prompts->was_asked("Unsaved Timing Data"));
    EXPECT_TRUE(records(*window).empty());
    EXPECT_TRUE(slider(*window).timeline().empty());
    EXPECT_EQ(slider(*window).accessibleDescription(), "No step marked yet.");

    // So is a new step list.
    press(Qt::Key_6);
    press(Qt::Key_1);
    ASSERT_EQ(slider(*window).timeline().segments().size(), 1u);
    probe(window)._restart_timing();
    EXPECT_TRUE(slider(*window).timeline().empty());
}

TEST_F(WindowTimelineTest, ReloadedCaseShowsItsSegmentsAtOnce)
{
    std::vector<TimelineSegment> shown;
    QString case_file;
    {
        auto window = timed_window("reload.mp4");
        const QString clip = videos_.filePath("reload.mp4");
        shown = slider(*window).timeline().segments();
        const auto document
            = case_file_document(probe(window).workspace().snapshot(),
                                 probe(window).definition().master_file, clip, saved_at_now());
        case_file = probe(window).case_storage()._save_json_file(
            document, QFileInfo(clip).absolutePath() + "/case.casedata");
    }
    ASSERT_EQ(shown.size(), 4u);

    auto window = make_window();
    prompts->push(case_file);
    run_action(window, window_action::LOAD_SAVED_CASE);
    ASSERT_TRUE(prompts->was_asked("Case Loaded")) << prompts->titles().join(", ").toStdString();
    EXPECT_EQ(slider(*window).timeline().segments(), shown);
    EXPECT_EQ(segment_colour(*window, 0), QColor("#ffd700"));
    EXPECT_EQ(segment_colour(*window, 1), QColor("#ff4040"));
    EXPECT_TRUE(slider(*window).accessibleDescription().contains("Cracks 0:00 to 0:00, faster"));
}

TEST_F(WindowTimelineTest, ShortcutsListAndKeyHintNameTheBoundaryKeys)
{
    auto window = make_window(false);
    run_action(window, window_action::KEYBOARD_SHORTCUTS);
    ASSERT_FALSE(prompts->asked().empty());
    const QString text = prompts->asked().back().text;
    EXPECT_TRUE(text.contains("<b>Page Up</b></td><td>Jump to previous step boundary</td>"));
    EXPECT_TRUE(text.contains("<b>Page Down</b></td><td>Jump to next step boundary</td>"));
    EXPECT_LT(text.indexOf("Cycle playback speed"), text.indexOf("Page Up"));
    EXPECT_LT(text.indexOf("Page Down"), text.indexOf("Count a handoff"));
    EXPECT_TRUE(ui(window).key_hint_label->text().endsWith("9-speed | PgUp\u2190\u2192PgDn step"));
    ActionRegistry &registry = actions(window);
    EXPECT_EQ(registry.window_key_action(Qt::Key_PageUp),
              registry.action(timing_action::PREVIOUS_STEP_BOUNDARY));
    EXPECT_EQ(registry.window_key_action(Qt::Key_PageDown),
              registry.action(timing_action::NEXT_STEP_BOUNDARY));
}

TEST(BoundaryKeys, TextFieldsKeepThemOtherControlsPassThemOn)
{
    QLineEdit line;
    QDateEdit date; // steps its value with them
    QComboBox fixed;
    QPushButton button(QStringLiteral("mark"));
    for (const int key : {int(Qt::Key_PageUp), int(Qt::Key_PageDown)}) {
        EXPECT_FALSE(window_takes_key(key, Qt::NoModifier, focus_use(&line)));
        EXPECT_FALSE(window_takes_key(key, Qt::NoModifier, focus_use(&date)));
        EXPECT_TRUE(window_takes_key(key, Qt::NoModifier, focus_use(&fixed)));
        EXPECT_TRUE(window_takes_key(key, Qt::NoModifier, focus_use(&button)));
        EXPECT_TRUE(window_takes_key(key, Qt::KeypadModifier, focus_use(nullptr)));
        EXPECT_FALSE(window_takes_key(key, Qt::ControlModifier, focus_use(nullptr)));
    }
}
