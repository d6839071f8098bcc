/*
 * Builds a line edit for the goal with a message line beneath it, and keeps the last accepted
 * goal. Typed text is parsed when editing finishes: unreadable text shows an error, an unchanged
 * value is ignored, and a new or cleared goal is stored and then emitted. The message line is
 * shared by the plan text and the input error, so each replaces the other.
 */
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
    input_ = new QLineEdit(this);
    input_->setPlaceholderText(QStringLiteral("none (m:ss)"));
    input_->setToolTip(QStringLiteral("A goal total time for this procedure, e.g. 18:30: each "
                                      "step gets a target split from your history"));
    input_->setAccessibleName(QStringLiteral("goal"));
    layout->addWidget(input_);
    plan_label_ = new QLabel(this);
    plan_label_->setWordWrap(true);
    plan_label_->setStyleSheet(PLAIN);
    plan_label_->hide();
    layout->addWidget(plan_label_);
    connect(input_, &QLineEdit::editingFinished, this, &GoalField::take_input);
}

void GoalField::set_goal(std::optional<double> seconds)
{
    // QLineEdit::setText does not trigger editingFinished, so take_input is not run from here.
    goal_ = seconds;
    input_->setText(seconds ? goal_text(*seconds) : QString());
    set_plan_text({});
}

void GoalField::set_plan_text(const QString &text)
{
    plan_label_->setStyleSheet(text.startsWith(QLatin1String("Unreachable")) ? WRONG : PLAIN);
    plan_label_->setText(text);
    plan_label_->setAccessibleDescription(text);
    plan_label_->setVisible(!text.isEmpty());
}

void GoalField::take_input()
{
    const QString text = input_->text().trimmed();
    const std::optional<double> typed = parse_goal_text(text);
    if (!text.isEmpty() && !typed) {
        // The previous goal stays in force until a readable one replaces it.
        plan_label_->setStyleSheet(WRONG);
        plan_label_->setText(QStringLiteral("Type the goal as m:ss, e.g. 18:30"));
        plan_label_->show();
        return;
    }
    // editingFinished can fire without a change, for example on losing focus; an equal goal is not
    // reported again.
    if (typed == goal_)
        return;
    goal_ = typed;
    // Accepted input is rewritten in goal_text's form; clearing it hides the plan line.
    if (typed)
        input_->setText(goal_text(*typed));
    else
        set_plan_text({});
    emit goal_changed(goal_);
}

} // namespace tvm
