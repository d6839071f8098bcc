#pragma once

#include "core/drawing/drawing_document.h"

#include <QString>
#include <QWidget>

namespace tvm {

class Prompts;

// The surface on which the surgeon draws a vitreoretinal case's findings over a schematic
// fundus. It holds the drawing document; the drawing widget around it sets its tool, colour
// and width. A canvas without prompts (the one that renders the PNG) never asks for a label.
class RetinalCanvas final : public QWidget
{
    Q_OBJECT

public:
    explicit RetinalCanvas(QWidget *parent = nullptr);

    // Where the "Pathology label" text box is asked; the owner keeps it alive.
    void set_prompts(Prompts *prompts) { prompts_ = prompts; }

    // "OS" for "OS"/"left" in any case, "OD" otherwise. Repaints; no `changed`.
    void set_eye(const QString &eye);
    const QString &eye() const { return drawing_.eye(); }

    // "pen", "dotted", "xline", "label", "eraser" or "semantic:" + an object key.
    void set_tool(const QString &tool);
    const QString &tool() const { return tool_; }
    // "#" and six hexadecimal digits.
    void set_color(const QString &color) { color_ = color; }
    const QString &color() const { return color_; }
    void set_pen_width(int width) { pen_width_ = width; }
    int pen_width() const { return pen_width_; }

    // {"version": 2, "eye", "items"}: a copy of the drawing.
    drawing::Json document() const { return drawing_.to_json(); }
    // Replaces eye and items (absent: empty drawing of the right eye), forgets the redo list
    // and any drag in progress. No `changed`.
    void load_document(const drawing::Json &document);
    const drawing::DrawingDocument &drawing() const { return drawing_; }

    void undo();
    void redo();
    void clear();

    // The drawing square in this widget's pixels.
    QRectF square() const;
    // The nearest ancestor's `is_dark_mode` property; false without one.
    bool night_mode() const;

signals:
    // After every finished edit: stroke or object drawn (also a click that leaves nothing),
    // label added, item erased, undo, redo, clear.
    void changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void erase_at(const QPointF &pixel);
    void finish_label();

    drawing::DrawingDocument drawing_;
    Prompts *prompts_ = nullptr;
    QString tool_ = QString::fromLatin1(drawing::TOOL_PEN);
    QString color_ = QString::fromLatin1(drawing::DEFAULT_COLOR);
    int pen_width_ = drawing::DEFAULT_WIDTH;
};

} // namespace tvm
