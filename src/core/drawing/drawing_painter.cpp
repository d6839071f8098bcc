/*
 * Draws one scene back to front with QPainter: background, fundus template, stored items in list
 * order, label preview, then the caption. paint_drawing computes the drawing square once and hands
 * it down, and the item routines convert their stored points with to_pixels against it, so items
 * and template stay aligned. paint_item picks a routine by item_kind. These routines share the
 * painter and may leave pen, brush and font changed, so each sets what it draws with; paint_object
 * also changes the transform and therefore saves and restores the whole state.
 */
#include "core/drawing/drawing_painter.h"

#include "core/drawing/drawing_geometry.h"

#include <QPainter>
#include <QPolygonF>

namespace tvm::drawing {

namespace {

// The template colours are the same in light and dark mode; scene.dark changes only the background
// and the caption.
const QColor FUNDUS_FILL(0xff, 0xf1, 0xf3);
const QColor FUNDUS_OUTLINE(0xe8, 0xb8, 0xc0);
const QColor DISC_FILL(0xf1, 0xb3, 0x8e);
const QColor DISC_OUTLINE(0xf7, 0xd2, 0xb5);
const QColor VESSEL(0x05, 0x05, 0x05);
const QColor DASHED_RING(0xd9, 0xa8, 0xb1);
const QColor CLOCK_MARK(0x9b, 0x68, 0x71);

QPen round_pen(const QColor &color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(color, width, style, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

// Relies on the caller for the font of the clock marks and for antialiasing. The order matters:
// the filled fundus goes first, as it would cover the disc and vessels if drawn later.
void paint_template(QPainter &painter, const QRectF &square, const QString &eye)
{
    const FundusTemplate t = fundus_template(square, eye);

    painter.setPen(QPen(FUNDUS_OUTLINE, 3));
    painter.setBrush(FUNDUS_FILL);
    painter.drawEllipse(t.centre, t.radius, t.radius);

    painter.setPen(QPen(DISC_OUTLINE, 2));
    painter.setBrush(DISC_FILL);
    painter.drawEllipse(t.disc_centre, t.disc_radius_x, t.disc_radius_y);

    painter.setPen(round_pen(VESSEL, 4));
    // Stays in force for the dashed ring too. With the disc brush still set, the arcades would be
    // filled as areas and the ring would cover what lies inside it.
    painter.setBrush(Qt::NoBrush);
    for (const QPainterPath &arcade : t.arcades)
        painter.drawPath(arcade);

    painter.setPen(QPen(DASHED_RING, 1, Qt::DashLine));
    painter.drawEllipse(t.centre, t.dashed_radius, t.dashed_radius);

    painter.setPen(CLOCK_MARK);
    painter.drawText(t.twelve_baseline, QStringLiteral("12"));
    painter.drawText(t.six_baseline, QStringLiteral("6"));
}

// Alpha is out of 255, so 55 is about 22 % opaque and 45 about 18 %; it replaces any alpha the
// item colour had. lighter(150) multiplies the HSV value by 1.5, so pure black stays black.
QBrush shape_brush(ShapePart::Fill fill, const QColor &color)
{
    QColor c = color;
    switch (fill) {
    case ShapePart::Fill::None:
        return Qt::NoBrush;
    case ShapePart::Fill::Solid:
        return c;
    case ShapePart::Fill::Alpha55:
        c.setAlpha(55);
        return c;
    case ShapePart::Fill::Alpha45:
        c.setAlpha(45);
        return c;
    case ShapePart::Fill::Lighter150:
        return color.lighter(150);
    }
    return Qt::NoBrush;
}

// Qt measures dash lengths in pen widths, so a wider pen also gives longer dashes and gaps. The
// pens not made by round_pen have Qt's default square caps and bevel joins.
QPen shape_pen(ShapePart::Pen kind, const QColor &color, double width)
{
    switch (kind) {
    case ShapePart::Pen::Object:
        return round_pen(color, width);
    case ShapePart::Pen::Dashed:
        return QPen(color, width, Qt::DashLine);
    case ShapePart::Pen::Plain:
        return QPen(color, width);
    case ShapePart::Pen::PlainDouble:
        return QPen(color, 2 * width);
    }
    return round_pen(color, width);
}

// Only the first two points count: the centre and the end of the drag. With a single point the
// drag has no length, which object_frame turns into the smallest size, unrotated.
void paint_object(QPainter &painter, const Json &item, const QRectF &square, const QFont &font)
{
    const auto points = item_points(item);
    if (points.empty())
        return;
    const QPointF p0 = to_pixels(points[0], square);
    const QPointF p1 = points.size() > 1 ? to_pixels(points[1], square) : p0;
    const ObjectFrame frame = object_frame(p0, p1);
    const auto parts = semantic_object_shape(item_object(item), frame.size);
    // Returning here, before save(), keeps the save and restore calls paired.
    if (parts.empty())
        return;
    const QColor color = item_color(item);
    const double width = object_pen_width(item_width(item));

    painter.save();
    // The true combines this with the transform already on the painter; replacing it would lose
    // any scaling or offset set by the caller.
    painter.setTransform(frame.transform(), true);
    painter.setFont(font);
    for (const ShapePart &part : parts) {
        painter.setPen(shape_pen(part.pen, color, width));
        // Text takes its colour from the pen, so no brush is set, and the part's path is not
        // drawn.
        if (!part.text.isEmpty()) {
            painter.drawText(part.text_box, Qt::AlignCenter, part.text);
            continue;
        }
        painter.setBrush(shape_brush(part.fill, color));
        painter.drawPath(part.path);
    }
    painter.restore();
}

// The line runs from the anchor, where the arrowhead sits, to the label position, where the text
// starts. All three strokes share one pen, and its colour also serves the text.
void paint_label(QPainter &painter, const Json &item, const QRectF &square, const QFont &font)
{
    const auto anchor = item_position(item, "anchor");
    const auto end = item_position(item, "label");
    if (!anchor || !end)
        return;
    const QPointF a = to_pixels(*anchor, square);
    const QPointF b = to_pixels(*end, square);
    const QColor color = item_color(item);
    painter.setPen(round_pen(color, item_width(item)));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(a, b);
    for (const QLineF &stroke : label_arrowhead(a, b))
        painter.drawLine(stroke);
    painter.setFont(font);
    painter.drawText(label_text_origin(b), item_text(item));
}

void paint_stroke(QPainter &painter, const Json &item, const QRectF &square)
{
    std::vector<QPointF> pixels;
    for (const QPointF &point : item_points(item))
        pixels.push_back(to_pixels(point, square));
    const QString type = item_type(item);
    const double width = item_width(item);
    painter.setPen(round_pen(item_color(item), width,
                             type == QLatin1String(TOOL_DOTTED) ? Qt::DotLine : Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // For an X line the points only guide where the marks go; returning early keeps the path
    // itself from being drawn.
    if (type == QLatin1String(TOOL_XLINE)) {
        const double half = xline_half_side(width);
        for (const QPointF &centre : xline_mark_centres(pixels, width)) {
            for (const QLineF &diagonal : x_mark(centre, half))
                painter.drawLine(diagonal);
        }
        return;
    }
    if (pixels.size() >= 2)
        painter.drawPolyline(QPolygonF(QList<QPointF>(pixels.begin(), pixels.end())));
}

} // namespace

// Any value other than LEFT_EYE, an empty one included, gets the right-eye caption.
QString eye_caption(const QString &eye)
{
    return eye == QLatin1String(LEFT_EYE) ? QStringLiteral("Left eye (OS)")
                                          : QStringLiteral("Right eye (OD)");
}

// Does not save the painter state, so a caller that draws afterwards must set its own pen, brush
// and font.
void paint_item(QPainter &painter, const Json &item, const QRectF &square, const QFont &font)
{
    switch (item_kind(item)) {
    case ItemKind::Object:
        paint_object(painter, item, square, font);
        break;
    case ItemKind::Label:
        paint_label(painter, item, square, font);
        break;
    case ItemKind::Stroke:
        paint_stroke(painter, item, square);
        break;
    }
}

void paint_drawing(QPainter &painter, const DrawingScene &scene)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(scene.font);
    const QRectF whole(QPointF(0, 0), QSizeF(scene.size));
    painter.fillRect(whole,
                     QColor(QString::fromLatin1(scene.dark ? DARK_BACKGROUND : LIGHT_BACKGROUND)));
    const QRectF square = drawing_square(scene.size.width(), scene.size.height());
    paint_template(painter, square, scene.eye);
    if (scene.items) {
        for (const Json &item : *scene.items)
            paint_item(painter, item, square, scene.font);
    }
    // Comes after the stored items so that the pointer being dragged lies on top of them.
    if (scene.label_preview)
        paint_item(painter, *scene.label_preview, square, scene.font);
    painter.setFont(scene.font);
    painter.setPen(QColor(QString::fromLatin1(scene.dark ? DARK_CAPTION : LIGHT_CAPTION)));
    // The point is the left end of the text's baseline, so the letters stand above y = 24.
    painter.drawText(QPoint(14, 24), eye_caption(scene.eye));
    painter.restore();
}

} // namespace tvm::drawing
