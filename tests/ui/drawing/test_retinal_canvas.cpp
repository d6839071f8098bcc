// The retinal canvas: mouse editing, the label question, night mode and what it paints for
// either eye.
#include "ui/drawing/retinal_canvas.h"

#include "core/drawing/drawing_document.h"
#include "drawing_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace tvm;
using namespace tvm::drawing;
using tvm::test::drag_to;
using tvm::test::pixel;
using tvm::test::press;
using tvm::test::release;

namespace {

// The same blue as the #1565c0 strings in the tests below, for comparing with painted pixels.
const QColor INK(0x15, 0x65, 0xc0);

// A 600 x 600 canvas: drawing square of side 564 at (18, 18), centre (300, 300).
struct CanvasFixture : ::testing::Test
{
    // The members are built before this body runs, so the spy is already listening here; resizing
    // and setting the prompts must not emit changed, or the counts in the tests would be off.
    CanvasFixture()
    {
        canvas.resize(600, 600);
        canvas.set_prompts(&prompts);
    }

    // Turns fractions of the drawing square into widget pixels: at(0.5, 0.5) is 18 + 0.5 x 564 =
    // 300 in both directions. Values below 0 or above 1 give points outside the square.
    QPointF at(double x, double y) const { return to_pixels({x, y}, canvas.square()); }
    const std::vector<Json> &items() const { return canvas.drawing().items(); }

    test::ScriptedPrompts prompts;
    RetinalCanvas canvas;
    // Declared after the canvas because it connects to it on construction.
    QSignalSpy changed {&canvas, &RetinalCanvas::changed};
};

// Allows for antialiasing: the thin dark vessels need not be pure black at the pixel that is read.
bool dark(const QColor &c)
{
    return c.red() < 60 && c.green() < 60 && c.blue() < 60;
}

} // namespace

TEST_F(CanvasFixture, StartsAsDocumented)
{
    EXPECT_EQ(canvas.minimumSize(), QSize(520, 520));
    EXPECT_TRUE(canvas.hasMouseTracking());
    EXPECT_EQ(canvas.eye(), QLatin1String("OD"));
    EXPECT_EQ(canvas.tool(), QLatin1String("pen"));
    EXPECT_EQ(canvas.color(), QLatin1String("#e53935"));
    EXPECT_EQ(canvas.pen_width(), 4);
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(canvas.document().dump(), R"({"version":2,"eye":"OD","items":[]})");
}

// A freehand stroke needs more than the one position of a click, so it is dropped on release, yet
// the release still emits changed once.
TEST_F(CanvasFixture, AClickWithThePenLeavesNoStrokeButReportsAChange)
{
    press(&canvas, at(0.5, 0.5));
    release(&canvas, at(0.5, 0.5));
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(changed.count(), 1);
}

// The press and four moves offer five positions. The two outside the square are skipped without
// ending the stroke, which leaves the press, (0.95, 0.5) and (0.95, 0.7).
TEST_F(CanvasFixture, DraggingAStrokeKeepsOnlyPositionsInsideTheSquare)
{
    canvas.set_tool(QStringLiteral("dotted"));
    canvas.set_color(QStringLiteral("#2e7d32"));
    canvas.set_pen_width(7);
    press(&canvas, at(0.9, 0.5));
    drag_to(&canvas, at(0.95, 0.5));
    drag_to(&canvas, at(1.1, 0.5)); // out of the square
    drag_to(&canvas, at(1.2, 0.7));
    drag_to(&canvas, at(0.95, 0.7)); // back in
    EXPECT_EQ(changed.count(), 0) << "nothing is reported while the drag goes on";
    release(&canvas, at(0.95, 0.7));
    ASSERT_EQ(items().size(), 1u);
    const Json &item = items()[0];
    EXPECT_EQ(item["type"], "dotted");
    EXPECT_EQ(item["color"], "#2e7d32");
    EXPECT_EQ(item["width"], 7);
    const auto points = item_points(item);
    ASSERT_EQ(points.size(), 3u);
    // Compared with a tolerance because the position went to pixels and back.
    EXPECT_NEAR(points[1].x(), 0.95, 1e-9);
    EXPECT_NEAR(points[2].y(), 0.7, 1e-9);
    EXPECT_EQ(changed.count(), 1);
}

// (5, 5) lies on the canvas but in the margin, as the square begins at 18. Without an accepted
// press, the move and release that follow do nothing, and a right click starts no stroke either.
TEST_F(CanvasFixture, PressesOutsideTheSquareOrWithOtherButtonsAreIgnored)
{
    press(&canvas, QPointF(5, 5));
    drag_to(&canvas, at(0.5, 0.5));
    release(&canvas, at(0.5, 0.5));
    press(&canvas, at(0.5, 0.5), Qt::RightButton);
    release(&canvas, at(0.6, 0.6), Qt::RightButton);
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(changed.count(), 0);
}

// Unlike a pen stroke, an object is kept after a plain click; the result equals what make_object
// builds from the press position alone.
TEST_F(CanvasFixture, AnObjectIsPlacedByItsDrag)
{
    canvas.set_tool(QStringLiteral("semantic:laser"));
    press(&canvas, at(0.4, 0.4));
    release(&canvas, at(0.4, 0.4));
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0].dump(),
              make_object(QStringLiteral("laser"), QStringLiteral("#e53935"), 4,
                          to_normalized(at(0.4, 0.4), canvas.square()))
                  .dump());

    // An object keeps just its start and the latest drag position, so (0.7, 0.6) is replaced by
    // (0.6, 0.8).
    press(&canvas, at(0.6, 0.6));
    drag_to(&canvas, at(0.7, 0.6));
    drag_to(&canvas, at(0.6, 0.8));
    release(&canvas, at(0.6, 0.8));
    EXPECT_EQ(item_points(items()[1])[1], to_normalized(at(0.6, 0.8), canvas.square()));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CanvasFixture, LabelPointerAsksForItsText)
{
    // Tool and colour are set once for all the cases, because loading a document in each pass
    // leaves them alone.
    canvas.set_tool(QStringLiteral("label"));
    canvas.set_color(QStringLiteral("#1565c0"));
    struct Case
    {
        // An invalid QVariant plays the user cancelling the question.
        QVariant answer;
        const char *text; // nullptr: nothing added
    };
    const Case cases[] = {
        {QStringLiteral("  Horseshoe tear  "), "Horseshoe tear"},
        {QVariant(), nullptr},
        {QStringLiteral("   "), nullptr},
    };
    for (const Case &c : cases) {
        // A null document empties the canvas, so the items of the case before do not count. The
        // spy and the script are cleared as well, which keeps the expected counts the same in each
        // pass.
        canvas.load_document(Json());
        changed.clear();
        prompts.clear();
        prompts.push(c.answer);
        press(&canvas, at(0.3, 0.3));
        drag_to(&canvas, at(0.5, 0.4));
        drag_to(&canvas, QPointF(700, 250)); // beyond the right edge: clamped to it
        // The pointer is previewed while it is dragged.
        const QImage during = canvas.grab().toImage();
        // The middle of the previewed line. It starts at (187.2, 187.2) and ends at (582, 250),
        // where 582 = 18 + 564 is the right edge, so the pixel read is near (384, 218).
        EXPECT_EQ(pixel(during, (at(0.3, 0.3) + QPointF(582, 250)) / 2), INK);
        release(&canvas, QPointF(700, 250));

        ASSERT_EQ(prompts.asked().size(), 1u);
        EXPECT_EQ(prompts.asked()[0].kind, QLatin1String("get_text"));
        EXPECT_EQ(prompts.asked()[0].title, QLatin1String("Pathology label"));
        EXPECT_EQ(prompts.asked()[0].text, QLatin1String("Label text:"));
        // The drag is finished whatever the answer was.
        EXPECT_FALSE(canvas.drawing().label_drag());
        // A cancelled question and a text of blanks alone both leave the document as it was and
        // report nothing.
        if (!c.text) {
            EXPECT_TRUE(items().empty());
            EXPECT_EQ(changed.count(), 0);
            continue;
        }
        ASSERT_EQ(items().size(), 1u);
        const Json &label = items()[0];
        EXPECT_EQ(label["text"], c.text);
        EXPECT_EQ(item_position(label, "anchor"), to_normalized(at(0.3, 0.3), canvas.square()));
        // The clamp gives exactly 1.0 across, while the height stays where the pointer was: 232 /
        // 564, about 0.41.
        EXPECT_EQ(item_position(label, "label")->x(), 1.0);
        EXPECT_DOUBLE_EQ(item_position(label, "label")->y(), (250.0 - 18) / 564);
        EXPECT_EQ(changed.count(), 1);
    }
}

// One item goes at the press and the other two during the drag. Three changes for three items also
// shows that positions which hit nothing are not reported.
TEST_F(CanvasFixture, EraserRemovesWhatItPassesNear)
{
    Json document = Json::parse(R"({"eye": "OD", "items": [
        {"type": "pen", "points": [[0.2, 0.2], [0.25, 0.2]]},
        {"type": "semantic", "object": "tear", "points": [[0.5, 0.5], [0.5, 0.5]]},
        {"type": "label", "anchor": [0.8, 0.8], "label": [0.9, 0.9], "text": "x"}]})");
    canvas.load_document(document);
    canvas.set_tool(QStringLiteral("eraser"));
    // Ten pixels beside the tear's position is near enough to remove it at the press, before any
    // move.
    press(&canvas, at(0.5, 0.5) + QPointF(10, 0));
    EXPECT_EQ(items().size(), 2u);
    drag_to(&canvas, at(0.6, 0.6));
    drag_to(&canvas, at(0.9, 0.9));
    // Thirteen pixels below the end of the pen stroke still counts as a hit.
    drag_to(&canvas, at(0.25, 0.2) + QPointF(0, 13));
    release(&canvas, at(0.25, 0.2));
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(changed.count(), 3);
    canvas.undo();
    EXPECT_TRUE(items().empty()) << "erasing cannot be undone";
}

// On an empty canvas the three calls have nothing to act on and emit nothing. Afterwards the
// stroke, its undo, the redo and the clear each count once, which makes four.
TEST_F(CanvasFixture, UndoRedoClearReportOnlyRealChanges)
{
    canvas.undo();
    canvas.redo();
    canvas.clear();
    EXPECT_EQ(changed.count(), 0);
    press(&canvas, at(0.3, 0.3));
    drag_to(&canvas, at(0.4, 0.4));
    release(&canvas, at(0.4, 0.4));
    canvas.undo();
    canvas.redo();
    canvas.clear();
    EXPECT_EQ(changed.count(), 4);
}

// The new document replaces the one being drawn on, and the rest of the drag finds no stroke to
// continue. Neither the load nor the late release emits changed.
TEST_F(CanvasFixture, LoadingDuringADragAbandonsIt)
{
    press(&canvas, at(0.3, 0.3));
    drag_to(&canvas, at(0.4, 0.4));
    // The document has no items list, which loads as an empty drawing, and its eye "left" is read
    // as OS.
    canvas.load_document(Json::parse(R"({"eye": "left"})"));
    drag_to(&canvas, at(0.5, 0.5));
    release(&canvas, at(0.5, 0.5));
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(canvas.eye(), QLatin1String("OS"));
    EXPECT_EQ(changed.count(), 0);
}

// The flag is looked up through the parents each time it is needed: the answer changes as soon as
// a property is set, with no call to the canvas.
TEST(RetinalCanvasNightMode, TakesTheNearestAncestorsFlag)
{
    QWidget outer;
    QWidget middle(&outer);
    RetinalCanvas canvas(&middle);
    canvas.resize(600, 600);
    EXPECT_FALSE(canvas.night_mode());
    // (2, 2) is in the margin outside the drawing square, so it shows the plain background.
    EXPECT_EQ(pixel(canvas.grab().toImage(), {2, 2}), QColor(0xf5, 0xf5, 0xf5));

    // The widget in between has no such property yet, so the search goes past it to the outer one.
    outer.setProperty("is_dark_mode", true);
    EXPECT_TRUE(canvas.night_mode());
    const QImage night = canvas.grab().toImage();
    EXPECT_EQ(pixel(night, {2, 2}), QColor(0x15, 0x19, 0x1e));
    EXPECT_LT(test::closest_in(night, QRect(14, 10, 110, 16), QColor(0xd9, 0xe1, 0xe8)), 40);

    // A flag that is set to false also ends the search, so the outer widget's true no longer
    // counts.
    middle.setProperty("is_dark_mode", false);
    EXPECT_FALSE(canvas.night_mode());
    const QImage light = canvas.grab().toImage();
    EXPECT_EQ(pixel(light, {2, 2}), QColor(0xf5, 0xf5, 0xf5));
    EXPECT_LT(test::closest_in(light, QRect(14, 10, 110, 16), QColor(0x5f, 0x44, 0x49)), 40);
}

TEST(RetinalCanvasTemplate, MirrorsForTheLeftEyeWhileItemsStay)
{
    RetinalCanvas canvas;
    canvas.resize(600, 600);
    // A laser spot in the middle, dragged to the right (angle 0, size 90).
    const Json document = Json::parse(R"({"eye": "OD", "items": [
        {"type": "semantic", "object": "laser", "color": "#1565c0", "width": 4,
         "points": [[0.5, 0.5], [0.7, 0.5]]}]})");
    canvas.load_document(document);
    const QImage right = canvas.grab().toImage();
    canvas.set_eye(QStringLiteral("left"));
    const QImage left = canvas.grab().toImage();
    // Changing the eye redraws the template but leaves the stored positions alone.
    EXPECT_EQ(canvas.document()["items"], document["items"]);

    // C = (300, 300), R = 0.47 x 564.
    const double r = 0.47 * 564;
    const QColor disc(0xf1, 0xb3, 0x8e);
    const QColor fundus(0xff, 0xf1, 0xf3);
    // Inside the optic disc, above its centre where the vessels leave it.
    const double disc_y = 300 - 0.06 * r;
    // R is about 265, so the right eye's disc is read at about (398, 284) and the left eye's at
    // the mirrored (202, 284). The two checks after these read the opposite sides, where only the
    // fundus colour may show.
    EXPECT_EQ(pixel(right, {300 + 0.37 * r, disc_y}), disc);
    EXPECT_EQ(pixel(left, {300 - 0.37 * r, disc_y}), disc);
    EXPECT_EQ(pixel(left, {300 + 0.37 * r, disc_y}), fundus);
    EXPECT_EQ(pixel(right, {300 - 0.37 * r, disc_y}), fundus);
    // The temporal upper arcade ends at 0.52 R to the temporal side, 0.30 R up: left on
    // screen for the right eye, right for the left eye.
    EXPECT_TRUE(dark(pixel(right, {300 - 0.52 * r, 300 - 0.30 * r})));
    EXPECT_TRUE(dark(pixel(left, {300 + 0.52 * r, 300 - 0.30 * r})));
    // The same height on the other side must be free of vessels, so a template that drew both
    // sides alike would fail.
    EXPECT_FALSE(dark(pixel(right, {300 + 0.52 * r, 300 - 0.30 * r})));
    // The nasal lower arcade: 0.52 R nasal, 0.18 R down.
    EXPECT_TRUE(dark(pixel(right, {300 + 0.52 * r, 300 + 0.18 * r})));
    EXPECT_TRUE(dark(pixel(left, {300 - 0.52 * r, 300 + 0.18 * r})));
    // The object is where it was, for either eye: laser dots at 0.34 x 90 around the centre.
    for (const QImage *image : {&right, &left}) {
        // The drag is 0.2 x 564 = 112.8 px long but the size stops at 90, which puts the dots at
        // 30.6 px. The centre itself carries no dot.
        EXPECT_EQ(pixel(*image, {300 + 30.6, 300}), INK);
        EXPECT_EQ(pixel(*image, {300, 300 - 30.6}), INK);
        EXPECT_NE(pixel(*image, {300, 300}), INK);
    }
    // The fundus outline (3 px, #e8b8c0) at radius R and the caption.
    EXPECT_LT(test::colour_distance(pixel(right, {300, 300 - r}), QColor(0xe8, 0xb8, 0xc0)), 10);
    EXPECT_LT(test::closest_in(right, QRect(14, 10, 110, 16), QColor(0x5f, 0x44, 0x49)), 40);
}

// With no prompts set the release cannot ask for a text, so the pointer is dropped: no item, no
// change, and the drag does not stay open.
TEST(RetinalCanvasPrompts, WithoutPromptsALabelIsNeverAsked)
{
    RetinalCanvas canvas;
    canvas.resize(600, 600);
    canvas.set_tool(QStringLiteral("label"));
    QSignalSpy changed(&canvas, &RetinalCanvas::changed);
    press(&canvas, {200, 200});
    drag_to(&canvas, {300, 300});
    release(&canvas, {300, 300});
    EXPECT_TRUE(canvas.drawing().items().empty());
    EXPECT_FALSE(canvas.drawing().label_drag());
    EXPECT_EQ(changed.count(), 0);
}
