/*
 * Turns mouse input into edits of a drawing document and paints that document. A press starts an
 * item or a label pointer or erases, moves continue whatever the document reports as in progress,
 * and the release finishes it. Positions are converted through square() on the way in, so the
 * stored marks do not depend on the widget's size.
 */
#include "ui/drawing/retinal_canvas.h"

#include "base/prompts.h"
#include "core/drawing/drawing_painter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

namespace tvm {

namespace {

constexpr int MINIMUM_SIDE = 520;

} // namespace

RetinalCanvas::RetinalCanvas(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(MINIMUM_SIDE, MINIMUM_SIDE);
    // Moves now arrive with no button held too; mouseMoveEvent() drops those.
    setMouseTracking(true);
    // Qt no longer clears the background before paintEvent(), so paint_drawing() has to cover the
    // whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RetinalCanvas::set_eye(const QString &eye)
{
    drawing_.set_eye(eye);
    update();
}

void RetinalCanvas::set_tool(const QString &tool)
{
    tool_ = tool;
}

void RetinalCanvas::load_document(const drawing::Json &document)
{
    drawing_.load(document);
    update();
}

void RetinalCanvas::undo()
{
    if (drawing_.undo()) {
        emit changed();
        update();
    }
}

void RetinalCanvas::redo()
{
    if (drawing_.redo()) {
        emit changed();
        update();
    }
}

void RetinalCanvas::clear()
{
    if (drawing_.clear()) {
        emit changed();
        update();
    }
}

QRectF RetinalCanvas::square() const
{
    return drawing::drawing_square(width(), height());
}

bool RetinalCanvas::night_mode() const
{
    // The search starts at the parent, and the first valid property ends it, even when its value
    // is false. A canvas without a parent skips the loop and paints light.
    for (const QObject *ancestor = parent(); ancestor; ancestor = ancestor->parent()) {
        const QVariant flag = ancestor->property("is_dark_mode");
        if (flag.isValid())
            return flag.toBool();
    }
    return false;
}

void RetinalCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawing::DrawingScene scene;
    scene.size = size();
    scene.dark = night_mode();
    scene.eye = drawing_.eye();
    // Only a pointer to the items goes into the scene, so the drawing must not change until
    // paint_drawing() returns.
    scene.items = &drawing_.items();
    scene.font = font();
    // While a pointer is dragged, a label with placeholder text is shown; it belongs to this scene
    // only and never enters the document.
    if (const auto drag = drawing_.label_drag()) {
        scene.label_preview = drawing::make_label(color_, pen_width_, drag->first, drag->second,
                                                  QString::fromLatin1(drawing::LABEL_PREVIEW_TEXT));
    }
    drawing::paint_drawing(painter, scene);
}

void RetinalCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF position = drawing::to_normalized(event->position(), square());
    // Only the start of a drag is tested against the square; later moves go to the document as
    // they are.
    if (!drawing::inside_unit_square(position))
        return;
    if (tool_ == QLatin1String(drawing::TOOL_ERASER)) {
        erase_at(event->position());
        return;
    }
    if (tool_ == QLatin1String(drawing::TOOL_LABEL)) {
        drawing_.begin_label(position);
        update();
        return;
    }
    // Pen, lines and "semantic:" objects all start here; the tool string itself tells the document
    // what to create.
    drawing_.begin_item(tool_, color_, pen_width_, position);
    update();
}

void RetinalCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // `buttons()` is the held state; `button()` is always `NoButton` in a move event.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPointF position = drawing::to_normalized(event->position(), square());
    // The drag in progress decides, not the current tool, so a tool change in mid-stroke does not
    // turn the stroke into something else. The eraser is reached only when nothing is being drawn.
    if (drawing_.label_drag()) {
        drawing_.move_label(position);
        update();
    } else if (drawing_.drawing_item()) {
        if (drawing_.extend_item(position))
            update();
    } else if (tool_ == QLatin1String(drawing::TOOL_ERASER)) {
        erase_at(event->position());
    }
}

void RetinalCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (drawing_.drawing_item()) {
        drawing_.finish_item();
        emit changed();
        update();
    } else if (drawing_.label_drag()) {
        finish_label();
    }
}

// Needs a label drag in progress, since the optional is dereferenced unchecked;
// mouseReleaseEvent() tests it first.
void RetinalCanvas::finish_label()
{
    // Taken before the dialog: the drawing may be replaced while it is open.
    const auto [anchor, end] = *drawing_.label_drag();
    const QString color = color_;
    const int width = pen_width_;
    std::optional<QString> text;
    if (prompts_) {
        text = prompts_->get_text(this, QStringLiteral("Pathology label"),
                                  QStringLiteral("Label text:"));
    }
    // The drag ends whether or not a text was given. With no prompts or no answer, the repaint
    // below just removes the preview and `changed` stays silent.
    drawing_.cancel_label();
    if (text && drawing_.add_label(color, width, anchor, end, *text))
        emit changed();
    update();
}

void RetinalCanvas::erase_at(const QPointF &pixel)
{
    if (drawing_.erase_at(pixel, square())) {
        emit changed();
        update();
    }
}

} // namespace tvm
