// The drawing's shapes checked by painting them: pixels where the documented geometry puts
// ink (and where it puts none), for objects turned and sized by their drag.
#include "core/drawing/drawing_geometry.h"
#include "core/drawing/drawing_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QtMath>

#include <cmath>

using namespace tvm::drawing;

namespace {

constexpr int SIDE = 400;
const QRectF SQUARE(0, 0, SIDE, SIDE);
const QColor INK(0x15, 0x65, 0xc0);
const QPointF CENTRE(200, 200);

QPointF norm(const QPointF &pixel)
{
    return to_normalized(pixel, SQUARE);
}

// An object placed at CENTRE by a drag to `drag_end` (pixels).
Json object_item(const char *key, const QPointF &drag_end, int width = 4)
{
    Json item = make_object(QString::fromLatin1(key), INK.name(), width, norm(CENTRE));
    item["points"][1] = position_json(norm(drag_end));
    return item;
}

QImage paint(const Json &item)
{
    QImage image(SIDE, SIDE, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_item(painter, item, SQUARE, QFont());
    return image;
}

QColor at(const QImage &image, const QPointF &p)
{
    return image.pixelColor(qRound(p.x() - 0.5), qRound(p.y() - 0.5));
}

// Clearly darker than the white paper at p (antialiased edges included).
bool inked(const QImage &image, const QPointF &p)
{
    const QColor c = at(image, p);
    return c.red() < 200 || c.green() < 200;
}

// A point at `degrees` (clockwise on screen) and radius `r` around CENTRE.
QPointF around(double degrees, double r)
{
    const double a = qDegreesToRadians(degrees);
    return CENTRE + QPointF(r * std::cos(a), r * std::sin(a));
}

const QPointF RIGHT = CENTRE + QPointF(150, 0); // angle 0, size capped at 90
const QPointF DOWN = CENTRE + QPointF(0, 150); // angle 90
const QPointF LEFT = CENTRE + QPointF(-150, 0); // angle 180

} // namespace

TEST(ObjectFrame, SizeIsTheDragClampedAndAngleItsDirection)
{
    struct Case
    {
        QPointF drag;
        double size;
        double angle;
    };
    const Case cases[] = {
        {{0, 0}, 24, 0}, // a click: smallest, unrotated
        {{0, 2.9}, 24, 0}, // too short to turn
        {{0, 3}, 24, 90}, // 3 px turns it
        {{40, 0}, 40, 0},
        {{200, 0}, 90, 0},
        {{-60, 0}, 60, 180},
        {{0, -50}, 50, -90},
        {{30, 40}, 50, qRadiansToDegrees(std::atan2(40.0, 30.0))},
    };
    for (const Case &c : cases) {
        const ObjectFrame frame = object_frame(CENTRE, CENTRE + c.drag);
        EXPECT_DOUBLE_EQ(frame.size, c.size) << c.drag.x() << "," << c.drag.y();
        EXPECT_NEAR(std::fmod(frame.angle + 360, 360), std::fmod(c.angle + 360, 360), 1e-9);
        EXPECT_DOUBLE_EQ(frame.h(), 0.58 * c.size);
    }
    EXPECT_DOUBLE_EQ(object_pen_width(1), 1.5);
    EXPECT_DOUBLE_EQ(object_pen_width(4), 2.6);
    EXPECT_DOUBLE_EQ(object_pen_width(14), 0.65 * 14);
}

TEST(ObjectShapes, MacularHoleTurnsWithTheDrag)
{
    // w = 90: rings of radius 25.2 and 10.8, ticks along the frame's x axis from 26.1 to 34.2.
    const QImage flat = paint(object_item("macular_hole", RIGHT));
    EXPECT_TRUE(inked(flat, CENTRE + QPointF(31, 0)));
    EXPECT_TRUE(inked(flat, CENTRE + QPointF(-31, 0)));
    EXPECT_FALSE(inked(flat, CENTRE + QPointF(0, 31)));
    EXPECT_TRUE(inked(flat, CENTRE + QPointF(0, -25.2)));
    EXPECT_TRUE(inked(flat, CENTRE + QPointF(0, 10.8)));
    EXPECT_FALSE(inked(flat, CENTRE));
    EXPECT_FALSE(inked(flat, CENTRE + QPointF(0, 18)));

    const QImage turned = paint(object_item("macular_hole", DOWN));
    EXPECT_TRUE(inked(turned, CENTRE + QPointF(0, 31)));
    EXPECT_TRUE(inked(turned, CENTRE + QPointF(0, -31)));
    EXPECT_FALSE(inked(turned, CENTRE + QPointF(31, 0)));

    // The size stops at 90 px however long the drag.
    const QImage longer = paint(object_item("macular_hole", CENTRE + QPointF(190, 0)));
    EXPECT_EQ(longer, flat);
}

TEST(ObjectShapes, LaserDotsSitEvery45DegreesFromTheDragDirection)
{
    // Radius 0.34 w = 30.6, dots of radius 4.05.
    const QImage flat = paint(object_item("laser", RIGHT));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(at(flat, around(45 * k, 30.6)), INK) << k;
        EXPECT_FALSE(inked(flat, around(45 * k + 22.5, 30.6))) << k;
    }
    EXPECT_FALSE(inked(flat, CENTRE));

    const QImage turned = paint(object_item("laser", around(22.5, 120)));
    EXPECT_EQ(at(turned, around(22.5, 30.6)), INK);
    EXPECT_FALSE(inked(turned, around(0, 30.6)));

    // A click gives the smallest laser: radius 0.34 x 24, dots of 2.5.
    const QImage click = paint(object_item("laser", CENTRE));
    EXPECT_TRUE(inked(click, around(90, 8.16)));
    EXPECT_FALSE(inked(click, around(90, 30.6)));
}

TEST(ObjectShapes, ArcsFollowQtsCounterClockwiseConvention)
{
    // Scleral buckle: radius 49.5 from 205 to 335 degrees counter-clockwise, i.e. the lower
    // part of the circle on screen; dragged to the left it lies on the upper part.
    const QImage buckle = paint(object_item("scleral_buckle", RIGHT));
    EXPECT_EQ(at(buckle, CENTRE + QPointF(0, 49.5)), INK);
    EXPECT_FALSE(inked(buckle, CENTRE + QPointF(0, -49.5)));
    EXPECT_FALSE(inked(buckle, CENTRE + QPointF(-49.5, 0)));
    const QImage flipped = paint(object_item("scleral_buckle", LEFT));
    EXPECT_EQ(at(flipped, CENTRE + QPointF(0, -49.5)), INK);
    EXPECT_FALSE(inked(flipped, CENTRE + QPointF(0, 49.5)));

    // Retinectomy: the arc (radius 45, 200 to 340 counter-clockwise) lies below; the ticks,
    // placed at angles that run clockwise on screen (210 ... 315), lie above.
    const QImage retinectomy = paint(object_item("retinectomy", RIGHT));
    EXPECT_TRUE(inked(retinectomy, CENTRE + QPointF(0, 45)));
    EXPECT_TRUE(inked(retinectomy, around(280, 44)));
    EXPECT_TRUE(inked(retinectomy, around(210, 44)));
    EXPECT_FALSE(inked(retinectomy, around(262.5, 45)));
    EXPECT_FALSE(inked(retinectomy, around(90, 52)));
}

TEST(ObjectShapes, FillsAndOutlines)
{
    // Hemorrhage: solid colour inside the drop.
    EXPECT_EQ(at(paint(object_item("hemorrhage", RIGHT)), CENTRE), INK);

    // Retinal hole: the inner disc in the lightened colour, an open ring at 30.6.
    const QImage hole = paint(object_item("retinal_hole", RIGHT));
    EXPECT_EQ(at(hole, CENTRE).rgb(), INK.lighter(150).rgb());
    EXPECT_FALSE(inked(hole, CENTRE + QPointF(0, 25.5)));
    EXPECT_TRUE(inked(hole, CENTRE + QPointF(0, 30.6)));

    // Detachment: a faint fill (opacity 55 of 255) in its lower band.
    const QColor faint
        = at(paint(object_item("detachment", RIGHT)), CENTRE + QPointF(0, 0.3 * 52.2));
    const QColor expected((255 * 200 + INK.red() * 55) / 255, (255 * 200 + INK.green() * 55) / 255,
                          (255 * 200 + INK.blue() * 55) / 255);
    EXPECT_NEAR(faint.red(), expected.red(), 2);
    EXPECT_NEAR(faint.green(), expected.green(), 2);
    EXPECT_NEAR(faint.blue(), expected.blue(), 2);

    // Tear: the point of the flap (0, -0.46 h) is up when unturned and down when turned round.
    const double tip = 0.46 * 52.2;
    const QImage tear = paint(object_item("tear", RIGHT));
    EXPECT_TRUE(inked(tear, CENTRE + QPointF(0, -tip)));
    EXPECT_FALSE(inked(tear, CENTRE + QPointF(0, tip)));
    const QImage round = paint(object_item("tear", LEFT));
    EXPECT_TRUE(inked(round, CENTRE + QPointF(0, tip)));
    EXPECT_FALSE(inked(round, CENTRE + QPointF(0, -tip)));
}

TEST(ObjectShapes, PvrIsADashedBoxWithItsName)
{
    const QImage pvr = paint(object_item("pvr", RIGHT));
    // The top edge, y = -0.38 h: dashes, so both ink and gaps along it.
    int ink = 0;
    int gaps = 0;
    for (int x = 170; x <= 230; ++x)
        (inked(pvr, QPointF(x + 0.5, CENTRE.y() - 0.38 * 52.2)) ? ink : gaps)++;
    EXPECT_GT(ink, 10);
    EXPECT_GT(gaps, 5);
    // The word in the middle.
    int letters = 0;
    for (int x = 185; x < 215; ++x)
        for (int y = 193; y < 207; ++y)
            letters += inked(pvr, QPointF(x + 0.5, y + 0.5)) ? 1 : 0;
    EXPECT_GT(letters, 20);
}

TEST(ObjectShapes, UnknownObjectsAndPointlessItemsDrawNothing)
{
    QImage blank(SIDE, SIDE, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(paint(object_item("staphyloma", RIGHT)), blank);
    EXPECT_EQ(paint(Json::parse(R"({"type": "semantic", "object": "laser"})")), blank);
    EXPECT_EQ(paint(Json::parse(R"({"type": "label", "label": [0.5, 0.5], "text": "x"})")), blank);
    EXPECT_EQ(paint(Json::parse(R"({"type": "pen", "points": [[0.5, 0.5]]})")), blank);
    EXPECT_EQ(paint(Json(5)), blank);
    for (const auto &object : SEMANTIC_DRAWING_OBJECTS)
        EXPECT_NE(paint(object_item(object.key, RIGHT)), blank) << object.key;
}

TEST(StrokeShapes, XLineMarksEveryFourWidthsWithoutJoiningThem)
{
    // Width 4: a mark every 16 px at least, each of half-side 6.
    const std::vector<QPointF> points = {{0, 0}, {5, 0}, {15, 0}, {16, 0}, {20, 0}, {33, 0}};
    EXPECT_EQ(xline_mark_centres(points, 4), (std::vector<QPointF> {{0, 0}, {16, 0}, {33, 0}}));
    EXPECT_EQ(xline_mark_centres(points, 1).size(), 3u); // spacing never below 10
    EXPECT_DOUBLE_EQ(xline_half_side(1), 3);
    EXPECT_DOUBLE_EQ(xline_half_side(4), 6);

    // Points every 6 px from x = 100: marks at 100, 118 (the first 16 px on), 136, ...
    Json item = make_stroke(QStringLiteral("xline"), INK.name(), 4, norm({100, 200}));
    for (double x = 106; x <= 200; x += 6)
        item["points"].push_back(position_json(norm({x, 200})));
    const QImage image = paint(item);
    EXPECT_TRUE(inked(image, {104, 204})); // on the first X's diagonal
    EXPECT_TRUE(inked(image, {122, 196})); // the second X, at 118 ...
    EXPECT_FALSE(inked(image, {110, 200})); // ... and nothing between the marks
    EXPECT_FALSE(inked(image, {124, 200})); // nor at a point that made no mark
    EXPECT_FALSE(inked(image, {100, 200 - 9}));
}

TEST(StrokeShapes, LabelHasAnArrowAtItsAnchorAndTextBesideItsEnd)
{
    const Json label
        = make_label(INK.name(), 2, norm({100, 200}), norm({200, 200}), QStringLiteral("Tear"));
    const QImage image = paint(label);
    EXPECT_TRUE(inked(image, {150, 200}));
    // The arrowhead: 10 px strokes 0.45 rad either side of the line, at the anchor.
    EXPECT_TRUE(inked(image, {100 + 9 * std::cos(0.45), 200 + 9 * std::sin(0.45)}));
    EXPECT_TRUE(inked(image, {100 + 9 * std::cos(0.45), 200 - 9 * std::sin(0.45)}));
    EXPECT_FALSE(inked(image, {200 - 9 * std::cos(0.45), 200 + 9 * std::sin(0.45)}));
    int text = 0;
    for (int x = 205; x < 235; ++x)
        for (int y = 180; y < 195; ++y)
            text += inked(image, QPointF(x + 0.5, y + 0.5)) ? 1 : 0;
    EXPECT_GT(text, 10);
}
