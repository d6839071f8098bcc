/*
 * Keeps the entries of marked steps and relabels them when the step order changes; the focus text
 * is always derived from the name.
 */
#include "coach_step_data.h"

#include "ai_coach_prompts.h"

#include <algorithm>

namespace tvm {

void CoachStepData::append(const QString &name, double duration, const StepStats &stats,
                           std::vector<cv::Mat> frames)
{
    entries_.push_back(
        CoachStepEntry {name, duration, stats, step_prompt_for(name), std::move(frames)});
}

void CoachStepData::apply_order(const QStringList &steps, const StatsLookup &stats_of)
{
    // With 2 entries and 5 steps only the first 2 names are used. Durations and frames stay at
    // their positions.
    const std::size_t n = std::min(entries_.size(), std::size_t(steps.size()));
    for (std::size_t i = 0; i < n; ++i) {
        CoachStepEntry &entry = entries_[i];
        entry.name = steps.at(qsizetype(i));
        entry.stats = stats_of ? stats_of(entry.name) : StepStats {};
        entry.focus = step_prompt_for(entry.name);
    }
}

} // namespace tvm
