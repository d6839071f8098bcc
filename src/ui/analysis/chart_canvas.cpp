/*
 * Shows one chart at a time in a widget and translates between widget pixels and chart positions,
 * so that hover and press callbacks work in chart coordinates. A drawing starts with reset_chart,
 * which swaps in an empty styled figure, and an export calls settle to bring size and layout up to
 * date first. Both take their size from figure_size, which switches from the preferred size to the
 * widget's own at the first show event.
 */
#include "chart_canvas.h"

#include "analysis_style.h"

#include <QChart>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace tvm::analysis {

ChartCanvas::ChartCanvas(QSizeF preferred_inches, QWidget *parent)
    : QChartView(parent)
    , preferred_px_(preferred_inches * FIGURE_DPI)
{
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(color(DARK_BG));
    setMouseTracking(true);
    // Without tracking, move events arrive only while a button is held and hover texts would not
    // follow the pointer.
    viewport()->setMouseTracking(true);
    reset_chart();
}

QSize ChartCanvas::sizeHint() const
{
    return preferred_px_.toSize();
}

QSize ChartCanvas::minimumSizeHint() const
{
    return {200, 150};
}

// Pointers into the previous chart are invalid after this call, including its axes, series and
// overlay.
QChart *ChartCanvas::reset_chart()
{
    QChart *old = chart();
    auto *fresh = new QChart;
    setup_dark_figure(fresh);
    setChart(fresh);
    // setChart hands ownership of the previous chart back to the caller, so it is deleted here,
    // once the view no longer uses it.
    delete old;
    fresh->resize(figure_size());
    return fresh;
}

QSizeF ChartCanvas::figure_size() const
{
    if (!ever_shown_)
        return preferred_px_;
    return QSizeF(size());
}

// Needed before rendering outside the event loop, where the posted layout work would otherwise
// still be waiting.
void ChartCanvas::settle()
{
    QChart *c = chart();
    const QSizeF size = figure_size();
    if (c->size() != size)
        c->resize(size);
    // Qt Charts lays out axes, series and the legend on posted events.
    for (int i = 0; i < 3; ++i) {
        // Runs in several rounds, since handling one round of layout events can post further ones.
        if (c->layout())
            c->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(c);
    }
}

void ChartCanvas::set_hover_text(std::function<QString(const QPointF &)> hover_text)
{
    hover_text_ = std::move(hover_text);
}

void ChartCanvas::set_press_handler(std::function<void(const QPointF &)> on_press)
{
    on_press_ = std::move(on_press);
}

QPointF ChartCanvas::to_chart(const QPoint &widget_pos) const
{
    return chart()->mapFromScene(mapToScene(widget_pos));
}

QPoint ChartCanvas::to_widget(const QPointF &chart_pos) const
{
    return mapFromScene(chart()->mapToScene(chart_pos));
}

void ChartCanvas::mouseMoveEvent(QMouseEvent *event)
{
    QChartView::mouseMoveEvent(event);
    if (!hover_text_)
        return;
    const QString text = hover_text_(to_chart(event->position().toPoint()));
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, viewport());
}

bool ChartCanvas::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && hover_text_) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QString text = hover_text_(to_chart(help->pos()));
        if (!text.isEmpty()) {
            // Returning true ends the event here; with an empty text it goes on to the base class.
            QToolTip::showText(help->globalPos(), text, viewport());
            return true;
        }
    }
    return QChartView::viewportEvent(event);
}

void ChartCanvas::mousePressEvent(QMouseEvent *event)
{
    // The base class goes first, so the scene has dealt with the press before the handler runs.
    QChartView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && on_press_)
        on_press_(to_chart(event->position().toPoint()));
}

void ChartCanvas::showEvent(QShowEvent *event)
{
    ever_shown_ = true;
    QChartView::showEvent(event);
}

} // namespace tvm::analysis
