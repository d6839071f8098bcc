#pragma once

#include <QChartView>
#include <QSizeF>

#include <functional>

class QChart;

namespace tvm::analysis {

// The drawing widget of one analysis chart (its "canvas"); the chart it shows is the
// "figure". The preferred size is given in inches at 100 pixels per inch; the chart then
// follows the size of the widget. Each redraw replaces the chart by a fresh one, so nothing
// of an earlier drawing survives. Owned by its tab.
class ChartCanvas final : public QChartView
{
public:
    ChartCanvas(QSizeF preferred_inches, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A fresh, empty dark figure in place of the current one (which is deleted).
    QChart *reset_chart();
    QChart *figure() const { return chart(); }

    // The figure's size in pixels now: as laid out on screen, or the preferred size when the
    // widget has never been shown (a tab never selected draws at its preferred size).
    QSizeF figure_size() const;
    QSizeF preferred_size() const { return preferred_px_; }
    // Resizes the figure to figure_size() and settles its layout, so that a render shows
    // exactly what the screen would.
    void settle();

    // Text shown as a tool tip while the pointer is at a chart position (empty: none); it
    // appears as the pointer moves there and stays while the pointer rests.
    void set_hover_text(std::function<QString(const QPointF &chart_pos)> hover_text);
    // Called with the chart position of a left-button press.
    void set_press_handler(std::function<void(const QPointF &chart_pos)> on_press);

    // Chart position of a widget position, and back.
    QPointF to_chart(const QPoint &widget_pos) const;
    QPoint to_widget(const QPointF &chart_pos) const;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The tool-tip event that follows a resting pointer shows the point's text too; passed
    // on, the scene would hide the tip for want of an item with a tool tip there.
    bool viewportEvent(QEvent *event) override;

private:
    QSizeF preferred_px_;
    bool ever_shown_ = false;
    std::function<QString(const QPointF &)> hover_text_;
    std::function<void(const QPointF &)> on_press_;
};

} // namespace tvm::analysis
