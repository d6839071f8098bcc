#pragma once

#include "core/timing/phase_timeline.h"

#include <QRect>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>

class QPainter;

namespace tvm {

// The seek slider under the video: a playhead (whole milliseconds of the file) and two trim
// handles "S" and "E" (seconds) on one custom-painted track, with the marked steps of the case
// as coloured segments in a band under it. It only reports what the user does; the timing
// controller decides what happens. Owned by the main window's layout.
class TrimSlider final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MARGIN = 10;
    static constexpr double MIN_TRIM_GAP = 0.1; // seconds kept between the handles

    explicit TrimSlider(QWidget *parent = nullptr);

    // Colours follow night mode; without a source night colours are used.
    void set_dark_mode_source(std::function<bool()> is_dark_mode);

    void set_enabled(bool enabled);
    bool is_enabled() const { return enabled_; }
    void set_range(int minimum, int maximum);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    void set_value(int ms);
    int value() const { return value_; }
    void set_trim_start(double seconds);
    void set_trim_end(double seconds);
    double trim_start() const { return trim_start_; }
    double trim_end() const { return trim_end_; }

    // The marked steps to draw under the track (given by the timing controller whenever the
    // records or their judgement change). A press on a segment puts the playhead at the
    // segment's start and goes on as a press on the track there; hovering one shows its
    // step's name.
    void set_timeline(PhaseTimeline timeline);
    const PhaseTimeline &timeline() const { return timeline_; }

    int ms_to_pixel(int ms) const;
    int pixel_to_ms(int pixel) const;
    QRect handle_rect(double seconds) const;
    // The band under the track where the segments are drawn.
    QRect timeline_band() const;
    // The segment under a point of the widget, while the slider is enabled.
    std::optional<std::size_t> segment_at(const QPoint &pos) const;

signals:
    void slider_pressed();
    void slider_moved(int ms);
    void slider_released();
    void trim_start_changed(double seconds);
    void trim_end_changed(double seconds);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool dark() const { return !is_dark_mode_ || is_dark_mode_(); }
    int track_length() const { return width() - 2 * MARGIN; }
    TrackScale scale() const { return {minimum_, maximum_, MARGIN, track_length()}; }
    void paint_timeline(QPainter &painter, bool night) const;
    void update_description();

    int minimum_ = 0;
    int maximum_ = 0;
    int value_ = 0;
    double trim_start_ = 0.0;
    double trim_end_ = 0.0;
    bool enabled_ = false;
    bool dragging_playhead_ = false;
    bool dragging_start_ = false;
    bool dragging_end_ = false;
    int drag_offset_ = 0;
    int handle_width_ = 10;
    int handle_height_ = 40;
    std::function<bool()> is_dark_mode_;
    PhaseTimeline timeline_;
};

} // namespace tvm
