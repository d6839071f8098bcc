/*
 * Converts video notes to and from the case file's JSON objects and keeps the list that playback
 * searches for a note to show. add() and due_at() both answer with a position in that list, so a
 * caller's index holds only until replace() or clear() swaps the contents.
 */
#include "annotation_list.h"

namespace tvm {

nlohmann::ordered_json Annotation::to_json() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    // A missing time is written as an explicit null, which from_json() reads back as absent
    // because null is not a number.
    o["timestamp"] = timestamp ? nlohmann::ordered_json(*timestamp) : nlohmann::ordered_json();
    o["text"] = text.toStdString();
    o["minimized"] = minimized;
    if (source)
        o["source"] = source->toStdString();
    if (step)
        o["step"] = step->toStdString();
    return o;
}

Annotation Annotation::from_json(const nlohmann::ordered_json &object)
{
    Annotation a;
    if (!object.is_object())
        return a;
    const auto text_of = [&](const char *key) -> std::optional<QString> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    if (const auto it = object.find("timestamp"); it != object.end() && it->is_number())
        a.timestamp = it->get<double>();
    a.text = text_of("text").value_or(QString());
    if (const auto it = object.find("minimized"); it != object.end() && it->is_boolean())
        a.minimized = it->get<bool>();
    a.source = text_of("source");
    a.step = text_of("step");
    return a;
}

std::optional<int> AnnotationList::add(double timestamp, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    items_.push_back(Annotation {timestamp, trimmed, false, std::nullopt, std::nullopt});
    return int(items_.size()) - 1;
}

std::optional<int> AnnotationList::due_at(double position) const
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Annotation &a = items_[i];
        if (a.source == AI_COACH_SOURCE || !a.timestamp)
            continue;
        // Windows may overlap, and the earlier list entry wins: with notes at 10.0 and 10.3,
        // position 10.4 gives the first and 10.55 the second.
        const double since = position - *a.timestamp;
        if (since >= 0.0 && since <= SHOW_WINDOW)
            return int(i);
    }
    return std::nullopt;
}

} // namespace tvm
