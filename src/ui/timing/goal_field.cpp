#include "goal_field.h"

#include "core/timing/goal_targets.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tvm {

namespace {
const QString PLAIN = QStringLiteral("font-size: 11px; color: #999;");
const QString WRONG = QStringLiteral("font-size: 11px; color: #ff4040;");
} // namespace

GoalField::GoalField(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    input = new QLineEdit(this);
    input->setPlaceholderText(QStringLiteral("none (m:ss)"));
    input->setToolTip(QStringLiteral("A goal total time for this procedure, e.g. 18:30: each "
                                     "step gets a target split from your history"));
    input->setAccessibleName(QStringLiteral("goal"));
    layout->addWidget(input);
    plan_label = new QLabel(this);
    plan_label->setWordWrap(true);
    plan_label->setStyleSheet(PLAIN);
    plan_label->hide();
    layout->addWidget(plan_label);
    connect(input, &QLineEdit::editingFinished, this, &GoalField::take_input);
}

void GoalField::set_goal(std::optional<double> seconds)
{
    goal_ = seconds;
    input->setText(seconds ? goal_text(*seconds) : QString());
    set_plan_text({});
}

void GoalField::set_plan_text(const QString &text)
{
    plan_label->setStyleSheet(text.startsWith(QLatin1String("Unreachable")) ? WRONG : PLAIN);
    plan_label->setText(text);
    plan_label->setAccessibleDescription(text);
    plan_label->setVisible(!text.isEmpty());
}

void GoalField::take_input()
{
    const QString text = input->text().trimmed();
    const std::optional<double> typed = parse_goal_text(text);
    if (!text.isEmpty() && !typed) {
        // The previous goal stays in force until a readable one replaces it.
        plan_label->setStyleSheet(WRONG);
        plan_label->setText(QStringLiteral("Type the goal as m:ss, e.g. 18:30"));
        plan_label->show();
        return;
    }
    if (typed == goal_)
        return;
    goal_ = typed;
    if (typed)
        input->setText(goal_text(*typed));
    else
        set_plan_text({});
    emit goal_changed(goal_);
}

} // namespace tvm
