/*
 * Paints the seek and trim track and turns mouse input into signals. Pixels and milliseconds are
 * converted through a TrackScale built on demand from the range and the current width, so
 * painting, hit tests and dragging agree after a resize. A press chooses one of three drags, moves
 * act on that one, and the release ends it. The setters repaint but emit nothing, so a slot may
 * write a value back without starting a loop.
 */
#include "trim_slider.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace tvm {

TrimSlider::TrimSlider(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(60);
    // Without tracking, Qt sends move events only while a button is held, and the hover cursors in
    // mouseMoveEvent would not appear.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(tr("Seek and trim slider"));
    QWidget::setEnabled(false);
    update_description();
}

void TrimSlider::set_dark_mode_source(std::function<bool()> is_dark_mode)
{
    is_dark_mode_ = std::move(is_dark_mode);
    update();
}

// Keeps enabled_, which the painting and mouse code read, in step with Qt's own state.
// QWidget::setEnabled is not virtual, so calling it directly would leave enabled_ unchanged.
void TrimSlider::set_enabled(bool enabled)
{
    enabled_ = enabled;
    QWidget::setEnabled(enabled);
    update();
}

// Set the range before the value: set_value clamps to the range held at that moment, and the value
// is not clamped again here.
void TrimSlider::set_range(int minimum, int maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
    update();
}

// In a reversed range the minimum wins: with minimum 100, maximum 50 and ms 70, the inner min
// gives 50 and the outer max gives 100.
void TrimSlider::set_value(int ms)
{
    // Clamp against a reversed range without std::clamp's precondition.
    value_ = std::max(minimum_, std::min(ms, maximum_));
    update();
}

void TrimSlider::set_trim_start(double seconds)
{
    trim_start_ = seconds;
    update_description(); // its times count from the trim start
    update();
}

void TrimSlider::set_trim_end(double seconds)
{
    trim_end_ = seconds;
    update();
}

void TrimSlider::set_timeline(PhaseTimeline timeline)
{
    timeline_ = std::move(timeline);
    update_description();
    update();
}

void TrimSlider::update_description()
{
    // Screen readers get the segments' steps, times and judgements, which the bar shows only
    // as colour.
    setAccessibleDescription(timeline_.description(trim_start_));
}

int TrimSlider::ms_to_pixel(int ms) const
{
    return scale().ms_to_pixel(ms);
}

int TrimSlider::pixel_to_ms(int pixel) const
{
    return scale().pixel_to_ms(pixel);
}

QRect TrimSlider::handle_rect(double seconds) const
{
    const int x = ms_to_pixel(int(seconds * 1000.0));
    return QRect(x - handle_width_ / 2, (height() - handle_height_) / 2, handle_width_,
                 handle_height_);
}

QRect TrimSlider::timeline_band() const
{
    // Below the playhead's knob and inside the handles' height, so the handles drawn over it
    // stay whole.
    const int track_top = height() / 2 - 3;
    // At height 60 the track fills rows 27 to 32, the knob 24 to 35, this band 38 to 45 and the
    // handles 10 to 49.
    return QRect(MARGIN, track_top + 11, track_length(), 8);
}

std::optional<std::size_t> TrimSlider::segment_at(const QPoint &pos) const
{
    if (!enabled_ || maximum_ <= minimum_)
        return std::nullopt;
    // A little taller than drawn: the band is thin.
    const QRect band = timeline_band().adjusted(0, -2, 0, 2);
    // Only the height is tested here; the timeline decides the horizontal hit, using the scale
    // that also places the drawn segments.
    if (pos.y() < band.top() || pos.y() > band.bottom())
        return std::nullopt;
    return timeline_.segment_at(pos.x(), scale());
}

bool TrimSlider::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const std::optional<std::size_t> index = segment_at(help->pos());
    if (!index) {
        QToolTip::hideText();
        // Ignoring the event lets the parent widget answer the tooltip request instead.
        event->ignore();
        return true;
    }
    const SegmentSpan span = timeline_.spans(scale())[*index];
    const QRect band = timeline_band();
    // Qt hides the tip once the cursor leaves this rectangle, so moving to a neighbour can bring
    // up its own name. The two extra pixels above and below match the hit area of segment_at.
    QToolTip::showText(
        help->globalPos(), timeline_.segments()[*index].step, this,
        QRect(span.left, band.top() - 2, span.right - span.left + 1, band.height() + 4));
    return true;
}

void TrimSlider::paint_timeline(QPainter &p, bool night) const
{
    if (timeline_.empty() || maximum_ <= minimum_)
        return;
    const QRect band = timeline_band();
    const std::vector<SegmentSpan> spans = timeline_.spans(scale());
    // The outline parts neighbours of one colour and keeps pale colours (gold, grey) clear of
    // the light background.
    p.setPen(QPen(QColor(night ? "#121212" : "#555555"), 1));
    for (std::size_t i = 0; i < spans.size(); ++i) {
        p.setBrush(PhaseTimeline::colour(timeline_.segments()[i].verdict));
        // A step marked twice on one frame still shows as a sliver.
        const int width = std::max(2, spans[i].right - spans[i].left);
        // The half-pixel offset puts the one-pixel outline on whole pixels, and the width less one
        // keeps it inside the span: a span from 20 to 50 covers pixels 20 to 49.
        p.drawRect(QRectF(spans[i].left + 0.5, band.top() + 0.5, width - 1, band.height() - 1));
    }
}

// Later items cover earlier ones: track, trimmed part, segments, handles, then the playhead on
// top. A disabled slider shows the bare track alone.
void TrimSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool night = dark();
    const int track_top = height() / 2 - 3;
    const QRect track(MARGIN, track_top, track_length(), 6);

    if (!enabled_) {
        p.setPen(QColor(night ? "#555" : "#ccc"));
        p.setBrush(QColor(night ? "#222" : "#eee"));
        p.drawRect(track);
        return;
    }

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(night ? "#444" : "#bbb"));
    p.drawRect(track);

    if (maximum_ > minimum_) {
        const int x1 = ms_to_pixel(int(trim_start_ * 1000.0));
        const int x2 = ms_to_pixel(int(trim_end_ * 1000.0));
        p.setBrush(QColor("#1e90ff"));
        // A QRect made from two points includes both corners, so adding 5 gives the track's height
        // of 6.
        p.drawRect(QRect(QPoint(x1, track_top), QPoint(x2, track_top + 5)));
    }
    paint_timeline(p, night);

    QFont font(QStringLiteral("Arial"), 8);
    font.setBold(true);
    p.setFont(font);
    const auto draw_handle = [&](double seconds, const QColor &fill, const QString &label) {
        const QRect r = handle_rect(seconds);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 3, 3);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, label);
    };
    draw_handle(trim_start_, QColor("#00ff00"), QStringLiteral("S"));
    draw_handle(trim_end_, QColor("#ff0000"), QStringLiteral("E"));

    const QColor playhead(night ? "#ffff00" : "#ffcc00");
    const int x = ms_to_pixel(value_);
    p.setPen(QPen(playhead, 3));
    p.drawLine(x, 5, x, height() - 5);
    p.setPen(Qt::NoPen);
    p.setBrush(playhead);
    p.drawEllipse(QRect(x - 6, track_top - 3, 12, 12));
}

// The start handle is tested first and wins where the two overlap. Pressing a handle emits nothing
// until the mouse moves; a press elsewhere moves the playhead at once.
void TrimSlider::mousePressEvent(QMouseEvent *event)
{
    if (!enabled_)
        return;
    const QPoint pos = event->position().toPoint();
    const QRect start = handle_rect(trim_start_);
    const QRect end = handle_rect(trim_end_);
    if (start.contains(pos)) {
        dragging_start_ = true;
        // The distance from the handle's centre to the grab point. Each move subtracts it, so a
        // handle caught near its edge does not centre itself on the cursor.
        drag_offset_ = pos.x() - start.center().x();
        setCursor(Qt::SizeHorCursor);
    } else if (end.contains(pos)) {
        dragging_end_ = true;
        drag_offset_ = pos.x() - end.center().x();
        setCursor(Qt::SizeHorCursor);
    } else {
        dragging_playhead_ = true;
        if (const std::optional<std::size_t> index = segment_at(pos)) {
            const int at = int(timeline_.segments()[*index].start * 1000.0);
            // A segment's start may lie outside the slider's range, so it is clamped as in
            // set_value.
            value_ = std::max(minimum_, std::min(at, maximum_));
        } else {
            value_ = pixel_to_ms(pos.x());
        }
        // The signal carries no position, so value_ is set first for slots that read value().
        emit slider_pressed();
        update();
    }
}

void TrimSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!enabled_)
        return;
    const QPoint pos = event->position().toPoint();
    if (dragging_start_) {
        double s = pixel_to_ms(pos.x() - drag_offset_) / 1000.0;
        // With the end at 5.0 s, a drag to 4.98 s is held at 4.9 s. The minimum is applied after
        // the gap, so the start does not go below the range.
        s = std::min(s, trim_end_ - MIN_TRIM_GAP);
        s = std::max(s, minimum_ / 1000.0);
        trim_start_ = s;
        update();
        emit trim_start_changed(s);
    } else if (dragging_end_) {
        double e = pixel_to_ms(pos.x() - drag_offset_) / 1000.0;
        e = std::min(e, maximum_ / 1000.0);
        // With the start at 5.0 s, a drag to 5.02 s becomes 5.1 s. The gap comes last here and
        // takes precedence over the maximum.
        e = std::max(e, trim_start_ + MIN_TRIM_GAP);
        trim_end_ = e;
        update();
        emit trim_end_changed(e);
    } else if (dragging_playhead_) {
        value_ = pixel_to_ms(pos.x());
        update();
        emit slider_moved(value_);
    } else {
        // The handles are tested before the segments, as in mousePressEvent, so the cursor shows
        // what a press would take hold of.
        const bool over
            = handle_rect(trim_start_).contains(pos) || handle_rect(trim_end_).contains(pos);
        setCursor(over                  ? Qt::SizeHorCursor
                      : segment_at(pos) ? Qt::PointingHandCursor
                                        : Qt::ArrowCursor);
    }
}

void TrimSlider::mouseReleaseEvent(QMouseEvent *)
{
    // Saved before the flags are cleared, because only a playhead drag ends with slider_released;
    // trim drags send no signal on release.
    const bool was_playhead = dragging_playhead_;
    dragging_playhead_ = dragging_start_ = dragging_end_ = false;
    setCursor(Qt::ArrowCursor);
    if (was_playhead)
        emit slider_released();
    update();
}

} // namespace tvm
