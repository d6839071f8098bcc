#include "trim_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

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
    update();
}

void TrimSlider::setTrimEnd(double seconds)
{
    _trim_end = seconds;
    update();
}

int TrimSlider::ms_to_pixel(int ms) const
{
    if (_maximum <= _minimum)
        return MARGIN;
    return int(MARGIN + double(ms - _minimum) / double(_maximum - _minimum) * track_length());
}

int TrimSlider::pixel_to_ms(int pixel) const
{
    const int clamped = std::max(MARGIN, std::min(pixel, width() - MARGIN));
    if (track_length() <= 0)
        return _minimum;
    return int(_minimum
               + double(clamped - MARGIN) / double(track_length()) * (_maximum - _minimum));
}

QRect TrimSlider::handle_rect(double seconds) const
{
    const int x = ms_to_pixel(int(seconds * 1000.0));
    return QRect(x - _handle_width / 2, (height() - _handle_height) / 2, _handle_width,
                 _handle_height);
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
        _value = pixel_to_ms(pos.x());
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
        setCursor(over ? Qt::SizeHorCursor : Qt::ArrowCursor);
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
