#include "vitreoretinal_skills_widget.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tvm {

VitreoretinalSkillsWidget::VitreoretinalSkillsWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *box = new QGroupBox(tr("vitreoretinal skills"), this);
    auto *box_layout = new QVBoxLayout(box);
    summary_ = new QLabel(box);
    summary_->setWordWrap(true);
    box_layout->addWidget(summary_);
    box_layout->addStretch(1);
    layout->addWidget(box);
    reset_counts();
}

nlohmann::ordered_json VitreoretinalSkillsWidget::document() const
{
    return document_;
}

void VitreoretinalSkillsWidget::load_document(const nlohmann::ordered_json &document)
{
    document_ = document.is_object() ? document : nlohmann::ordered_json::object();
    if (!document_.contains("counts") || !document_["counts"].is_object())
        document_["counts"] = nlohmann::ordered_json::object();
    show_counts();
}

void VitreoretinalSkillsWidget::reset_counts()
{
    if (!document_.is_object())
        document_ = nlohmann::ordered_json::object();
    auto &counts = document_["counts"];
    if (!counts.is_object())
        counts = nlohmann::ordered_json::object();
    for (auto &item : counts.items())
        item.value() = 0;
    show_counts();
}

void VitreoretinalSkillsWidget::show_counts()
{
    QStringList lines;
    for (const auto &item : document_["counts"].items())
        lines << QStringLiteral("%1: %2").arg(QString::fromStdString(item.key()),
                                              QString::fromStdString(item.value().dump()));
    summary_->setText(lines.isEmpty() ? tr("no skills counted") : lines.join(QLatin1Char('\n')));
}

} // namespace tvm
