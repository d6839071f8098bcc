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

void TrimSlider::setEnabled(bool enabled)
{
    _enabled = enabled;
    QWidget::setEnabled(enabled);
    update();
}

void TrimSlider::setRange(int minimum, int maximum)
{
    _minimum = minimum;
    _maximum = maximum;
    update();
}

void TrimSlider::setValue(int ms)
{
    // Clamp against a reversed range without std::clamp's precondition.
    _value = std::max(_minimum, std::min(ms, _maximum));
    update();
}

void TrimSlider::setTrimStart(double seconds)
{
    _trim_start = seconds;
    update_description(); // its times count from the trim start
    update();
}

void TrimSlider::setTrimEnd(double seconds)
{
    _trim_end = seconds;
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
    setAccessibleDescription(timeline_.description(_trim_start));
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
    return QRect(x - _handle_width / 2, (height() - _handle_height) / 2, _handle_width,
                 _handle_height);
}

QRect TrimSlider::timeline_band() const
{
    // Below the playhead's knob and inside the handles' height, so the handles drawn over it
    // stay whole.
    const int track_top = height() / 2 - 3;
    return QRect(MARGIN, track_top + 11, track_length(), 8);
}

std::optional<std::size_t> TrimSlider::segment_at(const QPoint &pos) const
{
    if (!_enabled || _maximum <= _minimum)
        return std::nullopt;
    // A little taller than drawn: the band is thin.
    const QRect band = timeline_band().adjusted(0, -2, 0, 2);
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
        event->ignore();
        return true;
    }
    const SegmentSpan span = timeline_.spans(scale())[*index];
    const QRect band = timeline_band();
    QToolTip::showText(
        help->globalPos(), timeline_.segments()[*index].step, this,
        QRect(span.left, band.top() - 2, span.right - span.left + 1, band.height() + 4));
    return true;
}

void TrimSlider::paint_timeline(QPainter &p, bool night) const
{
    if (timeline_.empty() || _maximum <= _minimum)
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
        p.drawRect(QRectF(spans[i].left + 0.5, band.top() + 0.5, width - 1, band.height() - 1));
    }
}

void TrimSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool night = dark();
    const int track_top = height() / 2 - 3;
    const QRect track(MARGIN, track_top, track_length(), 6);

    if (!_enabled) {
        p.setPen(QColor(night ? "#555" : "#ccc"));
        p.setBrush(QColor(night ? "#222" : "#eee"));
        p.drawRect(track);
        return;
    }

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(night ? "#444" : "#bbb"));
    p.drawRect(track);

    if (_maximum > _minimum) {
        const int x1 = ms_to_pixel(int(_trim_start * 1000.0));
        const int x2 = ms_to_pixel(int(_trim_end * 1000.0));
        p.setBrush(QColor("#1e90ff"));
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
    draw_handle(_trim_start, QColor("#00ff00"), QStringLiteral("S"));
    draw_handle(_trim_end, QColor("#ff0000"), QStringLiteral("E"));

    const QColor playhead(night ? "#ffff00" : "#ffcc00");
    const int x = ms_to_pixel(_value);
    p.setPen(QPen(playhead, 3));
    p.drawLine(x, 5, x, height() - 5);
    p.setPen(Qt::NoPen);
    p.setBrush(playhead);
    p.drawEllipse(QRect(x - 6, track_top - 3, 12, 12));
}

void TrimSlider::mousePressEvent(QMouseEvent *event)
{
    if (!_enabled)
        return;
    const QPoint pos = event->position().toPoint();
    const QRect start = handle_rect(_trim_start);
    const QRect end = handle_rect(_trim_end);
    if (start.contains(pos)) {
        _dragging_start = true;
        _drag_offset = pos.x() - start.center().x();
        setCursor(Qt::SizeHorCursor);
    } else if (end.contains(pos)) {
        _dragging_end = true;
        _drag_offset = pos.x() - end.center().x();
        setCursor(Qt::SizeHorCursor);
    } else {
        _dragging_playhead = true;
        if (const std::optional<std::size_t> index = segment_at(pos)) {
            const int at = int(timeline_.segments()[*index].start * 1000.0);
            _value = std::max(_minimum, std::min(at, _maximum));
        } else {
            _value = pixel_to_ms(pos.x());
        }
        emit sliderPressed();
        update();
    }
}

void TrimSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!_enabled)
        return;
    const QPoint pos = event->position().toPoint();
    if (_dragging_start) {
        double s = pixel_to_ms(pos.x() - _drag_offset) / 1000.0;
        s = std::min(s, _trim_end - MIN_TRIM_GAP);
        s = std::max(s, _minimum / 1000.0);
        _trim_start = s;
        update();
        emit trimStartChanged(s);
    } else if (_dragging_end) {
        double e = pixel_to_ms(pos.x() - _drag_offset) / 1000.0;
        e = std::min(e, _maximum / 1000.0);
        e = std::max(e, _trim_start + MIN_TRIM_GAP);
        _trim_end = e;
        update();
        emit trimEndChanged(e);
    } else if (_dragging_playhead) {
        _value = pixel_to_ms(pos.x());
        update();
        emit sliderMoved(_value);
    } else {
        const bool over
            = handle_rect(_trim_start).contains(pos) || handle_rect(_trim_end).contains(pos);
        setCursor(over                  ? Qt::SizeHorCursor
                      : segment_at(pos) ? Qt::PointingHandCursor
                                        : Qt::ArrowCursor);
    }
}

void TrimSlider::mouseReleaseEvent(QMouseEvent *)
{
    const bool was_playhead = _dragging_playhead;
    _dragging_playhead = _dragging_start = _dragging_end = false;
    setCursor(Qt::ArrowCursor);
    if (was_playhead)
        emit sliderReleased();
    update();
}

} // namespace tvm
