// The retinal drawing document stored in a case file under "retinal_drawing", as another
// program (or an earlier release) may have written it: read, written back, and painted the
// way the drawing tab and its PNG rendering paint it.
#include "base/json_writer.h"
#include "core/drawing/drawing_document.h"
#include "core/drawing/drawing_painter.h"
#include "fuzz_scratch.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tvm::drawing;
    Json stored;
    try {
        stored = tvm::parse_json_bytes(tvm::fuzz::bytes_of(data, size));
    } catch (const std::exception &) {
        return 0;
    }
    const DrawingDocument document = DrawingDocument::from_json(stored);
    const Json written = document.to_json();
    if (DrawingDocument::from_json(written).to_json() != written)
        std::abort(); // a second save would change the drawing
    const QRectF square = drawing_square(120, 120);
    for (const Json &item : document.items()) {
        (void)item_kind(item);
        (void)item_color(item);
        (void)item_width(item);
        (void)item_object(item);
        (void)item_text(item);
        for (const QPointF &p : eraser_points(item))
            (void)to_pixels(p, square);
    }
    DrawingDocument editable = document;
    (void)editable.erase_at(QPointF(60, 60), square);
    (void)editable.undo();

    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    DrawingScene scene;
    scene.size = image.size();
    scene.eye = document.eye();
    scene.items = &document.items();
    paint_drawing(painter, scene);
    return 0;
}
