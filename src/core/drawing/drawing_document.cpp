/*
 * Reads, builds and edits the items of a drawing, which stay in their stored JSON form throughout.
 * The free functions read single fields leniently and give a default or nothing where a value has
 * the wrong type. DrawingDocument moves items between the item list and the redo list, and a new
 * item or an erasure empties the latter. A stroke or object drag runs through begin_item,
 * extend_item and finish_item on an item already in the list, whereas a label drag is held apart
 * until add_label is called.
 */
#include "core/drawing/drawing_document.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace tvm::drawing {

namespace {

std::map<QString, QString> build_object_names()
{
    std::map<QString, QString> names;
    for (const auto &object : SEMANTIC_DRAWING_OBJECTS)
        names.emplace(QString::fromLatin1(object.key), QString::fromLatin1(object.label));
    return names;
}

// Gives null for a non-object or an absent key. A key that holds a JSON null still gives a
// pointer, so callers test the type as well. The pointer leads into `item` and lasts only as long
// as that stays unchanged.
const Json *member(const Json &item, const char *key)
{
    if (!item.is_object())
        return nullptr;
    const auto it = item.find(key);
    return it == item.end() ? nullptr : &*it;
}

std::optional<QPointF> position_from(const Json &value)
{
    // Elements past the second are ignored: [0.2, 0.3, 9] reads as (0.2, 0.3). The range is not
    // checked, so positions outside the unit square come through.
    if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number())
        return std::nullopt;
    const double x = value[0].get<double>();
    const double y = value[1].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return QPointF(x, y);
}

QString text_of(const Json *value, const QString &fallback)
{
    if (value && value->is_string())
        return QString::fromStdString(value->get<std::string>());
    return fallback;
}

} // namespace

// Filled during static initialisation, so a static initialiser in another source file cannot count
// on finding it ready.
const std::map<QString, QString> SEMANTIC_OBJECT_NAMES = build_object_names();

QString semantic_object_label(const QString &key)
{
    const auto it = SEMANTIC_OBJECT_NAMES.find(key);
    return it == SEMANTIC_OBJECT_NAMES.end() ? QString() : it->second;
}

QString normalize_eye(const QString &eye)
{
    const QString upper = eye.toUpper();
    const bool left = upper == QLatin1String(LEFT_EYE) || upper == QLatin1String("LEFT");
    return QString::fromLatin1(left ? LEFT_EYE : RIGHT_EYE);
}

QRectF drawing_square(double width, double height)
{
    // A 400 x 300 widget gives side 300 - 36 = 264 at (68, 18). The lower limit keeps the side
    // above zero, which to_normalized needs for its division.
    const double side = std::max<double>(MIN_SQUARE_SIDE, std::min(width, height) - SQUARE_MARGIN);
    return {(width - side) / 2.0, (height - side) / 2.0, side, side};
}

QPointF to_normalized(const QPointF &pixel, const QRectF &square)
{
    // With the square at (68, 18) and side 264, pixel (200, 150) becomes (0.5, 0.5).
    return {(pixel.x() - square.left()) / square.width(),
            (pixel.y() - square.top()) / square.height()};
}

QPointF to_pixels(const QPointF &normalized, const QRectF &square)
{
    return {square.left() + normalized.x() * square.width(),
            square.top() + normalized.y() * square.height()};
}

bool inside_unit_square(const QPointF &normalized)
{
    return normalized.x() >= 0.0 && normalized.x() <= 1.0 && normalized.y() >= 0.0
        && normalized.y() <= 1.0;
}

QString item_type(const Json &item)
{
    return text_of(member(item, "type"), QString::fromLatin1(TOOL_PEN));
}

ItemKind item_kind(const Json &item)
{
    const QString type = item_type(item);
    if (type == QLatin1String(TYPE_SEMANTIC))
        return ItemKind::Object;
    if (type == QLatin1String(TOOL_LABEL))
        return ItemKind::Label;
    return ItemKind::Stroke;
}

QColor item_color(const Json &item)
{
    // An empty or unknown colour name makes an invalid QColor, so a missing value and a bad one
    // both end at the default.
    const QColor color(text_of(member(item, "color"), QString()));
    return color.isValid() ? color : QColor(QString::fromLatin1(DEFAULT_COLOR));
}

double item_width(const Json &item)
{
    const Json *width = member(item, "width");
    if (!width || !width->is_number())
        return DEFAULT_WIDTH;
    // A hand-edited width of thousands of pixels would cover the drawing; keep the UI range.
    return std::clamp(width->get<double>(), 1.0, 14.0);
}

QString item_object(const Json &item)
{
    return text_of(member(item, "object"), QString::fromLatin1(DEFAULT_OBJECT));
}

std::vector<QPointF> item_points(const Json &item)
{
    std::vector<QPointF> points;
    const Json *stored = member(item, "points");
    if (!stored || !stored->is_array())
        return points;
    points.reserve(stored->size());
    for (const Json &value : *stored) {
        // Malformed positions are skipped, so an index in the result need not match the index in
        // the stored array.
        if (const auto point = position_from(value))
            points.push_back(*point);
    }
    return points;
}

std::optional<QPointF> item_position(const Json &item, const char *key)
{
    const Json *value = member(item, key);
    return value ? position_from(*value) : std::nullopt;
}

QString item_text(const Json &item)
{
    return text_of(member(item, "text"), QString());
}

Json position_json(const QPointF &normalized)
{
    return Json::array({normalized.x(), normalized.y()});
}

Json make_stroke(const QString &type, const QString &color, int width, const QPointF &first)
{
    Json item = Json::object();
    // Json is an ordered type: the order of these assignments is the order in which the keys are
    // written out.
    item["type"] = type.toStdString();
    item["color"] = color.toStdString();
    item["width"] = width;
    item["points"] = Json::array({position_json(first)});
    return item;
}

Json make_object(const QString &key, const QString &color, int width, const QPointF &centre)
{
    Json item = Json::object();
    item["type"] = TYPE_SEMANTIC;
    item["object"] = key.toStdString();
    item["color"] = color.toStdString();
    item["width"] = width;
    // The centre is stored twice, the second entry being the drag end. extend_item overwrites that
    // entry, and an object placed by a plain click keeps both equal.
    item["points"] = Json::array({position_json(centre), position_json(centre)});
    return item;
}

Json make_label(const QString &color, int width, const QPointF &anchor, const QPointF &end,
                const QString &text)
{
    Json item = Json::object();
    item["type"] = TOOL_LABEL;
    item["color"] = color.toStdString();
    item["width"] = width;
    item["anchor"] = position_json(anchor);
    // The key "label" holds the position of the text end; the words themselves go under "text".
    item["label"] = position_json(end);
    item["text"] = text.toStdString();
    return item;
}

std::vector<QPointF> eraser_points(const Json &item)
{
    if (item_kind(item) != ItemKind::Label)
        return item_points(item);
    return {item_position(item, "anchor").value_or(QPointF(0, 0)),
            item_position(item, "label").value_or(QPointF(0, 0))};
}

DrawingDocument DrawingDocument::from_json(const Json &document)
{
    DrawingDocument drawing;
    drawing.load(document);
    return drawing;
}

void DrawingDocument::load(const Json &document)
{
    // Everything is reset before the input is looked at, so each early return leaves a valid empty
    // drawing. The drag has to go too, since current_ is an index into the old items.
    end_drags();
    redo_.clear();
    items_.clear();
    eye_ = QString::fromLatin1(RIGHT_EYE);
    if (!document.is_object())
        return;
    eye_ = normalize_eye(text_of(member(document, "eye"), QString()));
    const Json *items = member(document, "items");
    if (!items || !items->is_array())
        return;
    // Items are copied without checking; the reading functions cope with damaged ones later.
    items_.assign(items->begin(), items->end());
}

Json DrawingDocument::to_json() const
{
    Json document = Json::object();
    document["version"] = DOCUMENT_VERSION;
    document["eye"] = eye_.toStdString();
    document["items"] = Json::array();
    for (const Json &item : items_)
        document["items"].push_back(item);
    return document;
}

void DrawingDocument::end_drags()
{
    current_.reset();
    label_drag_.reset();
}

bool DrawingDocument::undo()
{
    // Ending the drag first keeps current_ from pointing at an item that is about to leave the
    // list. An undo in the middle of a stroke moves the unfinished stroke to the redo list.
    end_drags();
    if (items_.empty())
        return false;
    redo_.push_back(std::move(items_.back()));
    items_.pop_back();
    return true;
}

bool DrawingDocument::redo()
{
    end_drags();
    if (redo_.empty())
        return false;
    items_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    return true;
}

bool DrawingDocument::clear()
{
    end_drags();
    if (items_.empty())
        return false;
    // Newest first, so that redo (which takes the last entry) restores the oldest first.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        redo_.push_back(std::move(*it));
    items_.clear();
    return true;
}

void DrawingDocument::begin_item(const QString &tool, const QString &color, int width,
                                 const QPointF &position)
{
    redo_.clear();
    label_drag_.reset();
    const QString prefix = QString::fromLatin1(SEMANTIC_PREFIX);
    // "semantic:tear" makes an object with the key "tear"; a tool without the prefix becomes the
    // stroke type as it stands.
    if (tool.startsWith(prefix))
        items_.push_back(make_object(tool.mid(prefix.size()), color, width, position));
    else
        items_.push_back(make_stroke(tool, color, width, position));
    // Kept as an index, not a pointer, because the vector may move its items when it grows.
    current_ = items_.size() - 1;
}

bool DrawingDocument::extend_item(const QPointF &position)
{
    if (!current_ || *current_ >= items_.size() || !inside_unit_square(position))
        return false;
    Json &item = items_[*current_];
    Json &points = item["points"];
    // An object has exactly two points from make_object, so its drag end is replaced; a stroke
    // gains a point with each call.
    if (item_kind(item) == ItemKind::Object)
        points[1] = position_json(position);
    else
        points.push_back(position_json(position));
    return true;
}

void DrawingDocument::finish_item()
{
    if (current_ && *current_ < items_.size()) {
        const Json &item = items_[*current_];
        // Objects are exempt because they start with two points, so a click is enough to place
        // one. A stroke dropped here does not reach the redo list.
        if (item_kind(item) != ItemKind::Object && item["points"].size() < 2)
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*current_));
    }
    current_.reset();
}

void DrawingDocument::begin_label(const QPointF &position)
{
    // The start is stored as given; only later moves are clamped.
    label_drag_ = std::make_pair(position, position);
}

void DrawingDocument::move_label(const QPointF &position)
{
    if (!label_drag_)
        return;
    // A pointer at (1.2, -0.1) is stored as (1, 0), so the label end follows the edge instead of
    // stopping as a stroke does.
    label_drag_->second
        = QPointF(std::clamp(position.x(), 0.0, 1.0), std::clamp(position.y(), 0.0, 1.0));
}

bool DrawingDocument::add_label(const QString &color, int width, const QPointF &anchor,
                                const QPointF &end, const QString &text)
{
    const QString trimmed = text.trimmed();
    // Returns before the redo list is emptied, so a label with blank text costs no redo steps. A
    // label drag in progress is left alone either way; cancel_label ends it.
    if (trimmed.isEmpty())
        return false;
    redo_.clear();
    items_.push_back(make_label(color, width, anchor, end, trimmed));
    return true;
}

bool DrawingDocument::erase_at(const QPointF &pixel, const QRectF &square)
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto points = eraser_points(items_[i]);
        const bool hit = std::any_of(points.begin(), points.end(), [&](const QPointF &point) {
            // Distances are measured in pixels, so the eraser's reach does not scale with the
            // square. Only stored points count: a click on the line midway between two distant
            // points misses.
            return QLineF(to_pixels(point, square), pixel).length() < ERASER_RADIUS;
        });
        if (!hit)
            continue;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps a running drag on its own item. With current_ at 3, erasing item 1 shifts it to 2,
        // and erasing item 3 itself ends the drag.
        if (current_ && *current_ == i)
            current_.reset();
        else if (current_ && *current_ > i)
            --*current_;
        redo_.clear();
        return true;
    }
    return false;
}

} // namespace tvm::drawing
