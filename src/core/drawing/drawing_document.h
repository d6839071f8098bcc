#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <vector>

// The retinal drawing as a document of items in drawing-square coordinates. This is the one
// place that knows the stored format: the canvas edits through it and the case file stores
// what `to_json` gives.
namespace tvm::drawing {

using Json = nlohmann::ordered_json;

inline constexpr int DOCUMENT_VERSION = 2;
inline constexpr const char *DEFAULT_COLOR = "#e53935";
inline constexpr int DEFAULT_WIDTH = 4;
inline constexpr const char *DEFAULT_OBJECT = "tear";
inline constexpr const char *RIGHT_EYE = "OD";
inline constexpr const char *LEFT_EYE = "OS";

// Tool values as the canvas takes them; objects are SEMANTIC_PREFIX followed by their key.
inline constexpr const char *TOOL_PEN = "pen";
inline constexpr const char *TOOL_DOTTED = "dotted";
inline constexpr const char *TOOL_XLINE = "xline";
inline constexpr const char *TOOL_LABEL = "label";
inline constexpr const char *TOOL_ERASER = "eraser";
inline constexpr const char *SEMANTIC_PREFIX = "semantic:";
inline constexpr const char *TYPE_SEMANTIC = "semantic";

// The eraser takes an item with a stored point closer than this (pixels, strictly).
inline constexpr double ERASER_RADIUS = 14.0;
// The drawing square is the widget's smaller side less this margin, at least MIN_SQUARE_SIDE.
inline constexpr int SQUARE_MARGIN = 36;
inline constexpr int MIN_SQUARE_SIDE = 10;

struct SemanticObject
{
    const char *label;
    const char *key;
};

// The clinical objects in the order the tool list offers them.
inline constexpr std::array<SemanticObject, 12> SEMANTIC_DRAWING_OBJECTS = {{
    {"Retinal tear", "tear"},
    {"Retinal hole", "retinal_hole"},
    {"Lattice degeneration", "lattice"},
    {"Retinal detachment", "detachment"},
    {"Weiss ring", "weiss_ring"},
    {"Epiretinal membrane (ERM)", "erm"},
    {"Macular hole", "macular_hole"},
    {"Hemorrhage", "hemorrhage"},
    {"Laser treatment", "laser"},
    {"Retinectomy", "retinectomy"},
    {"Proliferative vitreoretinopathy (PVR)", "pvr"},
    {"Scleral buckle", "scleral_buckle"},
}};

// Object key -> label, built from SEMANTIC_DRAWING_OBJECTS.
extern const std::map<QString, QString> SEMANTIC_OBJECT_NAMES;
// The label of an object key; empty for a key that names no object.
QString semantic_object_label(const QString &key);

// "OS" for "OS"/"LEFT" in any case, "OD" for everything else.
QString normalize_eye(const QString &eye);

// The drawing square of a widget of the given size: side max(10, min(w, h) - 36), centred.
QRectF drawing_square(double width, double height);
// Pixel position <-> position relative to the square ((0, 0) top-left, (1, 1) bottom-right).
QPointF to_normalized(const QPointF &pixel, const QRectF &square);
QPointF to_pixels(const QPointF &normalized, const QRectF &square);
bool inside_unit_square(const QPointF &normalized);

// Reading one item with the defaults of the format. Values of the wrong JSON type count as
// missing, so a damaged item is drawn as well as it can be and never stops the drawing.
enum class ItemKind { Stroke, Object, Label };
QString item_type(const Json &item); // "pen" when missing
ItemKind item_kind(const Json &item); // anything unknown is a stroke
QColor item_color(const Json &item); // #e53935 when missing or not a colour
// 4 when missing; a stored width outside 1 ... 14 is drawn at the nearest end of that range.
double item_width(const Json &item);
QString item_object(const Json &item); // "tear" when missing
std::vector<QPointF> item_points(const Json &item); // the well-formed positions of "points"
std::optional<QPointF> item_position(const Json &item, const char *key);
QString item_text(const Json &item);

// A position as stored: [x, y], unrounded.
Json position_json(const QPointF &normalized);

// Builders for the items the canvas makes, with the keys in their stored order.
Json make_stroke(const QString &type, const QString &color, int width, const QPointF &first);
Json make_object(const QString &key, const QString &color, int width, const QPointF &centre);
Json make_label(const QString &color, int width, const QPointF &anchor, const QPointF &end,
                const QString &text);

// The drawing: the eye, the items (oldest first), the redo list and the drag in progress.
// Items are kept as the JSON objects they are stored as, so items this version does not know
// are written back exactly as they were read.
class DrawingDocument final
{
public:
    // Empty drawing of the right eye.
    DrawingDocument() = default;

    // An absent (null) or non-object document is an empty drawing; see the format rules.
    static DrawingDocument from_json(const Json &document);
    // {"version": 2, "eye": ..., "items": [...]}, a deep copy.
    Json to_json() const;

    // Replaces eye and items, forgets the redo list and any drag in progress.
    void load(const Json &document);

    const QString &eye() const { return eye_; }
    void set_eye(const QString &eye) { eye_ = normalize_eye(eye); }
    const std::vector<Json> &items() const { return items_; }
    const std::vector<Json> &redo_items() const { return redo_; }

    // Undo, redo and clear; each gives true when the drawing changed.
    bool undo();
    bool redo();
    bool clear();

    // A stroke or object drag. `tool` is a stroke tool or SEMANTIC_PREFIX + key. The item is
    // appended at once so that it shows while the drag goes on; the redo list is emptied.
    void begin_item(const QString &tool, const QString &color, int width, const QPointF &position);
    bool drawing_item() const { return current_.has_value(); }
    // Extends the stroke or moves the object's drag end; positions outside the square are
    // dropped. Gives true when the item changed.
    bool extend_item(const QPointF &position);
    // Ends the drag; a stroke of fewer than two points is taken away again.
    void finish_item();

    // A label pointer drag: start and current end (clamped into the square).
    void begin_label(const QPointF &position);
    void move_label(const QPointF &position);
    std::optional<std::pair<QPointF, QPointF>> label_drag() const { return label_drag_; }
    void cancel_label() { label_drag_.reset(); }
    // Adds a label; false (nothing added) when the trimmed text is empty.
    bool add_label(const QString &color, int width, const QPointF &anchor, const QPointF &end,
                   const QString &text);

    // Removes the oldest item with a stored point within ERASER_RADIUS of `pixel`, the points
    // placed in `square`. Gives true when an item went.
    bool erase_at(const QPointF &pixel, const QRectF &square);

private:
    void end_drags();

    QString eye_ = QString::fromLatin1(RIGHT_EYE);
    std::vector<Json> items_;
    std::vector<Json> redo_;
    std::optional<std::size_t> current_;
    std::optional<std::pair<QPointF, QPointF>> label_drag_;
};

// The points the eraser tests for an item: its "points", or for a label its anchor and text
// end (a missing one at (0, 0)).
std::vector<QPointF> eraser_points(const Json &item);

} // namespace tvm::drawing
