#pragma once

#include "analysis_compute.h"
#include "chart_overlay.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QAbstractSeries;
class QChart;
class QLegend;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace tvm::analysis {

class ChartCanvas;

// A range of axis values with tick marks at round numbers inside it.
struct AxisRange
{
    double min = 0.0;
    double max = 1.0;
    double tick = 0.2; // interval between ticks
};
// The data range widened by `margin` of its span on each side (at least a unit span for a
// single value), with about `ticks` round tick intervals.
AxisRange nice_range(double lo, double hi, double margin = 0.05, int ticks = 6);

// One plotting area on a fresh figure of `canvas`: value axes over the given ranges, the dark
// styling, an invisible series that the overlay maps through, and the overlay itself.
struct XYChart
{
    QChart *chart = nullptr;
    QValueAxis *x = nullptr;
    QValueAxis *y = nullptr;
    QLineSeries *anchor = nullptr;
    ChartOverlay *overlay = nullptr;

    // Adds a series on both axes; `in_legend` false hides its legend entry.
    void add(QAbstractSeries *series, bool in_legend = true) const;
};
XYChart make_xy_chart(ChartCanvas &canvas, const AxisRange &x, const AxisRange &y);

// The no-data chart: an empty plotting area with `message` centred in it.
XYChart show_no_data(ChartCanvas &canvas, const QString &message, double points = 14.0);

// The legend beside the plotting area, on its right, in the legend style: it hides no point.
void place_legend_beside(const XYChart &xy, double points);

// Tick labels below the x axis at the given positions and the x axis title under them;
// `turned`: turned 45 degrees with their right end at the tick, otherwise centred under it.
// Labels that would overlap a neighbour are left out. Replaces the axis's own labels and title.
void set_x_tick_labels(const XYChart &xy, const std::vector<std::pair<double, QString>> &labels,
                       double points, const QString &title, bool turned = true);

// Box plots at x = 1, 2, ...: boxes filled with `fills[i % size]` at opacity 0.7 and edged in
// `TEXT_SECONDARY`, whiskers and caps `TEXT_SECONDARY`, a `GOLD` median 2 px wide, and the
// times beyond the whiskers as red diamonds. Each box shows its label, n, median and
// quartiles as a tool tip.
void draw_box_plot(const XYChart &xy, const std::vector<BoxSummary> &boxes,
                   const QStringList &labels, const QStringList &fills);
// The y range that holds every box, whisker and outlier.
AxisRange box_plot_range(const std::vector<BoxSummary> &boxes);

// A round (or other) marker image for many-point series (QXYSeries::setLightMarker).
enum class MarkerShape { Circle, Diamond, TriangleUp };
QImage marker_image(MarkerShape shape, double diameter_px, const QColor &fill, const QColor &edge,
                    double edge_px = 1.0);

// The tool tip of the case point (at x = its index) within a few pixels of `pos`, or "".
QString case_hover_text(const XYChart &xy, const std::vector<CasePoint> &cases, const QPointF &pos);

// Markers at `points` (drawn by the overlay, see ChartOverlay::add_points) with a legend entry
// `name` (none when empty) showing a round marker in `legend_color`.
// `hollow`: the legend marker is an outline only.
void marker_series(const XYChart &xy, const QString &name, const QList<QPointF> &points,
                   const QImage &marker, const QColor &legend_color, double opacity = 1.0,
                   bool hollow = false);

// The points (i, values[i]) of a line, thinned to what a figure of `figure_width` pixels can
// show (visible_line_points).
QList<QPointF> line_points(const std::vector<double> &values, double figure_width,
                           Envelope keep = Envelope::Both);

// A pen of the palette colour, width in pixels, style, opacity.
QPen palette_pen(const char *name, double width, Qt::PenStyle style = Qt::SolidLine,
                 double opacity = 1.0);

} // namespace tvm::analysis
