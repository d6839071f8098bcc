#include "ui/timing/trim_slider.h"

#include <QSignalSpy>
#include <QTest>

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
        slider.setRange(0, 10000);
        slider.setTrimStart(2.0);
        slider.setTrimEnd(8.0);
        slider.setEnabled(true);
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

    slider.setValue(20000);
    EXPECT_EQ(slider.value(), 10000);
    slider.setValue(-5);
    EXPECT_EQ(slider.value(), 0);

    TrimSlider empty; // minimum == maximum: everything at x = 10
    empty.resize(220, 60);
    EXPECT_EQ(empty.ms_to_pixel(0), 10);
    EXPECT_EQ(empty.ms_to_pixel(5000), 10);
    EXPECT_EQ(empty.pixel_to_ms(150), 0);
}

TEST_F(TrimSliderTest, ClickWithoutMovingPressesAndReleasesAtThePoint)
{
    QSignalSpy pressed(&slider, &TrimSlider::sliderPressed);
    QSignalSpy moved(&slider, &TrimSlider::sliderMoved);
    QSignalSpy released(&slider, &TrimSlider::sliderReleased);
    QSignalSpy trim(&slider, &TrimSlider::trimStartChanged);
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
    QSignalSpy moved(&slider, &TrimSlider::sliderMoved);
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
    QSignalSpy start(&slider, &TrimSlider::trimStartChanged);
    QSignalSpy end(&slider, &TrimSlider::trimEndChanged);
    QSignalSpy pressed(&slider, &TrimSlider::sliderPressed);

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
    slider.setTrimStart(5.0);
    slider.setTrimEnd(5.0);
    QSignalSpy start(&slider, &TrimSlider::trimStartChanged);
    QSignalSpy end(&slider, &TrimSlider::trimEndChanged);
    press(110);
    move(90);
    release(90);
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(end.count(), 0);
    EXPECT_NEAR(slider.trim_start(), 3.95, 1e-9); // offset kept: 89 px
}

TEST_F(TrimSliderTest, DisabledSliderIgnoresPressesAndDrawsOnlyTheBar)
{
    slider.setEnabled(false);
    QSignalSpy pressed(&slider, &TrimSlider::sliderPressed);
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
    slider.setValue(5000);
    for (const bool night : {true, false}) {
        slider.set_dark_mode_source([night] { return night; });
        const QImage img = slider.grab().toImage();
        EXPECT_EQ(QColor(img.pixel(80, 30)), QColor("#1e90ff")); // trim range
        EXPECT_EQ(QColor(img.pixel(20, 30)), QColor(night ? "#444" : "#bbb")); // plain track
        EXPECT_EQ(QColor(img.pixel(51, 14)), QColor("#00ff00")); // start handle
        EXPECT_EQ(QColor(img.pixel(171, 14)), QColor("#ff0000")); // end handle
        EXPECT_EQ(QColor(img.pixel(110, 8)), QColor(night ? "#ffff00" : "#ffcc00"));
    }
    slider.setRange(0, 0);
    const QImage img = slider.grab().toImage();
    EXPECT_NE(QColor(img.pixel(80, 30)), QColor("#1e90ff")); // no range without a length
}

} // namespace
} // namespace tvm
