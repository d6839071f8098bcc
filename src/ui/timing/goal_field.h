#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace tvm {

// The Setup tab's goal to race: the goal total of the procedure typed as m:ss (or h:mm:ss),
// and under it what the history makes of it (sum of best and average, or "Unreachable").
// Emits goal_changed when the surgeon sets or clears a goal; the window keeps it per
// procedure and hands it to the timing controller. Owned by the Setup tab's form.
class GoalField final : public QWidget
{
    Q_OBJECT

public:
    explicit GoalField(QWidget *parent = nullptr);

    // Shows a remembered goal (none: empty) without reporting a change.
    void set_goal(std::optional<double> seconds);
    std::optional<double> goal() const { return goal_; }
    // The plan's line (goal_plan_text); empty hides it.
    void set_plan_text(const QString &text);

    QLineEdit *input() const { return input_; }

signals:
    void goal_changed(std::optional<double> seconds);

private:
    void take_input();

    QLineEdit *input_ = nullptr;
    QLabel *plan_label_ = nullptr;

    std::optional<double> goal_;
};

} // namespace tvm
