#pragma once

#include "core/timing/step_statistics.h"

#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

namespace tvm {

// One marked step as the coach keeps it for the full-case review.
struct CoachStepEntry
{
    QString name;
    double duration = 0.0; // seconds
    StepStats stats;
    QString focus; // the step's focus text (STEP_PROMPTS or DEFAULT_STEP_PROMPT)
    std::vector<cv::Mat> frames; // up to 10 keyframes, blue-green-red
};

// The coach's entries of the running case, one per marked step in marking order. Owned by
// the coach session of the main window; filled only while the coach is on, emptied when a
// review has been handled and when the case is reset.
class CoachStepData final
{
public:
    using StatsLookup = std::function<StepStats(const QString &step)>;

    // Appends the entry of a marked step; its focus text comes from the step's name.
    void append(const QString &name, double duration, const StepStats &stats,
                std::vector<cv::Mat> frames);

    // After the steps were reordered: entry i takes the name of the step now at position i
    // (for i below the number of steps), with that step's statistics and focus text.
    void apply_order(const QStringList &steps, const StatsLookup &stats_of);

    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    int size() const { return int(entries_.size()); }
    const std::vector<CoachStepEntry> &entries() const { return entries_; }

private:
    std::vector<CoachStepEntry> entries_;
};

} // namespace tvm
