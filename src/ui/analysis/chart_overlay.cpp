/*
 * Draws texts, lines, arrows, rectangles and markers on top of a Qt chart and keeps them in place
 * as its plotting area changes. An add function creates a child item of the chart and stores a
 * closure that computes its pixels; the closure runs at once and again on each relayout. Thinned
 * labels are stored as groups instead, because a new size can change which of them fit. Both go
 * through position, which turns data values or fractions of the plotting area into chart pixels.
 * The items belong to the chart but the closures keep raw pointers to them, so callers may restyle
 * an item but must not delete it.
 */
#include "chart_overlay.h"

#include <QAbstractSeries>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>

#include <climits>
#include <cmath>
#include <unordered_map>

namespace tvm::analysis {

namespace {

// Above the series (Qt Charts draws them at small z values), below the legend.
constexpr double OVERLAY_Z = 4.5;
// Lines lie below the markers, which lie below texts and arrows, so a point is not crossed by a
// guide line and a label stays readable.
constexpr double SHAPE_Z = 4.2;
constexpr double POINTS_Z = 4.4;
// Filled rectangles (bars, boxes) lie under the series, so that lines stay visible on them.
constexpr double RECT_Z = 3.5;

} // namespace

TextBlock::TextBlock(QString text, QFont font, QColor color, Qt::Alignment line_alignment,
                     QGraphicsItem *parent)
    : QGraphicsItem(parent)
    , text_(std::move(text))
    , font_(std::move(font))
    , color_(std::move(color))
    , line_alignment_(line_alignment)
{
    set_text(text_);
}

// Measures the text once, so that painting and alignment can use the stored rectangle. Empty text
// still splits into one empty line and so has the height of a line but no width.
void TextBlock::set_text(const QString &text)
{
    // The scene must be told before the bounding rectangle changes; otherwise its index and the
    // area to repaint would be out of date.
    prepareGeometryChange();
    text_ = text;
    lines_ = text_.split(QLatin1Char('\n'));
    const QFontMetricsF metrics(font_);
    double width = 0.0;
    for (const QString &line : lines_)
        width = std::max(width, metrics.horizontalAdvance(line));
    text_rect_ = QRectF(0, 0, width, metrics.height() * double(lines_.size()));
    update();
}

void TextBlock::set_box(QBrush brush, QPen pen, double padding, double radius)
{
    prepareGeometryChange();
    box_brush_ = std::move(brush);
    box_pen_ = std::move(pen);
    padding_ = padding;
    radius_ = radius;
}

void TextBlock::set_color(const QColor &color)
{
    // Relayouts set the colour each time, so an unchanged one must not cause a repaint.
    if (color_ == color)
        return;
    color_ = color;
    update();
}

// Includes the padding and outline of the box. Overlay alignment uses this rectangle, so it is the
// box's outer edge, not the text, that meets the anchor point.
QRectF TextBlock::boundingRect() const
{
    const double grow = padding_ + box_pen_.widthF();
    return text_rect_.adjusted(-grow, -grow, grow, grow);
}

void TextBlock::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setRenderHint(QPainter::Antialiasing);
    if (box_brush_.style() != Qt::NoBrush || box_pen_.style() != Qt::NoPen) {
        painter->setBrush(box_brush_);
        painter->setPen(box_pen_);
        painter->drawRoundedRect(text_rect_.adjusted(-padding_, -padding_, padding_, padding_),
                                 radius_, radius_);
    }
    painter->setFont(font_);
    painter->setPen(color_);
    const QFontMetricsF metrics(font_);
    double y = 0.0;
    for (const QString &line : lines_) {
        const double w = metrics.horizontalAdvance(line);
        double x = 0.0;
        if (line_alignment_ & Qt::AlignHCenter)
            x = (text_rect_.width() - w) / 2.0;
        else if (line_alignment_ & Qt::AlignRight)
            x = text_rect_.width() - w;
        // drawText takes the baseline, not the top of the line, hence the added ascent.
        painter->drawText(QPointF(x, y + metrics.ascent()), line);
        y += metrics.height();
    }
}

namespace {

// Marker images at pixel positions, clipped to the plotting area.
class PointCloud final : public QGraphicsItem
{
public:
    PointCloud(QImage marker, QGraphicsItem *parent)
        : QGraphicsItem(parent)
        , marker_(std::move(marker))
    { }

    // Positions are marker centres in chart pixels. The bounds grow by a whole marker beyond the
    // clip, which covers images centred on its edge.
    void set_positions(std::vector<QPointF> positions, const QRectF &clip)
    {
        prepareGeometryChange();
        positions_ = std::move(positions);
        clip_ = clip;
        const double grow = std::max(marker_.width(), marker_.height());
        bounds_ = clip.adjusted(-grow, -grow, grow, grow);
        update();
    }
    QRectF boundingRect() const override { return bounds_; }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        painter->save();
        painter->setClipRect(clip_);
        const QPointF half(marker_.width() / 2.0, marker_.height() / 2.0);
        // A start value no real pixel has, so the first marker is drawn.
        QPoint last(INT_MIN, INT_MIN);
        for (const QPointF &p : positions_) {
            const QPoint pixel = p.toPoint();
            // Compares with the previous marker only: dense runs in order are thinned cheaply,
            // while equal points further apart in the list are drawn again.
            if (pixel == last)
                continue; // exactly under the one just drawn
            last = pixel;
            painter->drawImage(p - half, marker_);
        }
        painter->restore();
    }

private:
    QImage marker_;
    std::vector<QPointF> positions_;
    QRectF clip_;
    QRectF bounds_;
};

} // namespace

ChartOverlay::ChartOverlay(QChart *chart, QAbstractSeries *anchor)
    : QObject(chart)
    , chart_(chart)
    , anchor_(anchor)
{
    // Resizing, new margins and legend changes move the plotting area, and this signal is what
    // brings the items along. The overlay is a child of the chart and goes away with it.
    connect(chart, &QChart::plotAreaChanged, this, [this] { relayout(); });
}

// Each coordinate has its own unit, so a label can follow a data value in x and stick to the edge
// in y. Fractions count upwards from the bottom: with the area's left at 50, width 400, bottom at
// 320 and height 300, (0.5, 0.5) is pixel (250, 170). The offset is in pixels and counts
// downwards.
QPointF ChartOverlay::position(const ChartPoint &point) const
{
    const QRectF area = chart_->plotArea();
    QPointF data_pos;
    if (anchor_
        && (point.x_unit == ChartPoint::Unit::Data || point.y_unit == ChartPoint::Unit::Data))
        data_pos = chart_->mapToPosition(QPointF(point.x, point.y), anchor_);
    const double x = point.x_unit == ChartPoint::Unit::Data ? data_pos.x()
                                                            : area.left() + point.x * area.width();
    const double y = point.y_unit == ChartPoint::Unit::Data
        ? data_pos.y()
        : area.bottom() - point.y * area.height();
    return QPointF(x, y) + point.offset;
}

// Moves the rectangle so that the edge or centre named by the alignment lands on `at`. Without a
// horizontal or vertical flag, the left or top edge is used.
QRectF ChartOverlay::aligned_rect(const QRectF &rect, const QPointF &at,
                                  Qt::Alignment alignment) const
{
    double dx = 0.0;
    double dy = 0.0;
    if (alignment & Qt::AlignHCenter)
        dx = at.x() - rect.center().x();
    else if (alignment & Qt::AlignRight)
        dx = at.x() - rect.right();
    else
        dx = at.x() - rect.left();
    if (alignment & Qt::AlignVCenter)
        dy = at.y() - rect.center().y();
    else if (alignment & Qt::AlignBottom)
        dy = at.y() - rect.bottom();
    else
        dy = at.y() - rect.top();
    return rect.translated(dx, dy);
}

void ChartOverlay::place_text(TextBlock *item, const ChartPoint &at, Qt::Alignment alignment,
                              double rotation) const
{
    // Qt turns clockwise for positive angles; the sign is flipped so that a positive rotation
    // makes text rise to the right.
    item->setRotation(-rotation);
    // Back to the origin first, so that the mapped rectangle holds the rotation alone. Left at its
    // old place, the item would drift with each relayout.
    item->setPos(0, 0);
    const QRectF turned = item->mapRectToParent(item->boundingRect());
    const QRectF target = aligned_rect(turned, position(at), alignment);
    // Turning moves the rectangle's corner away from the item's origin, and the difference makes
    // up for it: a corner at (-3, -40) that belongs at (100, 200) puts the item at (103, 240).
    item->setPos(target.topLeft() - turned.topLeft());
}

TextBlock *ChartOverlay::add_text(const QString &text, const ChartPoint &at, const QFont &font,
                                  const QColor &color, Qt::Alignment alignment, double rotation)
{
    auto *item = new TextBlock(text, font, color, alignment & Qt::AlignHorizontal_Mask, chart_);
    item->setZValue(OVERLAY_Z);
    add_placement(
        [this, item, at, alignment, rotation] { place_text(item, at, alignment, rotation); });
    return item;
}

QGraphicsLineItem *ChartOverlay::add_line(const ChartPoint &from, const ChartPoint &to,
                                          const QPen &pen)
{
    auto *item = new QGraphicsLineItem(chart_);
    item->setPen(pen);
    item->setZValue(SHAPE_Z);
    add_placement([this, item, from, to] { item->setLine(QLineF(position(from), position(to))); });
    return item;
}

QGraphicsPathItem *ChartOverlay::add_arrow(const ChartPoint &from, const ChartPoint &to,
                                           const QPen &pen, double head_px)
{
    auto *item = new QGraphicsPathItem(chart_);
    item->setPen(pen);
    item->setZValue(OVERLAY_Z);
    add_placement([this, item, from, to, head_px] {
        const QPointF a = position(from);
        const QPointF b = position(to);
        QPainterPath path(a);
        path.lineTo(b);
        // Runs from the tip back to the tail, so its angle points backwards and the two wings open
        // 25 degrees to either side of the shaft.
        const QLineF shaft(b, a);
        // With both ends on the same pixel there is no direction to give the head, so it is left
        // out.
        if (shaft.length() > 0.0) {
            for (double turn : {-25.0, 25.0}) {
                // The polar line starts at the origin, which makes its end point an offset to add
                // to the tip.
                QLineF wing = QLineF::fromPolar(head_px, shaft.angle() + turn);
                path.moveTo(b);
                path.lineTo(b + wing.p2());
            }
        }
        item->setPath(path);
    });
    return item;
}

QGraphicsRectItem *ChartOverlay::add_rect(double x0, double y0, double x1, double y1,
                                          const QBrush &brush, const QPen &pen)
{
    auto *item = new QGraphicsRectItem(chart_);
    item->setBrush(brush);
    item->setPen(pen);
    item->setZValue(RECT_Z);
    // Data y grows upwards and pixel y downwards, so the mapped corners come out upside down;
    // normalizing gives a rectangle with a positive size.
    add_placement([this, item, x0, y0, x1, y1] {
        item->setRect(QRectF(position(ChartPoint::data(x0, y0)), position(ChartPoint::data(x1, y1)))
                          .normalized());
    });
    return item;
}

void ChartOverlay::add_points(const QList<QPointF> &points, const QImage &marker, double opacity)
{
    auto *cloud = new PointCloud(marker, chart_);
    cloud->setZValue(POINTS_Z);
    cloud->setOpacity(opacity);
    add_placement([this, cloud, points] {
        // Linear axes: two mapped values give the mapping of all.
        const QPointF origin = position(ChartPoint::data(0.0, 0.0));
        // Scale and shift are read from two points instead of mapping each one: with the origin at
        // (50, 320) and a unit of (40, -30), the value (2, 3) lands at (130, 230). This holds for
        // linear axes only.
        const QPointF unit = position(ChartPoint::data(1.0, 1.0)) - origin;
        std::vector<QPointF> positions;
        positions.reserve(std::size_t(points.size()));
        for (const QPointF &p : points)
            positions.emplace_back(origin.x() + p.x() * unit.x(), origin.y() + p.y() * unit.y());
        cloud->set_positions(std::move(positions), chart_->plotArea());
    });
}

// The labels must be sorted by the x of their anchors, because the collision search relies on it.
// They are kept in full, as one that is left out now may fit after a resize.
void ChartOverlay::add_thinned_labels(std::vector<Label> labels, const QFont &font,
                                      const QColor &color, Qt::Alignment alignment, double rotation,
                                      double min_dx, Collision collision)
{
    groups_.push_back({std::move(labels), font, color, alignment, rotation, min_dx, collision, {}});
    layout_group(groups_.back());
}

void ChartOverlay::add_placement(std::function<void()> place)
{
    // Placing at once puts the item right even if the plotting area does not change again.
    place();
    placements_.push_back(std::move(place));
}

void ChartOverlay::relayout()
{
    for (const auto &place : placements_)
        place();
    for (ThinnedGroup &group : groups_)
        layout_group(group);
}

// Goes through the labels from left to right, choosing which to show and how far to push them
// down, then assigns the chosen ones to reused text items. Earlier labels win over later ones.
void ChartOverlay::layout_group(ThinnedGroup &group)
{
    // The turned bounding rectangle of a text, by text, measured once per distinct text.
    const QFontMetricsF metrics(group.font);
    const double angle = group.rotation * M_PI / 180.0;
    const double c = std::abs(std::cos(angle));
    const double s = std::abs(std::sin(angle));
    std::unordered_map<QString, QSizeF> sizes;
    auto turned_size = [&](const QString &text) {
        auto it = sizes.find(text);
        if (it != sizes.end())
            return it->second;
        double w = 0.0;
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString &line : lines)
            w = std::max(w, metrics.horizontalAdvance(line));
        const double h = metrics.height() * double(lines.size());
        // The bounding box of a w by h text after turning: 60 by 14 at 45 degrees gives about 52.3
        // both ways.
        const QSizeF size(w * c + h * s, w * s + h * c);
        sizes.emplace(text, size);
        return size;
    };

    const bool turned = group.rotation != 0.0;
    // Shown labels: index and the offset down they were given.
    std::vector<std::pair<std::size_t, double>> kept;
    std::vector<QRectF> kept_rects;
    std::vector<double> kept_x; // anchor x of each shown label
    double widest = 0.0; // of the labels shown so far
    for (std::size_t i = 0; i < group.labels.size(); ++i) {
        const Label &label = group.labels[i];
        if (label.text.isEmpty())
            continue;
        const QSizeF size = turned_size(label.text);
        const QPointF anchor = position(label.at);
        const double anchor_x = anchor.x();
        const QRectF rect = aligned_rect(QRectF(QPointF(), size), anchor, group.alignment);
        // Turned labels are compared by their right ends, and only with the last one shown; the
        // collision mode is not consulted. With min_dx at 17.8, ends at 100, 110 and 120 keep the
        // first and the third.
        if (turned) {
            // The bounding boxes of turned text overlap long before the text does.
            if (!kept_rects.empty()
                && std::abs(rect.right() - kept_rects.back().right()) < group.min_dx)
                continue;
            kept.emplace_back(i, 0.0);
            kept_rects.push_back(rect);
            continue;
        }
        auto clear_of_kept = [&](const QRectF &candidate) {
            // Labels come in x order of their anchors: every shown label anchored within the
            // widest label's width to the left may reach this one, at whatever height (many
            // cases stack their labels over one stretch of the axis); those further left
            // cannot.
            for (std::size_t k = kept_rects.size(); k > 0; --k) {
                const QRectF &other = kept_rects[k - 1];
                // Anchors grow to the right, so once one lies more than the widest label left of
                // the candidate, those before it do too and the search can stop.
                if (kept_x[k - 1] + widest < candidate.left())
                    break;
                if (other.intersects(candidate))
                    return false;
            }
            return true;
        };
        // In this mode a label that hits a shown one is left out and takes no room, so the next
        // one is tested against the shown labels alone.
        if (group.collision == Collision::Drop) {
            if (clear_of_kept(rect)) {
                kept.emplace_back(i, 0.0);
                kept_rects.push_back(rect);
                kept_x.push_back(anchor_x);
                widest = std::max(widest, rect.width());
            }
            continue;
        }
        // Otherwise the label moves down by its own height, at most five times, until it is clear.
        // After the fifth move it is shown where it is, so no label is lost but crowded ones may
        // still overlap.
        double down = 0.0;
        for (int step = 0; step < 5 && !clear_of_kept(rect.translated(0, down)); ++step)
            down += size.height();
        kept.emplace_back(i, down);
        kept_rects.push_back(rect.translated(0, down));
        kept_x.push_back(anchor_x);
        widest = std::max(widest, rect.width());
    }
    // The pool only grows: spare items are hidden rather than deleted, so resizing back and forth
    // does not create new ones each time.
    while (group.pool.size() < kept.size()) {
        auto *item = new TextBlock(QString(), group.font, group.color,
                                   group.alignment & Qt::AlignHorizontal_Mask, chart_);
        item->setZValue(OVERLAY_Z);
        group.pool.push_back(item);
    }
    for (std::size_t k = 0; k < group.pool.size(); ++k) {
        TextBlock *item = group.pool[k];
        if (k >= kept.size()) {
            item->setVisible(false);
            continue;
        }
        const Label &label = group.labels[kept[k].first];
        // Setting the text measures it again, so this is skipped when the item already shows it.
        if (item->text() != label.text)
            item->set_text(label.text);
        item->set_color(label.color.isValid() ? label.color : group.color);
        item->setVisible(true);
        // Works on a copy, so that the downward shift does not add up in the stored label over
        // several relayouts.
        ChartPoint at = label.at;
        at.offset += QPointF(0, kept[k].second);
        place_text(item, at, group.alignment, group.rotation);
    }
}

// Finds the texts among the chart's direct child items. The visibility test leaves out pooled
// labels that are not in use at the current size.
std::vector<const TextBlock *> ChartOverlay::texts() const
{
    std::vector<const TextBlock *> out;
    for (QGraphicsItem *child : chart_->childItems())
        if (auto *text = dynamic_cast<const TextBlock *>(child); text && text->isVisible())
            out.push_back(text);
    return out;
}

} // namespace tvm::analysis
