// The drawing document: reading with the format's defaults, writing, editing, and the undo,
// redo, clear and eraser rules.
#include "core/drawing/drawing_document.h"

#include <gtest/gtest.h>

#include <QLineF>

using namespace tvm::drawing;

namespace {

Json parse(const char *text)
{
    return Json::parse(text);
}

// A 600 x 600 widget: square side 564 at (18, 18).
const QRectF SQUARE = drawing_square(600, 600);

// Turns a position given as fractions of the square into widget pixels: (0.5, 0.5) becomes 18 +
// 0.5 * 564 = 300 in both directions.
QPointF px(double x, double y)
{
    return to_pixels(QPointF(x, y), SQUARE);
}

// make_stroke stores only the starting point, so the second one is added here. The points in
// between are not filled in.
Json stroke(double x, double y, double x2, double y2)
{
    Json item = make_stroke(QStringLiteral("pen"), QStringLiteral("#000000"), 4, {x, y});
    item["points"].push_back(position_json({x2, y2}));
    return item;
}

// Builds a document in the layout that to_json writes, with the items in the order given, oldest
// first.
Json document_of(std::initializer_list<Json> items, const char *eye = "OD")
{
    Json document = Json::object();
    document["version"] = 2;
    document["eye"] = eye;
    document["items"] = Json::array();
    for (const Json &item : items)
        document["items"].push_back(item);
    return document;
}

} // namespace

TEST(DrawingSquare, IsTheSmallerSideLessMarginCentredAndAtLeastTen)
{
    // The side is the smaller dimension less 2 * 18. For 800 x 520 that is 484, centred at x =
    // (800 - 484) / 2 = 158. For 40 x 30 it would be -6, so the minimum of 10 applies and the
    // square sits at (15, 10).
    EXPECT_EQ(drawing_square(600, 600), QRectF(18, 18, 564, 564));
    EXPECT_EQ(drawing_square(800, 520), QRectF(158, 18, 484, 484));
    EXPECT_EQ(drawing_square(1200, 1200), QRectF(18, 18, 1164, 1164));
    EXPECT_EQ(drawing_square(40, 30), QRectF(15, 10, 10, 10));
    // An odd width puts the left edge at 158.5. The half pixel must not be rounded away, or the
    // stored positions would shift.
    const QPointF p = to_normalized(QPointF(159, 20), drawing_square(801, 520));
    EXPECT_DOUBLE_EQ(p.x(), (159 - 158.5) / 484);
    EXPECT_DOUBLE_EQ(p.y(), 2.0 / 484);
}

TEST(DrawingEye, LeftOnlyForOsOrLeftInAnyCase)
{
    // Letter case is ignored but spaces are not trimmed, so " OS" counts as the right eye, like
    // any other unknown text.
    const std::pair<const char *, const char *> cases[] = {
        {"OS", "OS"}, {"os", "OS"},    {"left", "OS"}, {"LEFT", "OS"}, {"Left", "OS"},
        {"OD", "OD"}, {"right", "OD"}, {"", "OD"},     {" OS", "OD"},  {"O S", "OD"},
    };
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(normalize_eye(QString::fromUtf8(given)), QLatin1String(expected)) << given;
}

TEST(DrawingDocumentReading, DocumentLevelDefaults)
{
    struct Case
    {
        const char *json;
        const char *eye;
        std::size_t items;
    };
    // None of these may throw. Anything that is not an object reads as an empty drawing, an
    // "items" value that is not an array counts as no items, and array entries that are not
    // objects are kept and counted. The version written is 2, whatever was read.
    const Case cases[] = {
        {"null", "OD", 0},
        {"[]", "OD", 0},
        {"\"drawing\"", "OD", 0},
        {"{}", "OD", 0},
        {R"({"eye": "os"})", "OS", 0},
        {R"({"eye": "Left", "items": {}})", "OS", 0},
        {R"({"eye": 3, "items": [{}]})", "OD", 1},
        {R"({"version": 99, "eye": "OD", "items": [{}, 5, "x"]})", "OD", 3},
    };
    for (const Case &c : cases) {
        const auto drawing = DrawingDocument::from_json(parse(c.json));
        EXPECT_EQ(drawing.eye(), QLatin1String(c.eye)) << c.json;
        EXPECT_EQ(drawing.items().size(), c.items) << c.json;
        EXPECT_EQ(drawing.to_json()["version"], 2) << c.json;
    }
}

TEST(DrawingDocumentReading, ItemDefaults)
{
    const Json empty = Json::object();
    EXPECT_EQ(item_type(empty), QLatin1String("pen"));
    EXPECT_EQ(item_kind(empty), ItemKind::Stroke);
    EXPECT_EQ(item_color(empty), QColor(0xe5, 0x39, 0x35));
    EXPECT_EQ(item_width(empty), 4.0);
    EXPECT_EQ(item_object(empty), QLatin1String("tear"));
    EXPECT_TRUE(item_points(empty).empty());

    // An unknown type is treated as a stroke, and a width given as text falls back to 4. Of the
    // points, [0.3] and "x" are skipped and the third number of [0.5, 0.6, 9] is ignored, which
    // leaves two.
    const Json odd = parse(R"({"type": "line", "color": "not a colour", "width": "6",
                               "points": [[0.1, 0.2], [0.3], "x", [0.5, 0.6, 9]]})");
    EXPECT_EQ(item_kind(odd), ItemKind::Stroke);
    EXPECT_EQ(item_color(odd), QColor(0xe5, 0x39, 0x35));
    EXPECT_EQ(item_width(odd), 4.0);
    const auto points = item_points(odd);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1], QPointF(0.5, 0.6));

    EXPECT_EQ(item_kind(parse(R"({"type": "semantic"})")), ItemKind::Object);
    EXPECT_EQ(item_kind(parse(R"({"type": "label"})")), ItemKind::Label);
    // Large widths are capped: 40 becomes 14.
    EXPECT_EQ(item_width(parse(R"({"width": 40})")), 14.0);
}

TEST(DrawingDocumentWriting, UnknownAndDamagedItemsGoBackUnchanged)
{
    // Items must come back exactly as stored, including unknown keys, unknown types and the bare
    // 7, so that saving does not destroy what this reader cannot interpret. Only the document
    // level is rewritten: "left" becomes "OS", the version becomes 2 and "extra" is dropped.
    const Json stored = parse(R"({"version": 1, "eye": "left", "extra": true, "items": [
        {"type": "line", "color": "#123456", "width": 3, "points": [[0.1, 0.1], [0.2, 0.2]],
         "pressure": [1, 2]},
        {"type": "semantic", "object": "staphyloma", "points": [[0.5, 0.5], [0.6, 0.5]]},
        {"type": "label", "text": "no anchor"},
        {"width": 2, "points": [[0.3, 0.3], [0.31, 0.32]], "color": "#00ff00"},
        7
    ]})");
    const Json written = DrawingDocument::from_json(stored).to_json();
    // Comparing the text also checks the key order, which a comparison of values might miss.
    EXPECT_EQ(written.dump(), R"({"version":2,"eye":"OS","items":)" + stored["items"].dump() + "}");
    // Reading what was written gives the same document again.
    EXPECT_EQ(DrawingDocument::from_json(written).to_json(), written);
}

TEST(DrawingDocumentWriting, NewItemsHaveTheirKeysInOrderAndPositionsUnrounded)
{
    // Values without a short decimal form, so any rounding on the way to the file would show.
    const QPointF a(0.123456789012345678, 1.0 / 3.0);
    const QPointF b(2.0 / 7.0, 0.999999999999);
    EXPECT_EQ(make_stroke(QStringLiteral("dotted"), QStringLiteral("#1565c0"), 6, a).dump(),
              R"({"type":"dotted","color":"#1565c0","width":6,"points":[[)" + Json(a.x()).dump()
                  + "," + Json(a.y()).dump() + "]]}");
    // A new object starts with two equal points: where it was placed, and the end that a drag then
    // moves.
    EXPECT_EQ(make_object(QStringLiteral("laser"), QStringLiteral("#000000"), 2, a).dump(),
              R"({"type":"semantic","object":"laser","color":"#000000","width":2,"points":[)"
                  + position_json(a).dump() + "," + position_json(a).dump() + "]}");
    const Json label = make_label(QStringLiteral("#2e7d32"), 3, a, b, QStringLiteral("Tear"));
    std::vector<std::string> keys;
    for (const auto &entry : label.items())
        keys.push_back(entry.key());
    EXPECT_EQ(keys,
              (std::vector<std::string> {"type", "color", "width", "anchor", "label", "text"}));

    DrawingDocument drawing;
    drawing.begin_item(QStringLiteral("pen"), QStringLiteral("#000000"), 4, a);
    drawing.extend_item(b);
    drawing.finish_item();
    // Goes through text and back: the numbers must be written with enough digits to give the very
    // same doubles, hence the exact comparisons.
    const Json reread = Json::parse(drawing.to_json().dump());
    EXPECT_EQ(reread["items"][0]["points"][0][0].get<double>(), a.x());
    EXPECT_EQ(reread["items"][0]["points"][0][1].get<double>(), a.y());
    EXPECT_EQ(reread["items"][0]["points"][1][1].get<double>(), b.y());
}

TEST(DrawingDocumentEditing, AClickWithThePenLeavesNothingButAnObjectStays)
{
    DrawingDocument drawing;
    drawing.begin_item(QStringLiteral("pen"), QStringLiteral("#000000"), 4, {0.5, 0.5});
    EXPECT_EQ(drawing.items().size(), 1u); // shown while the drag goes on
    // A stroke that still has only one point is removed when the drag ends. An object already has
    // two and stays.
    drawing.finish_item();
    EXPECT_TRUE(drawing.items().empty());

    // The "semantic:" prefix selects an object, and the rest of the tool name is stored as its
    // key.
    drawing.begin_item(QStringLiteral("semantic:hemorrhage"), QStringLiteral("#000000"), 4,
                       {0.25, 0.75});
    drawing.finish_item();
    ASSERT_EQ(drawing.items().size(), 1u);
    EXPECT_EQ(item_object(drawing.items()[0]), QLatin1String("hemorrhage"));
    EXPECT_EQ(item_points(drawing.items()[0]), (std::vector<QPointF> {{0.25, 0.75}, {0.25, 0.75}}));
}

TEST(DrawingDocumentEditing, PositionsOutsideTheSquareAreDroppedNotClamped)
{
    DrawingDocument drawing;
    drawing.begin_item(QStringLiteral("xline"), QStringLiteral("#000000"), 4, {0.9, 0.5});
    EXPECT_TRUE(drawing.extend_item({0.99, 0.5}));
    // The return value says whether the point was taken. The range includes 1.0, so 1.05 is
    // refused while (1.0, 0.6) is accepted.
    EXPECT_FALSE(drawing.extend_item({1.05, 0.5}));
    EXPECT_FALSE(drawing.extend_item({1.2, -0.1}));
    EXPECT_TRUE(drawing.extend_item({1.0, 0.6}));
    drawing.finish_item();
    // Leaving the square does not end the stroke: the next accepted point is joined straight to
    // the last one inside.
    EXPECT_EQ(item_points(drawing.items()[0]),
              (std::vector<QPointF> {{0.9, 0.5}, {0.99, 0.5}, {1.0, 0.6}}));

    // The object's drag end follows the pointer, and stays where it left the square.
    drawing.begin_item(QStringLiteral("semantic:tear"), QStringLiteral("#000000"), 4, {0.5, 0.5});
    drawing.extend_item({0.6, 0.5});
    drawing.extend_item({1.6, 0.5});
    drawing.finish_item();
    // For an object extend_item replaces the second point instead of adding one. The refused 1.6
    // leaves it at 0.6.
    EXPECT_EQ(item_points(drawing.items()[1])[1], QPointF(0.6, 0.5));
}

TEST(DrawingDocumentEditing, LabelPointerEndIsClampedAndEmptyTextAddsNothing)
{
    DrawingDocument drawing;
    drawing.begin_label({0.4, 0.4});
    // Unlike stroke points, the label's end is pulled back to the edge, so (1.3, -0.2) becomes (1,
    // 0).
    drawing.move_label({1.3, -0.2});
    ASSERT_TRUE(drawing.label_drag());
    EXPECT_EQ(drawing.label_drag()->second, QPointF(1.0, 0.0));
    EXPECT_FALSE(drawing.add_label(QStringLiteral("#000000"), 4, {0.4, 0.4}, {1, 0},
                                   QStringLiteral(" \t ")));
    EXPECT_TRUE(drawing.add_label(QStringLiteral("#000000"), 4, {0.4, 0.4}, {1, 0},
                                  QStringLiteral("  Horseshoe tear ")));
    // Index 0 also shows that the blank text above added no item. The stored text has lost its
    // surrounding spaces.
    EXPECT_EQ(item_text(drawing.items()[0]), QLatin1String("Horseshoe tear"));
}

TEST(DrawingDocumentEditing, LoadingDuringADragEndsIt)
{
    DrawingDocument drawing;
    // Both kinds of drag are open at the same time, so that load has to end each of them.
    drawing.begin_item(QStringLiteral("pen"), QStringLiteral("#000000"), 4, {0.1, 0.1});
    drawing.begin_label({0.2, 0.2});
    drawing.load(document_of({stroke(0.5, 0.5, 0.6, 0.6)}, "OS"));
    EXPECT_FALSE(drawing.drawing_item());
    EXPECT_FALSE(drawing.label_drag());
    // If the drag were still active, this point would be attached to the last item of the loaded
    // document.
    EXPECT_FALSE(drawing.extend_item({0.7, 0.7}));
    EXPECT_EQ(drawing.items().size(), 1u);
    EXPECT_EQ(drawing.eye(), QLatin1String("OS"));
}

TEST(DrawingDocumentHistory, UndoRedoAndClear)
{
    const Json a = stroke(0.1, 0.1, 0.2, 0.2);
    const Json b = stroke(0.3, 0.3, 0.4, 0.4);
    const Json c = stroke(0.5, 0.5, 0.6, 0.6);
    DrawingDocument drawing = DrawingDocument::from_json(document_of({a, b, c}));

    // clear moves the items to the redo list in such an order that redo brings them back oldest
    // first: a, then b, then c. It is not itself a step that undo can take back.
    EXPECT_TRUE(drawing.clear());
    EXPECT_TRUE(drawing.items().empty());
    EXPECT_FALSE(drawing.undo()) << "undo after clear does nothing";
    EXPECT_TRUE(drawing.redo());
    EXPECT_EQ(drawing.items(), (std::vector<Json> {a}));
    EXPECT_TRUE(drawing.redo());
    EXPECT_TRUE(drawing.redo());
    EXPECT_EQ(drawing.items(), (std::vector<Json> {a, b, c}));
    EXPECT_FALSE(drawing.redo());
    EXPECT_FALSE(DrawingDocument().clear());

    // Undo takes the newest item first, so c and then b move to the redo list, and redo returns b.
    EXPECT_TRUE(drawing.undo());
    EXPECT_TRUE(drawing.undo());
    EXPECT_EQ(drawing.items(), (std::vector<Json> {a}));
    EXPECT_TRUE(drawing.redo());
    EXPECT_EQ(drawing.items(), (std::vector<Json> {a, b}));

    // Drawing something new forgets what could be redone.
    drawing.begin_item(QStringLiteral("pen"), QStringLiteral("#000000"), 4, {0.9, 0.9});
    drawing.extend_item({0.95, 0.9});
    drawing.finish_item();
    EXPECT_FALSE(drawing.redo());
    EXPECT_EQ(drawing.items().size(), 3u);

    // So does adding a label, and erasing; loading forgets the redo list too.
    drawing.undo();
    EXPECT_TRUE(
        drawing.add_label(QStringLiteral("#000000"), 4, {0, 0}, {1, 1}, QStringLiteral("x")));
    EXPECT_FALSE(drawing.redo());
    drawing.undo();
    // Hits the first point of a, the oldest item, and leaves b for the undo that refills the redo
    // list before the load.
    EXPECT_TRUE(drawing.erase_at(px(0.1, 0.1), SQUARE));
    EXPECT_FALSE(drawing.redo());
    drawing.undo();
    drawing.load(document_of({}));
    EXPECT_FALSE(drawing.redo());
}

TEST(DrawingDocumentEraser, TakesTheOldestItemWithAStoredPointCloserThan14Pixels)
{
    // Both strokes start at the same point, so a click there is equally close to each and only
    // their age decides.
    const Json old_item = stroke(0.5, 0.5, 0.5, 0.9);
    const Json new_item = stroke(0.5, 0.5, 0.1, 0.1);
    DrawingDocument drawing = DrawingDocument::from_json(document_of({old_item, new_item}));

    // (5, 5) is about 7.1 pixels away, within reach of both strokes; one call removes a single
    // item.
    EXPECT_TRUE(drawing.erase_at(px(0.5, 0.5) + QPointF(5, 5), SQUARE));
    EXPECT_EQ(drawing.items(), (std::vector<Json> {new_item}));

    struct Case
    {
        QPointF offset;
        bool erased;
    };
    // The distance is measured in a straight line and must be below 14: (9.8, 9.8) is 13.86 away
    // and erases, (9.9, 9.9) is 14.001 away and does not.
    const Case cases[] = {
        {{14, 0}, false},   {{0, -14}, false},   {{13.99, 0}, true},
        {{9.8, 9.8}, true}, {{9.9, 9.9}, false}, {{0, 0}, true},
    };
    for (const Case &c : cases) {
        // A fresh drawing for each case, because a hit removes the only item.
        DrawingDocument one = DrawingDocument::from_json(document_of({new_item}));
        EXPECT_EQ(one.erase_at(px(0.1, 0.1) + c.offset, SQUARE), c.erased)
            << c.offset.x() << "," << c.offset.y();
    }
}

TEST(DrawingDocumentEraser, OnlyStoredPointsCountAndALabelWithoutAnchorIsAtTheCorner)
{
    // A long straight stroke of two points: its middle is not near any stored point.
    DrawingDocument drawing = DrawingDocument::from_json(document_of({stroke(0.1, 0.5, 0.9, 0.5)}));
    // The ends are 0.4 * 564 = 225.6 pixels away from the middle, although the drawn line passes
    // right under the click.
    EXPECT_FALSE(drawing.erase_at(px(0.5, 0.5), SQUARE));
    EXPECT_TRUE(drawing.erase_at(px(0.9, 0.5), SQUARE));

    const Json label = parse(R"({"type": "label", "label": [0.8, 0.8], "text": "x"})");
    // The missing anchor counts as (0, 0), the top left corner of the square, so such a label can
    // be erased there as well as at its text.
    EXPECT_EQ(eraser_points(label), (std::vector<QPointF> {{0, 0}, {0.8, 0.8}}));
    DrawingDocument labelled = DrawingDocument::from_json(document_of({label}));
    EXPECT_TRUE(labelled.erase_at(SQUARE.topLeft() + QPointF(3, 3), SQUARE));

    const Json object
        = make_object(QStringLiteral("tear"), QStringLiteral("#000000"), 4, {0.2, 0.2});
    DrawingDocument placed = DrawingDocument::from_json(document_of({object}));
    // Both stored points of the object lie at (0.2, 0.2). A click 20 pixels away misses and one 10
    // pixels away hits, whatever the size of the symbol on the screen.
    EXPECT_FALSE(placed.erase_at(px(0.2, 0.2) + QPointF(20, 0), SQUARE));
    EXPECT_TRUE(placed.erase_at(px(0.2, 0.2) + QPointF(10, 0), SQUARE));
}

TEST(SemanticObjects, TwelveKeysWithTheirLabels)
{
    ASSERT_EQ(SEMANTIC_DRAWING_OBJECTS.size(), 12u);
    EXPECT_STREQ(SEMANTIC_DRAWING_OBJECTS.front().key, "tear");
    EXPECT_STREQ(SEMANTIC_DRAWING_OBJECTS.back().key, "scleral_buckle");
    EXPECT_EQ(SEMANTIC_OBJECT_NAMES.size(), 12u);
    EXPECT_EQ(semantic_object_label(QStringLiteral("laser")), QLatin1String("Laser treatment"));
    EXPECT_EQ(semantic_object_label(QStringLiteral("pvr")),
              QLatin1String("Proliferative vitreoretinopathy (PVR)"));
    // An unknown key gives an empty label instead of an error. Documents may contain such objects,
    // as the "staphyloma" item in the writing test shows.
    EXPECT_TRUE(semantic_object_label(QStringLiteral("staphyloma")).isEmpty());
}
