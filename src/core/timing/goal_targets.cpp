/*
 * Shares a goal time out among the steps of a case, reports how a timed case did against it, and
 * converts goals between typed text and seconds. plan_goal() fills a GoalPlan in two passes, first
 * the sums and then the targets; goal_plan_text() and goal_result_lines() read that plan without
 * changing it. Targets, records and steps are matched purely by position, so they must come in the
 * same step order.
 */
#include "goal_targets.h"

#include "core/cases/atypical_marks.h"
#include "step_statistics.h"
#include "time_format.h"
#include "timing_session.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tvm {

GoalPlan plan_goal(double goal, const std::vector<StepHistory> &history)
{
    GoalPlan plan;
    plan.goal = goal;
    // Every entry starts absent, so the early return below and the skipped steps still leave one
    // entry per step, as lookups by position need.
    plan.targets.assign(history.size(), std::nullopt);
    double sum_best = 0.0, sum_avg = 0.0, sum_variation = 0.0;
    int with_history = 0;
    for (const StepHistory &h : history) {
        if (h.best && h.avg) {
            sum_best += *h.best;
            sum_avg += *h.avg;
            // An average below the best would give a negative share, so it counts as no variation.
            sum_variation += std::max(0.0, *h.avg - *h.best);
            ++with_history;
        } else {
            plan.steps_without_history << h.step;
        }
    }
    if (with_history == 0)
        return plan;
    plan.sum_of_best = sum_best;
    plan.sum_of_avg = sum_avg;
    // Time left once each step with history has run its best. For a goal of 100 with bests 30 and
    // 50 and averages 40 and 80, spare is 20 and the variations are 10 and 30, so the targets
    // become 35 and 65, which add up to 100.
    const double spare = goal - sum_best;
    plan.state = spare < 0 ? GoalPlan::State::Unreachable : GoalPlan::State::Reachable;
    for (std::size_t i = 0; i < history.size(); ++i) {
        const StepHistory &h = history[i];
        if (!h.best || !h.avg)
            continue;
        if (spare < 0) {
            plan.targets[i] = *h.best;
        } else if (sum_variation > 0) {
            plan.targets[i] = *h.best + spare * std::max(0.0, *h.avg - *h.best) / sum_variation;
        } else if (sum_best > 0) {
            // Nothing varied, so the bests are the weights: 30 and 50 with 20 spare give 37.5 and
            // 62.5.
            plan.targets[i] = *h.best + spare * *h.best / sum_best;
        } else {
            // Here the bests give no weights either, and equal shares avoid dividing by zero.
            plan.targets[i] = spare / with_history;
        }
    }
    return plan;
}

GoalPlan plan_goal(double goal, const QStringList &steps, const StepStatistics &stats)
{
    std::vector<StepHistory> history;
    history.reserve(std::size_t(steps.size()));
    for (const QString &step : steps) {
        const StepStats s = stats.get(step);
        history.push_back({step, s.best, s.avg});
    }
    return plan_goal(goal, history);
}

QString goal_plan_text(const GoalPlan &plan)
{
    QString text;
    switch (plan.state) {
    case GoalPlan::State::NoHistory:
        return QStringLiteral("No saved cases yet: targets come from history");
    case GoalPlan::State::Unreachable:
        text = QStringLiteral("Unreachable: below the sum of best (%1)")
                   .arg(format_mmss(plan.sum_of_best));
        break;
    case GoalPlan::State::Reachable:
        text = QStringLiteral("Sum of best %1 \u00b7 average %2")
                   .arg(format_mmss(plan.sum_of_best), format_mmss(plan.sum_of_avg));
        break;
    }
    const qsizetype missing = plan.steps_without_history.size();
    if (missing == 1)
        text += QStringLiteral(" \u00b7 1 step without history has no target");
    else if (missing > 1)
        text += QStringLiteral(" \u00b7 %1 steps without history have no target").arg(missing);
    return text;
}

QStringList goal_result_lines(const GoalPlan &plan, const QStringList &steps,
                              const std::vector<StepRecord> &records, const AtypicalMarks &marks)
{
    if (plan.goal <= 0)
        return {};
    double total = 0.0;
    for (const StepRecord &r : records)
        total += r.duration;
    const double over = total - plan.goal;
    // Whole seconds: the goal was typed as m:ss.
    const long long whole = std::llround(std::abs(over));
    // The total takes in atypical steps too. A difference under half a second rounds to 0 and
    // reads as on goal.
    const QString verdict = whole == 0
        ? QStringLiteral("on goal")
        : QStringLiteral("%1 %2").arg(format_mmss(double(whole)),
                                      over > 0 ? QStringLiteral("over") : QStringLiteral("under"));
    QStringList lines {QStringLiteral("Goal %1 \u00b7 result %2 \u00b7 %3")
                           .arg(goal_text(plan.goal), format_mmss(total), verdict)};
    if (plan.state == GoalPlan::State::Unreachable)
        lines << QStringLiteral("The goal was below the sum of best: unreachable");

    struct Cost
    {
        QString step;
        double cost;
    };
    std::vector<Cost> costs;
    // Stops at the shorter of the two lists, so a case with fewer records than steps is compared
    // only as far as it got.
    for (std::size_t i = 0; i < records.size() && i < std::size_t(steps.size()); ++i) {
        const std::optional<double> target
            = i < plan.targets.size() ? plan.targets[i] : std::nullopt;
        if (!target || is_atypical_step(marks, steps.at(int(i))))
            continue;
        const double cost = records[i].duration - *target;
        if (cost > 0.05) // what shows as +0.0s is no cost
            costs.push_back({steps.at(int(i)), cost});
    }
    // Stable, so steps with equal cost stay in step order and the cut to three keeps the earlier
    // ones.
    std::stable_sort(costs.begin(), costs.end(),
                     [](const Cost &a, const Cost &b) { return a.cost > b.cost; });
    if (costs.size() > 3)
        costs.resize(3);
    if (!costs.empty()) {
        QStringList parts;
        for (const Cost &c : costs)
            parts << c.step + QLatin1Char(' ') + format_delta(c.cost);
        lines << QStringLiteral("Cost most against targets: ") + parts.join(QStringLiteral(", "));
    }
    return lines;
}

std::optional<double> parse_goal_text(const QString &text)
{
    static const QRegularExpression FORM(
        QStringLiteral(R"(^\s*(?:(\d{1,2}):)?(\d{1,3}):([0-5]\d)\s*$)"));
    const QRegularExpressionMatch m = FORM.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const bool with_hours = !m.captured(1).isEmpty();
    const int hours = with_hours ? m.captured(1).toInt() : 0;
    const int minutes = m.captured(2).toInt();
    // The pattern lets minutes reach 999, which is accepted only without hours: 75:30 gives 4530
    // seconds, while 1:75:30 is refused.
    if (with_hours && minutes > 59)
        return std::nullopt;
    const double seconds = hours * 3600.0 + minutes * 60.0 + m.captured(3).toInt();
    if (seconds <= 0)
        return std::nullopt;
    return seconds;
}

QString goal_text(double seconds)
{
    // Rounding comes before the split so that seconds carry over: 59.6 becomes 1:00, not 0:60.
    // Negative input shows as 0:00.
    const long long total = std::llround(std::max(0.0, seconds));
    const long long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

} // namespace tvm
