#pragma once

#include "core/drawing/drawing_document.h"

#include <QFont>
#include <QSize>

#include <optional>

class QPainter;

// Paints a retinal drawing: background, fundus template, items and eye caption. The canvas
// paints through it on screen and the PNG rendering paints through the same canvas.
namespace tvm::drawing {

inline constexpr const char *LIGHT_BACKGROUND = "#f5f5f5";
inline constexpr const char *DARK_BACKGROUND = "#15191e";
inline constexpr const char *LIGHT_CAPTION = "#5f4449";
inline constexpr const char *DARK_CAPTION = "#d9e1e8";
inline constexpr const char *LABEL_PREVIEW_TEXT = "Label preview";

// What one paint needs. `items` is borrowed for the call.
struct DrawingScene
{
    QSize size;
    bool dark = false;
    QString eye = QString::fromLatin1(RIGHT_EYE);
    const std::vector<Json> *items = nullptr;
    // A label pointer being dragged: drawn as a label with the preview text.
    std::optional<Json> label_preview;
    QFont font;
};

void paint_drawing(QPainter &painter, const DrawingScene &scene);

// One item in a drawing square; items that cannot be drawn (an object of an unknown kind, a
// label without its positions, a stroke of one point) draw nothing.
void paint_item(QPainter &painter, const Json &item, const QRectF &square, const QFont &font);

// "Right eye (OD)" or "Left eye (OS)".
QString eye_caption(const QString &eye);

} // namespace tvm::drawing
