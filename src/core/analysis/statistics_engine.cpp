/*
 * Computes summary figures, trends and outliers from plain lists of times. Spread and percentiles
 * do not depend on the order of the times, but the recent averages, the improvement, the trend,
 * the milestones and the learning curve read it as the order of the cases. Functions that need
 * sorted values therefore sort a copy and leave the input alone. Series too short for a figure
 * give an empty result, zero or the field's default instead of an error.
 */
#include "statistics_engine.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tvm {

namespace {

// An empty range gives 0 instead of dividing by zero, so a caller that must tell "no times" from
// "zero" has to check first.
double mean_of(std::vector<double>::const_iterator first, std::vector<double>::const_iterator last)
{
    const auto n = std::distance(first, last);
    if (n <= 0)
        return 0.0;
    return std::accumulate(first, last, 0.0) / double(n);
}

// Percentile of an already sorted, non-empty series.
double sorted_percentile(const std::vector<double> &sorted, double p)
{
    const std::size_t n = sorted.size();
    const double h = double(n - 1) * p / 100.0;
    const double lower = std::floor(h);
    const auto index = std::size_t(std::max(0.0, lower));
    // At the last position there is no right neighbour to interpolate with, as for p = 100 or a
    // single time.
    if (index + 1 >= n)
        return sorted[n - 1];
    return sorted[index] + (h - lower) * (sorted[index + 1] - sorted[index]);
}

} // namespace

nlohmann::ordered_json SummaryStats::to_json() const
{
    // ordered_json writes the keys in the order they are inserted, so moving these lines changes
    // the output.
    nlohmann::ordered_json j;
    j["count"] = count;
    j["mean"] = mean;
    j["median"] = median;
    j["std_dev"] = std_dev;
    j["cv"] = cv;
    j["best"] = best;
    j["worst"] = worst;
    j["avg_best10"] = avg_best10;
    j["p25"] = p25;
    j["p50"] = p50;
    j["p75"] = p75;
    j["p90"] = p90;
    j["iqr"] = iqr;
    j["last10_avg"] = last10_avg;
    j["last20_avg"] = last20_avg;
    j["improvement_pct"] = improvement_pct;
    j["trend_slope"] = trend_slope;
    j["consistency_score"] = consistency_score;
    return j;
}

nlohmann::ordered_json LearningCurve::to_json() const
{
    nlohmann::ordered_json j;
    j["slope"] = slope;
    j["intercept"] = intercept;
    j["r_squared"] = r_squared;
    j["projected_plateau"] = projected_plateau ? nlohmann::ordered_json(*projected_plateau)
                                               : nlohmann::ordered_json(nullptr);
    return j;
}

nlohmann::ordered_json SumOfBestStats::to_json() const
{
    const auto or_null = [](const std::optional<double> &v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j;
    j["steps"] = steps;
    j["sum_of_best"] = sum_of_best;
    j["best_total"] = or_null(best_total);
    j["difference"] = or_null(difference);
    return j;
}

std::optional<TimeSave> StatisticsEngine::time_save(const std::vector<double> &times)
{
    if (times.empty())
        return std::nullopt;
    TimeSave out;
    out.best = *std::min_element(times.begin(), times.end());
    out.mean = mean(times);
    // The mean of equal times can round to just below them.
    out.possible_time_save = std::max(0.0, out.mean - out.best);
    return out;
}

// For the steps {60, 50} and {30, 40} with totals {95, 90}, the sum is 50 + 30 = 80, the best
// total 90 and the difference 10. A step without times is skipped and not counted. The difference
// keeps its sign and stays empty when there are no totals.
std::optional<SumOfBestStats>
StatisticsEngine::sum_of_best(const std::vector<std::vector<double>> &step_times,
                              const std::vector<double> &totals)
{
    SumOfBestStats out;
    for (const std::vector<double> &times : step_times) {
        if (times.empty())
            continue;
        out.sum_of_best += *std::min_element(times.begin(), times.end());
        ++out.steps;
    }
    if (out.steps == 0)
        return std::nullopt;
    if (!totals.empty()) {
        out.best_total = *std::min_element(totals.begin(), totals.end());
        out.difference = *out.best_total - out.sum_of_best;
    }
    return out;
}

double StatisticsEngine::mean(const std::vector<double> &times)
{
    return mean_of(times.begin(), times.end());
}

double StatisticsEngine::sample_std_dev(const std::vector<double> &times)
{
    const std::size_t n = times.size();
    if (n < 2)
        return 0.0;
    const double m = mean(times);
    double squares = 0.0;
    for (const double t : times)
        squares += (t - m) * (t - m);
    // Divides by n - 1, as for a sample: 80, 100, 120 gives 800 / 2 = 400 and a deviation of 20.
    return std::sqrt(squares / double(n - 1));
}

double StatisticsEngine::percentile(const std::vector<double> &times, double p)
{
    if (times.empty())
        return 0.0;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return sorted_percentile(sorted, p);
}

// Ordinary least squares. For x = {0, 1, 2} and y = {100, 90, 80}, sxy is -20 and sxx is 2, so the
// slope is -10 and the intercept 100.
std::optional<LineFit> StatisticsEngine::line_fit(const std::vector<double> &x,
                                                  const std::vector<double> &y)
{
    if (x.size() != y.size() || x.size() < 2)
        return std::nullopt;
    const double mx = mean(x);
    const double my = mean(y);
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    // Equal x values leave no slope to compute. Written as a negation so that a NaN is refused
    // too.
    if (!(sxx > 0.0))
        return std::nullopt;
    LineFit fit;
    fit.slope = sxy / sxx;
    fit.intercept = my - fit.slope * mx;
    if (!std::isfinite(fit.slope) || !std::isfinite(fit.intercept))
        return std::nullopt;
    return fit;
}

std::optional<SummaryStats> StatisticsEngine::comprehensive_stats(const std::vector<double> &times)
{
    if (times.empty())
        return std::nullopt;
    const std::size_t n = times.size();
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());

    SummaryStats s;
    s.count = int(n);
    s.mean = mean(times);
    s.std_dev = sample_std_dev(times);
    s.cv = s.mean > 0.0 ? s.std_dev / s.mean * 100.0 : 0.0;
    s.best = sorted.front();
    s.worst = sorted.back();
    s.avg_best10
        = mean_of(sorted.begin(), sorted.begin() + std::ptrdiff_t(std::min<std::size_t>(10, n)));
    s.p25 = sorted_percentile(sorted, 25.0);
    s.p50 = sorted_percentile(sorted, 50.0);
    s.p75 = sorted_percentile(sorted, 75.0);
    s.p90 = sorted_percentile(sorted, 90.0);
    s.median = s.p50;
    s.iqr = s.p75 - s.p25;
    // Taken from `times`, not `sorted`: these are the latest cases, not the slowest. Shorter
    // series fall back to the overall mean.
    s.last10_avg = n >= 10 ? mean_of(times.end() - 10, times.end()) : s.mean;
    s.last20_avg = n >= 20 ? mean_of(times.end() - 20, times.end()) : s.mean;

    if (n >= 6) {
        // With an odd count the middle case belongs to the later half: 7 times split into 3 and 4.
        // A positive result means the later cases were faster, so means of 100 and then 80 give
        // 20.
        const auto half = std::ptrdiff_t(n / 2);
        const double first = mean_of(times.begin(), times.begin() + half);
        const double second = mean_of(times.begin() + half, times.end());
        s.improvement_pct = first > 0.0 ? (first - second) / first * 100.0 : 0.0;
    }
    if (n >= 3) {
        // Cases are numbered from 0, so the slope is the change in time per case and is negative
        // when times fall.
        std::vector<double> positions(n);
        std::iota(positions.begin(), positions.end(), 0.0);
        if (const auto fit = line_fit(positions, times))
            s.trend_slope = fit->slope;
    }
    // Each percent of variation costs two points: a cv of 20 scores 60, and from 50 upwards the
    // score is 0.
    s.consistency_score = std::clamp(100.0 - 2.0 * s.cv, 0.0, 100.0);
    return s;
}

std::vector<Milestone> StatisticsEngine::detect_milestones(const std::vector<double> &times,
                                                           int window)
{
    std::vector<Milestone> out;
    // The window is tested first because a negative one would turn into a huge unsigned number in
    // the second test.
    if (window < 1 || times.size() < 2 * std::size_t(window))
        return out;
    const auto w = std::ptrdiff_t(window);
    const auto n = std::ptrdiff_t(times.size());
    // Compares the `window` cases before position i with the `window` cases from i on. Means of
    // 100 and 85 are a drop of 15 percent and are reported, while exactly 10 is not. Neighbouring
    // positions can each report the same improvement.
    for (std::ptrdiff_t i = w; i <= n - w; ++i) {
        const double earlier = mean_of(times.begin() + (i - w), times.begin() + i);
        const double later = mean_of(times.begin() + i, times.begin() + (i + w));
        if (!(earlier > 0.0))
            continue;
        const double drop = (earlier - later) / earlier * 100.0;
        if (drop > 10.0)
            out.push_back({int(i), earlier, later, drop});
    }
    return out;
}

// Fits the power law time = a * case^slope as a straight line through the logarithms, where the
// intercept is log(a).
std::optional<LearningCurve>
StatisticsEngine::calculate_learning_curve(const std::vector<double> &times)
{
    if (times.size() < 5)
        return std::nullopt;
    std::vector<double> log_x;
    std::vector<double> log_y;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // The logarithm needs a positive time. A skipped case still uses up its number, so later
        // cases keep their true position, and counting from 1 avoids log(0).
        if (times[i] > 0.0) {
            log_x.push_back(std::log(double(i + 1)));
            log_y.push_back(std::log(times[i]));
        }
    }
    // Checked again because skipped times may have left too few points.
    if (log_x.size() < 5)
        return std::nullopt;
    LearningCurve curve;
    // Identical times: a flat line that explains nothing. Computed exactly, because rounding
    // in the fit would otherwise invent a tiny slope and with it a plateau at case 0.
    if (std::all_of(log_y.begin(), log_y.end(), [&](double v) { return v == log_y.front(); })) {
        curve.intercept = log_y.front();
        return curve;
    }
    const std::optional<LineFit> fit = line_fit(log_x, log_y);
    if (!fit)
        return std::nullopt;
    curve.slope = fit->slope;
    curve.intercept = fit->intercept;

    const double mean_y = mean(log_y);
    double residual = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < log_x.size(); ++i) {
        const double predicted = curve.slope * log_x[i] + curve.intercept;
        residual += (log_y[i] - predicted) * (log_y[i] - predicted);
        total += (log_y[i] - mean_y) * (log_y[i] - mean_y);
    }
    // The share of the variation in the logarithms that the line explains. It describes the fit of
    // log(time), not of the times themselves.
    curve.r_squared = total == 0.0 ? 0.0 : 1.0 - residual / total;
    if (!std::isfinite(curve.r_squared))
        return std::nullopt;

    if (curve.slope < 0.0) {
        const double a = std::exp(curve.intercept);
        // Solves |slope| * a * x^(slope - 1) = 0.5, the case at which the fitted curve falls by
        // only 0.5 per case. A slope of -0.5 with a = 100 gives x of about 21.5, stored as 21. The
        // exponent is finite because the slope is negative here.
        const double x = std::pow(0.5 / (std::fabs(curve.slope) * a), 1.0 / (curve.slope - 1.0));
        if (std::isfinite(x) && x > 0.0 && x < 10000.0)
            curve.projected_plateau = int(x);
    }
    return curve;
}

// Returns positions in `times`, not values. For {10, 11, 12, 13, 50} the quartiles are 11 and 13,
// the limits 8 and 16, and the result is {4}. A time exactly on a limit is not an outlier.
std::vector<int> StatisticsEngine::outlier_detection(const std::vector<double> &times)
{
    std::vector<int> out;
    if (times.size() < 4)
        return out;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double q1 = sorted_percentile(sorted, 25.0);
    const double q3 = sorted_percentile(sorted, 75.0);
    const double iqr = q3 - q1;
    const double low = q1 - 1.5 * iqr;
    const double high = q3 + 1.5 * iqr;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i] < low || times[i] > high)
            out.push_back(int(i));
    }
    return out;
}

} // namespace tvm
