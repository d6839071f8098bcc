#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGraphicsItem>
#include <QImage>
#include <QObject>
#include <QPen>
#include <QPointer>

#include <functional>
#include <vector>

class QAbstractSeries;
class QChart;

namespace tvm::analysis {

// A place on a chart: x and y each in data units of the chart's axes or as a fraction of the
// plotting area (0 = left/bottom, 1 = right/top), shifted by a pixel offset (y down).
struct ChartPoint
{
    enum class Unit { Data, Fraction };
    double x = 0.0;
    double y = 0.0;
    Unit x_unit = Unit::Data;
    Unit y_unit = Unit::Data;
    QPointF offset;

    static ChartPoint data(double x, double y, QPointF offset = {})
    {
        return {x, y, Unit::Data, Unit::Data, offset};
    }
    static ChartPoint fraction(double x, double y, QPointF offset = {})
    {
        return {x, y, Unit::Fraction, Unit::Fraction, offset};
    }
    // x in data units, y as a fraction of the plotting area.
    static ChartPoint data_x(double x, double y_fraction, QPointF offset = {})
    {
        return {x, y_fraction, Unit::Data, Unit::Fraction, offset};
    }
};

// Lines of text in one font and colour, aligned left, centred or right, optionally on a
// rounded box. Drawn by the overlay; public for the tests that read what a chart shows.
class TextBlock final : public QGraphicsItem
{
public:
    TextBlock(QString text, QFont font, QColor color, Qt::Alignment line_alignment,
              QGraphicsItem *parent = nullptr);

    void set_box(QBrush brush, QPen pen, double padding, double radius);
    void set_text(const QString &text);
    void set_color(const QColor &color);
    const QString &text() const { return text_; }
    const QColor &color() const { return color_; }
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QString text_;
    QFont font_;
    QColor color_;
    Qt::Alignment line_alignment_;
    QStringList lines_;
    QRectF text_rect_;
    QBrush box_brush_ = Qt::NoBrush;
    QPen box_pen_ = Qt::NoPen;
    double padding_ = 0.0;
    double radius_ = 0.0;
};

// Text, lines, arrows, rectangles and box plots that the chart has no series for, drawn as
// children of the chart at chart coordinates and placed again whenever the plotting area
// changes (resizing, export). Owned by its chart.
class ChartOverlay final : public QObject
{
    Q_OBJECT

public:
    // `anchor`: a series attached to the chart's x and y axes, used for mapping values.
    ChartOverlay(QChart *chart, QAbstractSeries *anchor);

    // The chart position of a place.
    QPointF position(const ChartPoint &point) const;
    QChart *chart() const { return chart_; }

    // Text whose `alignment` point (e.g. AlignHCenter | AlignBottom: the middle of its lower
    // edge) sits at `at`. A `rotation` in degrees (counter-clockwise) turns the text first;
    // the alignment then applies to the turned text's bounding rectangle.
    TextBlock *add_text(const QString &text, const ChartPoint &at, const QFont &font,
                        const QColor &color, Qt::Alignment alignment, double rotation = 0.0);
    QGraphicsLineItem *add_line(const ChartPoint &from, const ChartPoint &to, const QPen &pen);
    // A line from `from` to `to` with an open arrow head at `to`.
    QGraphicsPathItem *add_arrow(const ChartPoint &from, const ChartPoint &to, const QPen &pen,
                                 double head_px = 7.0);
    // A rectangle between two corners in data units.
    QGraphicsRectItem *add_rect(double x0, double y0, double x1, double y1, const QBrush &brush,
                                const QPen &pen);

    // Many points drawn as one image each, by one graphics item for all of them (a series
    // makes a graphics item or a hit-testing outline per point, which costs seconds at
    // 10,000 points). Points that fall on the pixel of the point before them are not drawn
    // again. Later clouds lie above earlier ones.
    void add_points(const QList<QPointF> &points, const QImage &marker, double opacity = 1.0);

    // Labels that must not overlap one another. With Drop, a label that would overlap one
    // shown before it (in the order given) is left out: what could not be read anyway goes,
    // the rest stays exact. Turned labels are kept apart by `min_dx` alone (pixels between
    // neighbours along x). With Stagger, such a label moves down by its own height until it
    // is clear (at most five times).
    enum class Collision { Drop, Stagger };
    struct Label
    {
        QString text;
        ChartPoint at;
        QColor color = {}; // the group's colour when invalid
    };
    void add_thinned_labels(std::vector<Label> labels, const QFont &font, const QColor &color,
                            Qt::Alignment alignment, double rotation = 0.0, double min_dx = 0.0,
                            Collision collision = Collision::Drop);

    // Runs `place` now and after every change of the plotting area.
    void add_placement(std::function<void()> place);

    // Places everything again (also called on QChart::plotAreaChanged).
    void relayout();

    // Every text block currently drawn (tests).
    std::vector<const TextBlock *> texts() const;

private:
    struct ThinnedGroup
    {
        std::vector<Label> labels;
        QFont font;
        QColor color;
        Qt::Alignment alignment;
        double rotation = 0.0;
        double min_dx = 0.0;
        Collision collision = Collision::Drop;
        std::vector<TextBlock *> pool;
    };
    void place_text(TextBlock *item, const ChartPoint &at, Qt::Alignment alignment,
                    double rotation) const;
    QRectF aligned_rect(const QRectF &rect, const QPointF &at, Qt::Alignment alignment) const;
    void layout_group(ThinnedGroup &group);

    QChart *chart_;
    QPointer<QAbstractSeries> anchor_;
    std::vector<std::function<void()>> placements_;
    std::vector<ThinnedGroup> groups_;
};

} // namespace tvm::analysis
