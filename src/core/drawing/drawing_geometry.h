#pragma once

#include <QLineF>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <array>
#include <vector>

// Shapes of the retinal drawing in pixels: the fundus template, the clinical objects in their
// own frame, X lines and label arrows. Pure geometry; the painter and the tests share it.
namespace tvm::drawing {

inline constexpr double MIN_OBJECT_SIZE = 24.0;
inline constexpr double MAX_OBJECT_SIZE = 90.0;
// Below this drag length an object keeps its unrotated orientation.
inline constexpr double MIN_ROTATION_LENGTH = 3.0;
inline constexpr double OBJECT_HEIGHT_RATIO = 0.58;

// Where and how an object lies: origin at its centre, x axis along the drag, y axis a quarter
// turn clockwise from it on screen.
struct ObjectFrame
{
    QPointF origin;
    double angle = 0.0; // degrees, clockwise on screen from the +x axis
    double size = MIN_OBJECT_SIZE;

    double w() const { return size; }
    double h() const { return OBJECT_HEIGHT_RATIO * size; }
    // Object frame -> widget pixels.
    QTransform transform() const;
};

// The frame of an object dragged from `centre` to `drag_end` (pixels): the size is the drag
// length clamped to 24 ... 90 px, the angle its direction once the drag is 3 px or longer.
ObjectFrame object_frame(const QPointF &centre, const QPointF &drag_end);

// The outline pen width of an object drawn with the given item width.
double object_pen_width(double item_width);

// One piece of an object's shape, in the object frame.
struct ShapePart
{
    enum class Fill { None, Solid, Alpha55, Alpha45, Lighter150 };
    // Object: colour, object width, solid, round caps and joins. Dashed: Qt's dash pattern at
    // the object width. Plain: solid at the object width; PlainDouble: solid at twice it.
    enum class Pen { Object, Dashed, Plain, PlainDouble };

    QPainterPath path;
    Fill fill = Fill::None;
    Pen pen = Pen::Object;
    QString text; // when not empty: drawn centred in text_box instead of a path
    QRectF text_box;
};

// The shape of an object key at the given size; empty for a key that names no object.
std::vector<ShapePart> semantic_object_shape(const QString &key, double size);

// The schematic fundus behind the drawing, laid out in the drawing square for one eye.
struct FundusTemplate
{
    QPointF centre;
    double radius = 0.0;
    QPointF disc_centre;
    double disc_radius_x = 0.0;
    double disc_radius_y = 0.0;
    // Temporal upper, temporal lower, nasal upper, nasal lower.
    std::array<QPainterPath, 4> arcades;
    double dashed_radius = 0.0;
    QPoint twelve_baseline;
    QPoint six_baseline;
};

// The optic disc lies right of centre for the right eye ("OD") and left of it for the left.
FundusTemplate fundus_template(const QRectF &square, const QString &eye);

// X line: where the marks go along a stroke (pixels), and each mark's two diagonals.
std::vector<QPointF> xline_mark_centres(const std::vector<QPointF> &points, double width);
double xline_half_side(double width);
std::array<QLineF, 2> x_mark(const QPointF &centre, double half_side);

// Label pointer: the two 10 px strokes of the arrowhead at `anchor`, turned 0.45 rad either
// side of the line towards `text_end`, and the baseline start of the text.
std::array<QLineF, 2> label_arrowhead(const QPointF &anchor, const QPointF &text_end);
QPointF label_text_origin(const QPointF &text_end);

} // namespace tvm::drawing
