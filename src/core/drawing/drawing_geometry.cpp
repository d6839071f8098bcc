/*
 * Computes the shapes and positions needed to paint a drawing, without painting anything itself.
 * For an object, object_frame turns the drag into origin, angle and size, and
 * semantic_object_shape looks up a builder by key and returns outlines around (0, 0), which the
 * frame's transform puts in place. The background template is derived from the drawing square and
 * the eye. Separate helpers place the marks of a crossed line and the arrowhead and text of a
 * label. The functions keep no state apart from a constant table of builders.
 */
#include "core/drawing/drawing_geometry.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <map>

namespace tvm::drawing {

namespace {

constexpr double ARROW_LENGTH = 10.0;
// About 26 degrees to each side of the label line.
constexpr double ARROW_SPREAD = 0.45; // radians
constexpr double LABEL_TEXT_OFFSET = 5.0;

// A point at angle `degrees` and radius `r` in the object frame (y down, so increasing
// angles run clockwise on screen).
QPointF polar(double r, double degrees)
{
    // With y pointing down, 90 degrees gives (0, r), which lies below the centre.
    const double a = qDegreesToRadians(degrees);
    return {r * std::cos(a), r * std::sin(a)};
}

void add_circle(QPainterPath &path, double r)
{
    path.addEllipse(QPointF(0, 0), r, r);
}

// An arc in Qt's convention: degrees counter-clockwise on screen.
void add_arc(QPainterPath &path, const QRectF &bounds, double start, double span)
{
    // arcTo alone would draw a connecting line from the current position to the start of the arc.
    path.arcMoveTo(bounds, start);
    path.arcTo(bounds, start, span);
}

void add_line(QPainterPath &path, const QPointF &from, const QPointF &to)
{
    path.moveTo(from);
    path.lineTo(to);
}

using Shape = std::vector<ShapePart>;
using Fill = ShapePart::Fill;
using Pen = ShapePart::Pen;

ShapePart part(const QPainterPath &path, Fill fill = Fill::None, Pen pen = Pen::Object)
{
    ShapePart shape;
    shape.path = path;
    shape.fill = fill;
    shape.pen = pen;
    return shape;
}

Shape tear(double w, double h)
{
    QPainterPath p;
    p.moveTo(-0.42 * w, -0.18 * h);
    p.cubicTo(-0.22 * w, 0.55 * h, 0.22 * w, 0.55 * h, 0.42 * w, -0.18 * h);
    p.lineTo(0.18 * w, -0.02 * h);
    p.lineTo(0, -0.46 * h);
    p.lineTo(-0.18 * w, -0.02 * h);
    p.closeSubpath();
    return {part(p)};
}

Shape retinal_hole(double w, double)
{
    // Both circles are sized by the width alone so that they stay round; the height is therefore
    // unnamed here and in the other round shapes.
    QPainterPath inner;
    add_circle(inner, 0.22 * w);
    QPainterPath outer;
    add_circle(outer, 0.34 * w);
    return {part(inner, Fill::Lighter150), part(outer)};
}

Shape lattice(double w, double h)
{
    QPainterPath p;
    p.addRoundedRect(QRectF(QPointF(-0.5 * w, -0.28 * h), QPointF(0.5 * w, 0.28 * h)), 0.22 * h,
                     0.22 * h);
    // Each hatch line leans right by 0.18 of the width. The last one runs from 0.25 to 0.43 and so
    // ends inside the border at 0.5.
    for (const double x : {-0.35, -0.15, 0.05, 0.25})
        add_line(p, {x * w, -0.25 * h}, {(x + 0.18) * w, 0.25 * h});
    return {part(p)};
}

Shape detachment(double w, double h)
{
    QPainterPath p;
    p.moveTo(-0.48 * w, 0.12 * h);
    p.cubicTo(-0.28 * w, -0.55 * h, -0.08 * w, 0.38 * h, 0.12 * w, -0.34 * h);
    p.cubicTo(0.27 * w, -0.62 * h, 0.42 * w, -0.15 * h, 0.48 * w, 0.12 * h);
    p.lineTo(0.48 * w, 0.36 * h);
    p.lineTo(-0.48 * w, 0.36 * h);
    p.closeSubpath();
    return {part(p, Fill::Alpha55)};
}

Shape weiss_ring(double w, double h)
{
    QPainterPath p;
    add_circle(p, 0.34 * w);
    // From 205 to 300 degrees counter-clockwise, which passes the bottom of the box at 270.
    add_arc(p, QRectF(-0.5 * w, -0.45 * h, w, 0.9 * h), 205, 95);
    add_line(p, {0.32 * w, 0.08 * h}, {0.48 * w, 0.28 * h});
    return {part(p)};
}

Shape erm(double w, double)
{
    QPainterPath membrane;
    add_circle(membrane, 0.43 * w);
    QPainterPath waves;
    // Three waves at different heights. The control points sit 0.12 of the width above and then
    // below each wave's own line, giving one crest and one trough.
    for (const double o : {-0.2, 0.0, 0.2}) {
        waves.moveTo(-0.32 * w, o * w);
        waves.cubicTo(-0.12 * w, (o - 0.12) * w, 0.12 * w, (o + 0.12) * w, 0.32 * w, o * w);
    }
    return {part(membrane, Fill::Alpha45), part(waves)};
}

Shape macular_hole(double w, double)
{
    QPainterPath p;
    add_circle(p, 0.28 * w);
    add_circle(p, 0.12 * w);
    // The ticks start at 0.29 of the width, just outside the outer circle's radius of 0.28.
    add_line(p, {-0.38 * w, 0}, {-0.29 * w, 0});
    add_line(p, {0.29 * w, 0}, {0.38 * w, 0});
    return {part(p)};
}

Shape hemorrhage(double w, double h)
{
    QPainterPath p;
    // A drop with its tip at the top; the second curve mirrors the first with x negated.
    p.moveTo(0, -0.48 * h);
    p.cubicTo(0.36 * w, -0.05 * h, 0.3 * w, 0.42 * h, 0, 0.48 * h);
    p.cubicTo(-0.3 * w, 0.42 * h, -0.36 * w, -0.05 * h, 0, -0.48 * h);
    p.closeSubpath();
    return {part(p, Fill::Solid)};
}

Shape laser(double w, double)
{
    QPainterPath p;
    // The lower limit keeps the dots visible on small objects; it applies below a width of about
    // 56.
    const double dot = std::max(2.5, 0.045 * w);
    for (int i = 0; i < 8; ++i)
        p.addEllipse(polar(0.34 * w, 45.0 * i), dot, dot);
    return {part(p, Fill::Solid)};
}

Shape retinectomy(double w, double)
{
    QPainterPath p;
    add_arc(p, QRectF(-0.5 * w, -0.5 * w, w, w), 200, 140);
    for (const double a : {210.0, 245.0, 280.0, 315.0})
        add_line(p, polar(0.43 * w, a), polar(0.55 * w, a));
    return {part(p)};
}

Shape pvr(double w, double h)
{
    const QRectF box(-0.46 * w, -0.38 * h, 0.92 * w, 0.76 * h);
    QPainterPath p;
    p.addRoundedRect(box, 0.18 * h, 0.18 * h);
    // The text is a part of its own with an empty path, and shares the box with the dashed border
    // so that both cover the same area.
    ShapePart text;
    text.pen = Pen::Plain;
    text.text = QStringLiteral("PVR");
    text.text_box = box;
    return {part(p, Fill::None, Pen::Dashed), text};
}

Shape scleral_buckle(double w, double)
{
    QPainterPath p;
    add_arc(p, QRectF(-0.55 * w, -0.55 * w, 1.1 * w, 1.1 * w), 205, 130);
    return {part(p, Fill::None, Pen::PlainDouble)};
}

using ShapeBuilder = Shape (*)(double, double);

const std::map<QString, ShapeBuilder> &shape_builders()
{
    // Built on the first call and shared afterwards. The keys match those of
    // SEMANTIC_DRAWING_OBJECTS; an object added there without a builder here gets an empty shape.
    static const std::map<QString, ShapeBuilder> builders = {
        {QStringLiteral("tear"), tear},
        {QStringLiteral("retinal_hole"), retinal_hole},
        {QStringLiteral("lattice"), lattice},
        {QStringLiteral("detachment"), detachment},
        {QStringLiteral("weiss_ring"), weiss_ring},
        {QStringLiteral("erm"), erm},
        {QStringLiteral("macular_hole"), macular_hole},
        {QStringLiteral("hemorrhage"), hemorrhage},
        {QStringLiteral("laser"), laser},
        {QStringLiteral("retinectomy"), retinectomy},
        {QStringLiteral("pvr"), pvr},
        {QStringLiteral("scleral_buckle"), scleral_buckle},
    };
    return builders;
}

} // namespace

QTransform ObjectFrame::transform() const
{
    QTransform t;
    // QTransform applies the later call to a point first: the shape turns about its own origin and
    // is then moved. In the opposite order the rotation would swing the origin itself around (0,
    // 0).
    t.translate(origin.x(), origin.y());
    t.rotate(angle);
    return t;
}

ObjectFrame object_frame(const QPointF &centre, const QPointF &drag_end)
{
    const QPointF v = drag_end - centre;
    const double length = std::hypot(v.x(), v.y());
    ObjectFrame frame;
    frame.origin = centre;
    // A very short drag has no dependable direction, so the object stays upright. A drag straight
    // down gives 90 degrees, a clockwise quarter turn on screen.
    frame.angle = length >= MIN_ROTATION_LENGTH ? qRadiansToDegrees(std::atan2(v.y(), v.x())) : 0.0;
    frame.size = std::clamp(length, MIN_OBJECT_SIZE, MAX_OBJECT_SIZE);
    return frame;
}

double object_pen_width(double item_width)
{
    // An item width of 4 gives 2.6; a width of 1 would give 0.65 and is raised to 1.5.
    return std::max(1.5, 0.65 * item_width);
}

std::vector<ShapePart> semantic_object_shape(const QString &key, double size)
{
    const auto &builders = shape_builders();
    const auto it = builders.find(key);
    if (it == builders.end())
        return {};
    return it->second(size, OBJECT_HEIGHT_RATIO * size);
}

FundusTemplate fundus_template(const QRectF &square, const QString &eye)
{
    FundusTemplate t;
    t.centre = square.center();
    const double r = 0.47 * square.width();
    t.radius = r;
    // Only the exact text "OS" selects the left eye, which is the spelling normalize_eye produces.
    const bool left = eye == QLatin1String("OS");
    // Nasal side: right on screen for the right eye, left for the left eye.
    const double nasal = left ? -1.0 : 1.0;
    const double temporal = -nasal;
    t.disc_centre = QPointF(t.centre.x() + nasal * 0.37 * r, t.centre.y());
    t.disc_radius_x = 0.055 * r;
    t.disc_radius_y = 0.075 * r;

    struct Arcade
    {
        double side, e, f, g;
    };
    // In units of r, e is the height of a curve's end, f that of its first control point and g
    // that of its second. The temporal curves spread wider than the nasal ones.
    const Arcade sides[] = {{temporal, 0.30, 0.16, 0.39}, {nasal, 0.18, 0.07, 0.24}};
    std::size_t index = 0;
    for (const Arcade &a : sides) {
        // -1 is the upper curve, as y grows downwards. The array is filled as temporal upper,
        // temporal lower, nasal upper, nasal lower.
        for (const double v : {-1.0, 1.0}) {
            QPainterPath path;
            const QPointF d = t.disc_centre;
            path.moveTo(d);
            path.cubicTo(QPointF(d.x() + a.side * 0.12 * r, d.y() + v * a.f * r),
                         QPointF(t.centre.x() + a.side * 0.39 * r, t.centre.y() + v * a.g * r),
                         QPointF(t.centre.x() + a.side * 0.52 * r, t.centre.y() + v * a.e * r));
            t.arcades[index++] = path;
        }
    }
    t.dashed_radius = 0.78 * r;
    t.twelve_baseline
        = QPoint(static_cast<int>(t.centre.x() - 18), static_cast<int>(square.top() + 18));
    t.six_baseline = QPoint(static_cast<int>(t.centre.x() - 8),
                            static_cast<int>(square.top() + square.height() - 8));
    return t;
}

std::vector<QPointF> xline_mark_centres(const std::vector<QPointF> &points, double width)
{
    std::vector<QPointF> marks;
    if (points.empty())
        return marks;
    const double spacing = std::max(10.0, 4.0 * width);
    marks.push_back(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        // Measured from the last mark kept, not from the previous point. With spacing 10 and
        // points at 0, 6, 12 and 18 along a line, marks fall at 0 and 12. Nothing is interpolated,
        // so two distant points give just two marks.
        if (QLineF(marks.back(), points[i]).length() >= spacing)
            marks.push_back(points[i]);
    }
    return marks;
}

double xline_half_side(double width)
{
    // Stays below half the mark spacing: at width 4 a mark is 12 across and the spacing is 16.
    return std::max(3.0, 1.5 * width);
}

std::array<QLineF, 2> x_mark(const QPointF &centre, double half_side)
{
    const QPointF a(half_side, half_side);
    const QPointF b(half_side, -half_side);
    return {QLineF(centre - a, centre + a), QLineF(centre - b, centre + b)};
}

std::array<QLineF, 2> label_arrowhead(const QPointF &anchor, const QPointF &text_end)
{
    const QPointF v = text_end - anchor;
    // The angle runs from the anchor towards the text, so the tip sits on the anchor and both
    // strokes open back along the line. When the two points coincide, atan2 gives 0 and the
    // strokes open to the right.
    const double angle = std::atan2(v.y(), v.x());
    auto stroke = [&](double turn) {
        return QLineF(anchor,
                      anchor
                          + QPointF(ARROW_LENGTH * std::cos(angle + turn),
                                    ARROW_LENGTH * std::sin(angle + turn)));
    };
    return {stroke(ARROW_SPREAD), stroke(-ARROW_SPREAD)};
}

QPointF label_text_origin(const QPointF &text_end)
{
    // Five to the right and five up, which keeps the text clear of the line's end.
    return text_end + QPointF(LABEL_TEXT_OFFSET, -LABEL_TEXT_OFFSET);
}

} // namespace tvm::drawing
