#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

class QLabel;

namespace tvm {

// The counter of vitreoretinal skills on the "Timer" tab, visible in vitreoretinal mode.
// Owned by the main window; its counts survive mode switches. This version keeps the
// skills document and shows the counts as text.
class VitreoretinalSkillsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VitreoretinalSkillsWidget(QWidget *parent = nullptr);

    // The skills document (a JSON object stored in the case file).
    nlohmann::ordered_json document() const;
    void load_document(const nlohmann::ordered_json &document);
    // Every count back to 0.
    void reset_counts();

private:
    void show_counts();

    nlohmann::ordered_json document_;
    QLabel *summary_ = nullptr;
};

} // namespace tvm
