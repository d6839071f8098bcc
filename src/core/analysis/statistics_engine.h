#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tvm {

// Summary of a series of times (seconds, in case order). Every value but `count` is seconds
// or per cent as named; see StatisticsEngine::comprehensive_stats.
struct SummaryStats
{
    int count = 0;
    double mean = 0.0;
    double median = 0.0;
    double std_dev = 0.0; // sample (divisor n - 1); 0 for one time
    double cv = 0.0; // std_dev / mean * 100 when mean > 0, else 0
    double best = 0.0;
    double worst = 0.0;
    double avg_best10 = 0.0; // mean of the min(10, n) smallest
    double p25 = 0.0;
    double p50 = 0.0;
    double p75 = 0.0;
    double p90 = 0.0;
    double iqr = 0.0; // p75 - p25
    double last10_avg = 0.0; // mean of the last 10; the mean when n < 10
    double last20_avg = 0.0; // mean of the last 20; the mean when n < 20
    double improvement_pct = 0.0; // first half vs second half; positive = faster later
    double trend_slope = 0.0; // seconds per case; negative = faster later
    double consistency_score = 0.0; // 100 - 2 * cv, clamped to 0..100

    // The record as JSON with its keys in the order above.
    nlohmann::ordered_json to_json() const;
    bool operator==(const SummaryStats &other) const = default;
};

// A marked drop of the rolling average at `position`: the mean of the `window` times before
// it against the mean of the `window` times from it on.
struct Milestone
{
    int position = 0;
    double earlier_avg = 0.0;
    double later_avg = 0.0;
    double drop_pct = 0.0;

    bool operator==(const Milestone &other) const = default;
};

// A power law y = a * x^b fitted to the times (x = case number from 1) on log scales.
struct LearningCurve
{
    double slope = 0.0; // b
    double intercept = 0.0; // ln a
    double r_squared = 0.0; // of ln y
    std::optional<int> projected_plateau; // case number where the curve gains 0.5 s per case

    // {"slope", "intercept", "r_squared", "projected_plateau" (null when absent)}.
    nlohmann::ordered_json to_json() const;
    bool operator==(const LearningCurve &other) const = default;
};

// One step's best time against its mean: the possible time save is what the average case
// would gain by matching the best (mean - best, never below 0).
struct TimeSave
{
    double best = 0.0;
    double mean = 0.0;
    double possible_time_save = 0.0;

    bool operator==(const TimeSave &other) const = default;
};

// The best case shown step by step: the sum of the best time of every step that has one,
// beside the fastest whole case.
struct SumOfBestStats
{
    int steps = 0; // step series with a time, each adding its best
    double sum_of_best = 0.0;
    std::optional<double> best_total; // the fastest whole case; absent without one
    std::optional<double> difference; // best_total - sum_of_best

    // {"steps", "sum_of_best", "best_total", "difference"}, absent values as null.
    nlohmann::ordered_json to_json() const;
    bool operator==(const SumOfBestStats &other) const = default;
};

// A straight line y = slope * x + intercept fitted by least squares.
struct LineFit
{
    double slope = 0.0;
    double intercept = 0.0;
};

// The calculations of the analysis over one series of times (seconds, in case order, no
// missing values): summary, milestones, learning curve and outliers. Pure functions of their
// arguments; nothing is read, stored or shown.
class StatisticsEngine final
{
public:
    StatisticsEngine() = delete;

    // Absent for an empty series.
    static std::optional<SummaryStats> comprehensive_stats(const std::vector<double> &times);
    // Every position i (window <= i <= n - window) where the mean of the window before i
    // exceeds the mean of the window from i on by more than 10 %, by ascending position.
    // Empty when the series is shorter than 2 * window (or window < 1).
    static std::vector<Milestone> detect_milestones(const std::vector<double> &times,
                                                    int window = 10);
    // Absent for fewer than 5 positive times or when the fit fails numerically.
    static std::optional<LearningCurve> calculate_learning_curve(const std::vector<double> &times);
    // Positions (0-based, in series order) outside Tukey's fences (factor 1.5); empty for
    // fewer than 4 times.
    static std::vector<int> outlier_detection(const std::vector<double> &times);

    // Best, mean and possible time save of one step's times; absent for an empty series.
    static std::optional<TimeSave> time_save(const std::vector<double> &times);
    // The sum of the best of every step series (series without a time add nothing) and the
    // fastest of `totals`; absent when no step series has a time.
    static std::optional<SumOfBestStats>
    sum_of_best(const std::vector<std::vector<double>> &step_times,
                const std::vector<double> &totals);

    // The p-th percentile (0..100) by linear interpolation between order statistics:
    // h = (n - 1) * p / 100, v[floor h] + frac(h) * (v[floor h + 1] - v[floor h]).
    // Unsorted input is fine. 0 for an empty series.
    static double percentile(const std::vector<double> &times, double p);
    // Arithmetic mean; 0 for an empty series.
    static double mean(const std::vector<double> &times);
    // Sample standard deviation (divisor n - 1); 0 for fewer than 2 times.
    static double sample_std_dev(const std::vector<double> &times);
    // Least-squares line through the points; absent for fewer than 2 points, differing
    // sizes, or when every x is the same.
    static std::optional<LineFit> line_fit(const std::vector<double> &x,
                                           const std::vector<double> &y);
};

} // namespace tvm
