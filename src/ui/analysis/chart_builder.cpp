/*
 * Turns analysis results into Qt charts: it chooses rounded axis steps, sets up a dark x/y
 * plotting area and puts boxes, markers, tick labels and a legend on it. make_xy_chart comes
 * first, since the drawing functions work through the XYChart it returns, sending real Qt series
 * to the chart and free-standing shapes and texts to the overlay. Both share the invisible anchor
 * series, which ties data values to pixels. The chart owns what XYChart points to, so such a
 * bundle is valid until the same canvas is reset. The legend is decided from the series present at
 * that moment, so it belongs after them.
 */
#include "chart_builder.h"

#include "analysis_compute.h"
#include "analysis_style.h"
#include "chart_canvas.h"

#include <QAbstractSeries>
#include <QChart>
#include <QFontMetricsF>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <cmath>
#include <limits>

namespace tvm::analysis {

namespace {

double nice_step(double raw)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative values,
    // none of which has a usable logarithm.
    if (!(raw > 0.0) || !std::isfinite(raw))
        return 1.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= factor * magnitude)
            return factor * magnitude;
    // Reached only if rounding in log10 or pow leaves `raw` a hair above the largest candidate.
    return 10.0 * magnitude;
}

// Tries more and more decimals until the tick is a whole number at that scale, so that
// neighbouring labels don't round to the same text. For 0.25 the scaled values are 0.25, 2.5 and
// 25, which gives 2 decimals.
int decimals_for(double tick)
{
    for (int d = 0; d < 6; ++d) {
        const double scaled = tick * std::pow(10.0, d);
        // The tolerance absorbs binary rounding: a step such as 0.1 has no exact double, so a test
        // for equality could ask for needless decimals.
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled))
            return d;
    }
    return 6;
}

} // namespace

// Only the tick is rounded; the ends stay where the margin puts them. For 0 to 10 with the
// defaults, the range becomes -0.5 to 10.5, and 11 / 6 = 1.83 is rounded up to a tick of 2.
AxisRange nice_range(double lo, double hi, double margin, int ticks)
{
    // Infinite or NaN limits give the default range of 0 to 1 with a tick of 0.2, so the axes
    // still get something they can draw.
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return {};
    if (hi < lo)
        std::swap(lo, hi);
    double span = hi - lo;
    // A single value has no span to take a margin from, so it gets 5% of its size on each side,
    // but at least 0.5: 100 becomes 95 to 105, and 0 becomes -0.5 to 0.5. The margin argument
    // plays no part here.
    if (span <= 0.0) {
        const double half = std::max(0.5, std::abs(lo) * 0.05);
        lo -= half;
        hi += half;
        span = hi - lo;
    } else {
        lo -= span * margin;
        hi += span * margin;
        span = hi - lo;
    }
    return {lo, hi, nice_step(span / std::max(1, ticks))};
}

// The chart's axes must have been added before this is called, because attachAxis connects a
// series only to an axis of the same chart.
void XYChart::add(QAbstractSeries *series, bool in_legend) const
{
    // Has to come first: the series can take axes, and the legend has markers for it, only once it
    // belongs to the chart.
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    if (!in_legend)
        for (QLegendMarker *marker : chart->legend()->markers(series))
            marker->setVisible(false);
}

// Anchoring dynamic ticks at zero puts them at multiples of the interval, whatever the ends of the
// range are: -0.5 to 10.5 with a tick of 2 is labelled 0, 2, 4 and so on up to 10.
static void apply_range(QValueAxis *axis, const AxisRange &range)
{
    axis->setRange(range.min, range.max);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0.0);
    axis->setTickInterval(range.tick);
    axis->setLabelFormat(QStringLiteral("%.") + QString::number(decimals_for(range.tick))
                         + QStringLiteral("f"));
}

// Resetting the canvas deletes its previous chart together with the axes, anchor and overlay
// parented to it, so pointers from an earlier call for the same canvas must not be used
// afterwards.
XYChart make_xy_chart(ChartCanvas &canvas, const AxisRange &x, const AxisRange &y)
{
    XYChart xy;
    xy.chart = canvas.reset_chart();
    xy.x = new QValueAxis(xy.chart);
    xy.y = new QValueAxis(xy.chart);
    apply_range(xy.x, x);
    apply_range(xy.y, y);
    xy.chart->addAxis(xy.x, Qt::AlignBottom);
    xy.chart->addAxis(xy.y, Qt::AlignLeft);
    setup_dark_axes(xy.chart, xy.x, xy.y);
    // Chart mapping goes through a series and the axes attached to it, so this one is kept even
    // when nothing else is plotted. It has no pen and spans two opposite corners of the ranges.
    xy.anchor = new QLineSeries(xy.chart);
    xy.anchor->setPen(Qt::NoPen);
    xy.anchor->append(x.min, y.min);
    xy.anchor->append(x.max, y.max);
    xy.add(xy.anchor, false);
    xy.overlay = new ChartOverlay(xy.chart, xy.anchor);
    return xy;
}

// Builds an ordinary chart over placeholder ranges, so callers get a complete XYChart back. The
// message is placed by fractions of the plotting area and stays centred when the chart is resized.
XYChart show_no_data(ChartCanvas &canvas, const QString &message, double points)
{
    XYChart xy = make_xy_chart(canvas, {0.0, 1.0, 0.2}, {0.0, 1.0, 0.2});
    xy.x->setLabelsVisible(false);
    xy.y->setLabelsVisible(false);
    xy.y->setGridLineVisible(false);
    xy.overlay->add_text(message, ChartPoint::fraction(0.5, 0.5), chart_font(points),
                         color(TEXT_MUTED), Qt::AlignCenter);
    return xy;
}

// Call it after the named series have been added: visibility is worked out once, here, and a
// series added later does not bring the legend back.
void place_legend_beside(const XYChart &xy, double points)
{
    QLegend *legend = xy.chart->legend();
    style_legend(legend, points);
    // Attached to the right of the plotting area: the chart makes room for it, so it never
    // hides a point, and it is as tall as its visible entries.
    legend->setAlignment(Qt::AlignRight);
    // Series without a legend entry (the anchor, a band) have no name.
    bool any = false;
    for (const QAbstractSeries *series : xy.chart->series())
        any = any || !series->name().isEmpty();
    legend->setVisible(any);
}

// The labels are overlay texts, for which the chart's layout reserves no room. They are therefore
// measured first and the bottom margin is set to fit them, with the title placed below the
// measured height.
void set_x_tick_labels(const XYChart &xy, const std::vector<std::pair<double, QString>> &labels,
                       double points, const QString &title, bool turned)
{
    const QFont font = chart_font(points);
    const QFontMetricsF metrics(font);
    double longest = 0.0;
    int most_lines = 1;
    for (const auto &label : labels) {
        const QStringList lines = label.second.split(QLatin1Char('\n'));
        most_lines = std::max(most_lines, int(lines.size()));
        for (const QString &line : lines)
            longest = std::max(longest, metrics.horizontalAdvance(line));
    }
    // Text of width w and height h turned by 45 degrees is (w + h) * sqrt(0.5) high: 60 by 14
    // pixels needs about 52.3.
    const double label_height
        = turned ? (longest + metrics.height()) * std::sqrt(0.5) : metrics.height() * most_lines;
    const QFont title_font = chart_font(10);
    const double title_height = title.isEmpty() ? 0.0 : QFontMetricsF(title_font).height();

    xy.x->setLabelsVisible(false);
    xy.x->setTitleText(QString());
    QMargins margins = xy.chart->margins();
    // The extra 14 pixels cover the gaps: the title starts 10 pixels below the label height, which
    // leaves 4 beneath it. With 52.3 for the labels and 15 for the title, the margin is 82.
    margins.setBottom(int(std::ceil(label_height + title_height + 14)));
    xy.chart->setMargins(margins);

    std::vector<ChartOverlay::Label> items;
    items.reserve(labels.size());
    // Each label follows its data value in x but hangs from the bottom edge of the plotting area
    // in y, 6 pixels below it, so the y range has no effect on it.
    for (const auto &label : labels)
        items.push_back({label.second,
                         ChartPoint {label.first, 0.0, ChartPoint::Unit::Data,
                                     ChartPoint::Unit::Fraction, QPointF(0, 6)}});
    if (turned) {
        // Turned lines of text need this much room side by side to stay apart.
        const double min_dx = metrics.height() * std::sqrt(2.0) * 0.9;
        xy.overlay->add_thinned_labels(std::move(items), font, color(TEXT_SECONDARY),
                                       Qt::AlignRight | Qt::AlignTop, 45.0, min_dx);
    } else {
        xy.overlay->add_thinned_labels(std::move(items), font, color(TEXT_SECONDARY),
                                       Qt::AlignHCenter | Qt::AlignTop);
    }
    if (!title.isEmpty())
        xy.overlay->add_text(title,
                             ChartPoint {0.5, 0.0, ChartPoint::Unit::Fraction,
                                         ChartPoint::Unit::Fraction, QPointF(0, 10 + label_height)},
                             title_font, color(TEXT_SECONDARY), Qt::AlignHCenter | Qt::AlignTop);
}

// Box i is centred at x = i + 1, so the x range must be chosen to match. `fills` needs at least
// one colour whenever there are boxes, since the index is taken modulo its size.
void draw_box_plot(const XYChart &xy, const std::vector<BoxSummary> &boxes,
                   const QStringList &labels, const QStringList &fills)
{
    const QPen edge(color(TEXT_SECONDARY), 1.0);
    const double half = 0.25;
    QList<QPointF> fliers;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const BoxSummary &b = boxes[i];
        const double x = double(i) + 1.0;
        QColor fill(fills[qsizetype(i) % fills.size()]);
        fill.setAlphaF(0.7f);
        // The whiskers stop at the quartiles instead of running through, as a line behind the box
        // would show through its translucent fill.
        xy.overlay->add_line(ChartPoint::data(x, b.q1), ChartPoint::data(x, b.whisker_low), edge);
        xy.overlay->add_line(ChartPoint::data(x, b.q3), ChartPoint::data(x, b.whisker_high), edge);
        // The caps are half as wide as the box: 0.125 to each side of the centre against 0.25.
        for (double end : {b.whisker_low, b.whisker_high})
            xy.overlay->add_line(ChartPoint::data(x - half / 2, end),
                                 ChartPoint::data(x + half / 2, end), edge);
        auto *box = xy.overlay->add_rect(x - half, b.q1, x + half, b.q3, fill, edge);
        // QStringList::value gives an empty string past the end, so a short label list is allowed.
        box->setToolTip(box_tooltip(labels.value(qsizetype(i)), b));
        auto *median
            = xy.overlay->add_line(ChartPoint::data(x - half, b.median),
                                   ChartPoint::data(x + half, b.median), QPen(color(GOLD), 2.0));
        // Moves the median from the overlay's line layer down to just above its own box, so that
        // the fill cannot cover it.
        median->setZValue(box->zValue() + 0.01);
        for (double f : b.fliers)
            fliers.append(QPointF(x, f));
    }
    if (!fliers.isEmpty()) {
        const double d = points_to_px(5);
        marker_series(xy, QString(), fliers,
                      marker_image(MarkerShape::Diamond, d, color(RED), color(RED), 1), color(RED));
    }
}

// Quartiles are not looked at: the range relies on the whiskers reaching at least as far as the
// box. The infinite start values let the first whisker replace them.
AxisRange box_plot_range(const std::vector<BoxSummary> &boxes)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const BoxSummary &b : boxes) {
        lo = std::min(lo, b.whisker_low);
        hi = std::max(hi, b.whisker_high);
        for (double f : b.fliers) {
            lo = std::min(lo, f);
            hi = std::max(hi, f);
        }
    }
    if (boxes.empty())
        return {};
    return nice_range(lo, hi);
}

QImage marker_image(MarkerShape shape, double diameter_px, const QColor &fill, const QColor &edge,
                    double edge_px)
{
    // Leaves room for half the outline on each side and a pixel for smoothing. Diameter 5 with a 1
    // pixel edge gives a side of 8: the circle reaches 3 pixels from the centre at 4. The shape
    // must stay centred, because the overlay places the image by its middle.
    const int side = int(std::ceil(diameter_px + edge_px + 2));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    painter.setPen(edge_px > 0 ? QPen(edge, edge_px) : QPen(Qt::NoPen));
    const QPointF c(side / 2.0, side / 2.0);
    const double r = diameter_px / 2.0;
    switch (shape) {
    case MarkerShape::Circle:
        painter.drawEllipse(c, r, r);
        break;
    case MarkerShape::Diamond: {
        const QPointF pts[]
            = {{c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}};
        painter.drawPolygon(pts, 4);
        break;
    }
    case MarkerShape::TriangleUp: {
        const QPointF pts[]
            = {{c.x(), c.y() - r}, {c.x() + r, c.y() + r * 0.8}, {c.x() - r, c.y() + r * 0.8}};
        painter.drawPolygon(pts, 3);
        break;
    }
    }
    return image;
}

// Inverts the plot instead of searching it: the pointer's x is rounded to the nearest case index,
// so 3.4 tests case 3 alone, and the text is given if that point is near enough on screen.
QString case_hover_text(const XYChart &xy, const std::vector<CasePoint> &cases, const QPointF &pos)
{
    if (!xy.chart || cases.empty() || !xy.chart->plotArea().contains(pos))
        return {};
    const long long i = std::llround(xy.chart->mapToValue(pos, xy.anchor).x());
    if (i < 0 || i >= static_cast<long long>(cases.size()))
        return {};
    const CasePoint &c = cases[std::size_t(i)];
    // The distance is taken in pixels and in both directions, so the reach of 8 pixels is the same
    // at every axis scale.
    if (QLineF(xy.chart->mapToPosition(QPointF(double(i), c.time), xy.anchor), pos).length() > 8.0)
        return {};
    return case_tooltip(c);
}

// The overlay draws the markers, and the legend knows only Qt series, so a named call also adds an
// empty series to carry the entry. Its name is also what place_legend_beside looks for.
void marker_series(const XYChart &xy, const QString &name, const QList<QPointF> &points,
                   const QImage &marker, const QColor &legend_color, double opacity, bool hollow)
{
    xy.overlay->add_points(points, marker, opacity);
    if (name.isEmpty())
        return;
    // A series without points, only for its legend entry.
    auto *entry_series = new QLineSeries(xy.chart);
    entry_series->setName(name);
    xy.add(entry_series);
    for (QLegendMarker *entry : xy.chart->legend()->markers(entry_series)) {
        entry->setShape(QLegend::MarkerShapeCircle);
        entry->setBrush(hollow ? QBrush(Qt::transparent) : QBrush(legend_color));
        entry->setPen(QPen(legend_color, hollow ? 2.0 : 1.0));
    }
}

QList<QPointF> line_points(const std::vector<double> &values, double figure_width, Envelope keep)
{
    QList<QPointF> out;
    // The original index stays the x value, so dropping points does not shift the rest.
    for (int i : visible_line_points(values, figure_width, keep))
        out.append(QPointF(i, values[std::size_t(i)]));
    return out;
}

QPen palette_pen(const char *name, double width, Qt::PenStyle style, double opacity)
{
    QPen pen(color(name, opacity), width);
    pen.setStyle(style);
    // Qt's default square cap would lengthen dashes and line ends by half the pen width.
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

} // namespace tvm::analysis
