#include "test_support.h"
#include "ui/timing/trim_slider.h"

#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace tvm {
namespace {

// A 220 px wide slider over 0..10 s: one pixel is 50 ms; the track runs from x 10 to 210.
class TrimSliderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        slider.resize(220, 60);
        slider.set_range(0, 10000);
        slider.set_trim_start(2.0);
        slider.set_trim_end(8.0);
        slider.set_enabled(true);
        slider.show();
    }
    void press(int x, int y = 30) { QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(x, y)); }
    void move(int x, int y = 30)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), slider.mapToGlobal(QPointF(x, y)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&slider, &e);
    }
    void release(int x, int y = 30)
    {
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(x, y));
    }

    TrimSlider slider;
};

TEST_F(TrimSliderTest, Mappings)
{
    EXPECT_EQ(slider.ms_to_pixel(0), 10);
    EXPECT_EQ(slider.ms_to_pixel(5000), 110);
    EXPECT_EQ(slider.ms_to_pixel(10000), 210);
    EXPECT_EQ(slider.pixel_to_ms(0), 0); // left of the track: minimum
    EXPECT_EQ(slider.pixel_to_ms(500), 10000); // right of it: maximum
    EXPECT_EQ(slider.pixel_to_ms(111), 5050);
    EXPECT_EQ(slider.handle_rect(2.0), QRect(45, 10, 10, 40));

    slider.set_value(20000);
    EXPECT_EQ(slider.value(), 10000);
    slider.set_value(-5);
    EXPECT_EQ(slider.value(), 0);

    TrimSlider empty; // minimum == maximum: everything at x = 10
    empty.resize(220, 60);
    EXPECT_EQ(empty.ms_to_pixel(0), 10);
    EXPECT_EQ(empty.ms_to_pixel(5000), 10);
    EXPECT_EQ(empty.pixel_to_ms(150), 0);
}

TEST_F(TrimSliderTest, ClickWithoutMovingPressesAndReleasesAtThePoint)
{
    QSignalSpy pressed(&slider, &TrimSlider::slider_pressed);
    QSignalSpy moved(&slider, &TrimSlider::slider_moved);
    QSignalSpy released(&slider, &TrimSlider::slider_released);
    QSignalSpy trim(&slider, &TrimSlider::trim_start_changed);
    press(160);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(slider.value(), 7500);
    release(160);
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(trim.count(), 0);
}

TEST_F(TrimSliderTest, PlayheadDragReportsEveryMoveClampedToTheTrack)
{
    QSignalSpy moved(&slider, &TrimSlider::slider_moved);
    press(100);
    move(5);
    move(5);
    move(400);
    ASSERT_EQ(moved.count(), 3); // also when the value did not change
    EXPECT_EQ(moved.at(0).at(0).toInt(), 0);
    EXPECT_EQ(moved.at(1).at(0).toInt(), 0);
    EXPECT_EQ(moved.at(2).at(0).toInt(), 10000);
    release(400);
}

TEST_F(TrimSliderTest, HandlesKeepATenthOfASecondApartAndStayInRange)
{
    QSignalSpy start(&slider, &TrimSlider::trim_start_changed);
    QSignalSpy end(&slider, &TrimSlider::trim_end_changed);
    QSignalSpy pressed(&slider, &TrimSlider::slider_pressed);

    press(52); // 2 px right of the start handle's centre
    move(300); // far past the end handle
    EXPECT_NEAR(slider.trim_start(), 7.9, 1e-9);
    move(-50);
    EXPECT_DOUBLE_EQ(slider.trim_start(), 0.0);
    release(-50);
    EXPECT_EQ(start.count(), 2);
    EXPECT_EQ(pressed.count(), 0);

    press(170); // the end handle (8 s)
    move(400);
    EXPECT_DOUBLE_EQ(slider.trim_end(), 10.0);
    move(0);
    EXPECT_NEAR(slider.trim_end(), 0.1, 1e-9); // start is at 0.0
    release(0);
    EXPECT_EQ(end.count(), 2);
    EXPECT_EQ(pressed.count(), 0);
}

TEST_F(TrimSliderTest, OverlappingHandlesGrabTheStartHandle)
{
    slider.set_trim_start(5.0);
    slider.set_trim_end(5.0);
    QSignalSpy start(&slider, &TrimSlider::trim_start_changed);
    QSignalSpy end(&slider, &TrimSlider::trim_end_changed);
    press(110);
    move(90);
    release(90);
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(end.count(), 0);
    EXPECT_NEAR(slider.trim_start(), 3.95, 1e-9); // offset kept: 89 px
}

TEST_F(TrimSliderTest, DisabledSliderIgnoresPressesAndDrawsOnlyTheBar)
{
    slider.set_enabled(false);
    QSignalSpy pressed(&slider, &TrimSlider::slider_pressed);
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(160, 30), slider.mapToGlobal(QPointF(160, 30)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &e);
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_EQ(slider.value(), 0);

    for (const bool night : {true, false}) {
        slider.set_dark_mode_source([night] { return night; });
        const QImage img = slider.grab().toImage();
        EXPECT_EQ(QColor(img.pixel(110, 30)), QColor(night ? "#222" : "#eee"));
        EXPECT_EQ(QColor(img.pixel(50, 30)), QColor(night ? "#222" : "#eee")); // no handle
    }
}

TEST_F(TrimSliderTest, PaintsRangeHandlesAndPlayheadInBothThemes)
{
    slider.set_value(5000);
    for (const bool night : {true, false}) {
        slider.set_dark_mode_source([night] { return night; });
        const QImage img = slider.grab().toImage();
        EXPECT_EQ(QColor(img.pixel(80, 30)), QColor("#1e90ff")); // trim range
        EXPECT_EQ(QColor(img.pixel(20, 30)), QColor(night ? "#444" : "#bbb")); // plain track
        EXPECT_EQ(QColor(img.pixel(51, 14)), QColor("#00ff00")); // start handle
        EXPECT_EQ(QColor(img.pixel(171, 14)), QColor("#ff0000")); // end handle
        EXPECT_EQ(QColor(img.pixel(110, 8)), QColor(night ? "#ffff00" : "#ffcc00"));
    }
    slider.set_range(0, 0);
    const QImage img = slider.grab().toImage();
    EXPECT_NE(QColor(img.pixel(80, 30)), QColor("#1e90ff")); // no range without a length
}

// Three marked steps on the slider of the fixture: A 2-4 s (x 50-90), B 4-7.5 s (x 90-160),
// C 7.5-8 s (x 160-170); the band under the track runs from y 38 to 45.
class TrimSliderTimelineTest : public TrimSliderTest
{
protected:
    void SetUp() override
    {
        TrimSliderTest::SetUp();
        slider.set_timeline(PhaseTimeline({{"A", 2.0, 4.0, SplitVerdict::NewBest},
                                           {"B", 4.0, 7.5, SplitVerdict::Faster},
                                           {"C", 7.5, 8.0, SplitVerdict::Slower}}));
    }
    static constexpr int BAND_Y = 41;

    QString tooltip_at(int x, int y)
    {
        QToolTip::hideText(); // the tip goes after a short delay
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, tvm::test::PATIENCE_MS));
        QHelpEvent help(QEvent::ToolTip, QPoint(x, y), slider.mapToGlobal(QPoint(x, y)));
        QCoreApplication::sendEvent(&slider, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
};

TEST_F(TrimSliderTimelineTest, SegmentsInTheirJudgementsColoursUnderTheHandlesInBothThemes)
{
    EXPECT_EQ(slider.timeline_band(), QRect(10, 38, 200, 8));
    for (const bool night : {true, false}) {
        slider.set_dark_mode_source([night] { return night; });
        const QImage img = slider.grab().toImage();
        EXPECT_EQ(QColor(img.pixel(70, BAND_Y)), QColor("#ffd700")) << night;
        EXPECT_EQ(QColor(img.pixel(120, BAND_Y)), QColor("#40ff40")) << night;
        EXPECT_EQ(QColor(img.pixel(162, BAND_Y)), QColor("#ff4040")) << night;
        // The handles stay whole over the band; the track above it keeps its trim range.
        EXPECT_EQ(QColor(img.pixel(51, BAND_Y)), QColor("#00ff00")) << night;
        EXPECT_EQ(QColor(img.pixel(171, BAND_Y)), QColor("#ff0000")) << night;
        EXPECT_EQ(QColor(img.pixel(120, 30)), QColor("#1e90ff")) << night;
        // Neighbours are parted by an outline.
        EXPECT_EQ(QColor(img.pixel(90, BAND_Y)), QColor(night ? "#121212" : "#555555")) << night;
    }
    // Nothing of it on a disabled slider.
    slider.set_enabled(false);
    const QImage img = slider.grab().toImage();
    EXPECT_NE(QColor(img.pixel(120, BAND_Y)), QColor("#40ff40"));
}

TEST_F(TrimSliderTimelineTest, ClickOnASegmentSeeksToItsStartAsAClickOnTheTrackDoes)
{
    QSignalSpy pressed(&slider, &TrimSlider::slider_pressed);
    QSignalSpy released(&slider, &TrimSlider::slider_released);
    press(140, BAND_Y); // inside B, which starts at 4 s
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(slider.value(), 4000);
    release(140, BAND_Y);
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(slider.value(), 4000);

    // Dragging on from a segment scrubs as usual.
    QSignalSpy moved(&slider, &TrimSlider::slider_moved);
    press(162, BAND_Y);
    EXPECT_EQ(slider.value(), 7500);
    move(110, BAND_Y);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 5000);
    release(110, BAND_Y);

    // Above the band the track takes the click where it is; beside the segments too.
    press(140, 30);
    EXPECT_EQ(slider.value(), 6500);
    release(140, 30);
    press(190, BAND_Y);
    EXPECT_EQ(slider.value(), 9000);
    release(190, BAND_Y);

    // A handle over a segment is still the handle.
    QSignalSpy trim(&slider, &TrimSlider::trim_start_changed);
    press(52, BAND_Y);
    move(62, BAND_Y);
    release(62, BAND_Y);
    EXPECT_EQ(trim.count(), 1);
    EXPECT_EQ(pressed.count(), 4);
}

TEST_F(TrimSliderTimelineTest, HoveringASegmentNamesItsStep)
{
    EXPECT_EQ(tooltip_at(70, BAND_Y), "A");
    EXPECT_EQ(tooltip_at(120, BAND_Y), "B");
    EXPECT_EQ(tooltip_at(162, BAND_Y + 3), "C");
    EXPECT_EQ(tooltip_at(120, 20), ""); // above the band
    EXPECT_EQ(tooltip_at(200, BAND_Y), ""); // no step there
}

TEST_F(TrimSliderTimelineTest, ScreenReadersHearTheStepBoundaries)
{
    // Times count from the trim start (2 s).
    EXPECT_EQ(slider.accessibleDescription(),
              "Step boundaries: A 0:00 to 0:02, new best; B 0:02 to 0:05, faster than average; "
              "C 0:05 to 0:06, slower than average.");
    slider.set_timeline({});
    EXPECT_EQ(slider.accessibleDescription(), "No step marked yet.");
}

} // namespace
} // namespace tvm
