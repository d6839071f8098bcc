#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tvm {

// A note pinned to a moment of the video (seconds on the file's time line).
struct Annotation
{
    std::optional<double> timestamp;
    QString text;
    bool minimized = false;
    std::optional<QString> source; // "ai_coach" for the coach's review note
    std::optional<QString> step; // "full_case" on that note

    bool operator==(const Annotation &) const = default;

    // The case file's object, keys "timestamp", "text", "minimized", then the optional ones.
    nlohmann::ordered_json to_json() const;
    // Tolerant of missing or mistyped keys (they stay absent / default).
    static Annotation from_json(const nlohmann::ordered_json &object);
};

// The case's notes. Notes are only appended, so an index identifies a note for the life of
// the list. Owned by the timing controller.
class AnnotationList final
{
public:
    static constexpr double SHOW_WINDOW = 0.5; // seconds a note stays "due" after its moment
    static inline const QString AI_COACH_SOURCE = QStringLiteral("ai_coach");

    const std::vector<Annotation> &items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Annotation &at(std::size_t index) const { return items_.at(index); }

    // Appends a note at `timestamp` with the trimmed text; gives its index, or nothing when
    // the text is blank.
    std::optional<int> add(double timestamp, const QString &text);
    void replace(std::vector<Annotation> items) { items_ = std::move(items); }
    void clear() { items_.clear(); }

    // The first note (in list order) whose moment lies 0 to 0.5 s before `position`; coach
    // notes and notes without a time are never due.
    std::optional<int> due_at(double position) const;

private:
    std::vector<Annotation> items_;
};

} // namespace tvm
