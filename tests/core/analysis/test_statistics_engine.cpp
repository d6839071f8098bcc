/*
 * Pins the numeric rules of the statistics engine in two ways: small series whose results can be
 * worked out by hand, and a last test that recomputes everything with numpy for many series. The
 * hand-made cases sit on the edges where a rule switches, such as too few times, a zero mean or a
 * value exactly on a limit. In the numpy test the series go to a Python script as JSON, and its
 * answers come back in the same order and are compared index by index. The summary is matched by
 * position, so the key order of its JSON ties the tests together.
 */
#include "core/analysis/statistics_engine.h"

#include "python_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tvm {
namespace {

using nlohmann::ordered_json;

std::vector<double> repeat(double value, int count)
{
    // Parentheses are needed: braces would select the initializer-list constructor and treat the
    // count as an element.
    return std::vector<double>(std::size_t(count), value);
}

// The first series is taken by value, so it can be extended and returned while the caller's vector
// stays as it was.
std::vector<double> concat(std::vector<double> a, const std::vector<double> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With one time the sample deviation would divide by n - 1 = 0, so spread, trend and improvement
// are fixed at 0 instead of becoming NaN.
TEST(StatisticsEngine, SingleTime)
{
    const auto s = StatisticsEngine::comprehensive_stats({100.0});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count, 1);
    // The last-ten and last-twenty averages fall back to the plain mean while the series is
    // shorter than their window.
    for (const double v : {s->mean, s->median, s->best, s->worst, s->avg_best10, s->p25, s->p50,
                           s->p75, s->p90, s->last10_avg, s->last20_avg})
        EXPECT_EQ(v, 100.0);
    for (const double v : {s->std_dev, s->cv, s->iqr, s->improvement_pct, s->trend_slope})
        EXPECT_EQ(v, 0.0);
    // The score is 100 - 2 * cv, so a cv of 0 gives the full 100.
    EXPECT_EQ(s->consistency_score, 100.0);

    // An empty series gives no result at all, which keeps "no data" distinct from a summary full
    // of zeros.
    EXPECT_FALSE(StatisticsEngine::comprehensive_stats({}));
}

TEST(StatisticsEngine, SummaryKeysInOrder)
{
    // ordered_json keeps insertion order, and the numpy comparison below relies on it: moving a
    // key means moving the matching entry in the script's summary list.
    const ordered_json j = StatisticsEngine::comprehensive_stats({3.0, 1.0, 2.0})->to_json();
    std::vector<std::string> keys;
    for (const auto &item : j.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string> {"count", "mean", "median", "std_dev", "cv", "best",
                                         "worst", "avg_best10", "p25", "p50", "p75", "p90", "iqr",
                                         "last10_avg", "last20_avg", "improvement_pct",
                                         "trend_slope", "consistency_score"}));
    EXPECT_TRUE(j["count"].is_number_integer());
    // The mean here is exactly 2, yet it must stay a floating-point number in the JSON.
    EXPECT_TRUE(j["mean"].is_number_float());
}

TEST(StatisticsEngine, PercentilesInterpolateBetweenOrderStatistics)
{
    // Order of the input does not matter.
    const auto s = StatisticsEngine::comprehensive_stats({4.0, 2.0, 1.0, 3.0});
    // The rank is p / 100 * (n - 1) in the sorted series: for p25 of 1, 2, 3, 4 it is 0.75, which
    // lies three quarters of the way from 1 to 2. For p90 it is 2.7, giving 3.7.
    EXPECT_DOUBLE_EQ(s->p25, 1.75);
    EXPECT_DOUBLE_EQ(s->p50, 2.5);
    EXPECT_DOUBLE_EQ(s->median, 2.5);
    EXPECT_DOUBLE_EQ(s->p75, 3.25);
    EXPECT_DOUBLE_EQ(s->p90, 3.7);
    EXPECT_DOUBLE_EQ(s->iqr, 1.5);
    // The input is unsorted, so percentile has to order it itself. At 100 the rank is the last
    // index, with no neighbour above it to interpolate towards.
    EXPECT_EQ(StatisticsEngine::percentile({5.0, 1.0}, 100.0), 5.0);
    EXPECT_EQ(StatisticsEngine::percentile({5.0, 1.0}, 0.0), 1.0);
    EXPECT_EQ(StatisticsEngine::percentile({}, 50.0), 0.0);
}

TEST(StatisticsEngine, HalvesAndWindowsOfTheSeries)
{
    // Seven times: the first 3 against the last 4.
    auto s = StatisticsEngine::comprehensive_stats({10, 20, 30, 10, 10, 10, 10});
    // The halves split at n / 2 rounded down: mean 20 before, mean 10 after, so (20 - 10) / 20 is
    // 50 %.
    EXPECT_DOUBLE_EQ(s->improvement_pct, 50.0);
    // Five times: too few for a comparison of halves.
    s = StatisticsEngine::comprehensive_stats({100, 100, 10, 10, 10});
    // The comparison starts at six times. Without that limit these halves would average 100 and 10
    // and report 90 %.
    EXPECT_EQ(s->improvement_pct, 0.0);
    // Slower later: negative.
    s = StatisticsEngine::comprehensive_stats({10, 10, 10, 20, 20, 20});
    EXPECT_DOUBLE_EQ(s->improvement_pct, -100.0);
    // A first half without positive mean gives 0.
    s = StatisticsEngine::comprehensive_stats({0, 0, 0, 5, 5, 5});
    EXPECT_EQ(s->improvement_pct, 0.0);

    // Twelve times, 1..12: best ten are 1..10, last ten are 3..12; no last twenty yet.
    std::vector<double> t;
    for (int i = 1; i <= 12; ++i)
        t.push_back(i);
    s = StatisticsEngine::comprehensive_stats(t);
    EXPECT_DOUBLE_EQ(s->avg_best10, 5.5);
    EXPECT_DOUBLE_EQ(s->last10_avg, 7.5);
    // With twelve times this is the mean of the whole series, 78 / 12.
    EXPECT_DOUBLE_EQ(s->last20_avg, 6.5);
    EXPECT_DOUBLE_EQ(s->trend_slope, 1.0);

    // Two times: no trend.
    EXPECT_EQ(StatisticsEngine::comprehensive_stats({10, 20})->trend_slope, 0.0);
    // Three times are the minimum for a trend. The slope is in time per case, so getting faster
    // shows as a negative value.
    EXPECT_DOUBLE_EQ(StatisticsEngine::comprehensive_stats({30, 20, 10})->trend_slope, -10.0);
}

// Checks cv = deviation / mean * 100 and the score 100 - 2 * cv, held within 0 to 100. For 7, 8, 9
// that is 1 / 8 = 12.5 % and a score of 75; for 4, 10, 16 the cv of 60 would give -20 and is
// raised to 0.
TEST(StatisticsEngine, ConsistencyFollowsTheCoefficientOfVariation)
{
    struct Case
    {
        std::vector<double> times;
        double cv;
        double score;
    };
    // Three times x-d, x, x+d have a sample standard deviation of exactly d.
    const Case cases[] = {
        {{7, 8, 9}, 12.5, 75.0},    {{4, 10, 16}, 60.0, 0.0},
        {{50, 50}, 0.0, 100.0},     {{0, 0, 0}, 0.0, 100.0}, // mean 0: cv 0
        {{-3, -2, -1}, 0.0, 100.0}, // negative mean: cv 0
    };
    for (const Case &c : cases) {
        const auto s = StatisticsEngine::comprehensive_stats(c.times);
        // The first time of the series labels the failing case, so it should stay distinct between
        // cases.
        EXPECT_DOUBLE_EQ(s->cv, c.cv) << c.times[0];
        EXPECT_DOUBLE_EQ(s->consistency_score, c.score) << c.times[0];
    }
}

// A milestone compares the mean of the window before a position with the mean of the window
// starting there, and needs a drop of more than 10 %. Both windows must fit, so positions run from
// w to n - w.
TEST(StatisticsEngine, Milestones)
{
    // Twenty times leave exactly one position for a window of ten, index 10: 100 before, 80 after,
    // a drop of 20 %.
    const std::vector<double> twenty = concat(repeat(100, 10), repeat(80, 10));
    EXPECT_EQ(StatisticsEngine::detect_milestones(twenty),
              (std::vector<Milestone> {{10, 100.0, 80.0, 20.0}}));

    // Nineteen times are too few for a window of ten.
    EXPECT_TRUE(
        StatisticsEngine::detect_milestones(concat(repeat(100, 10), repeat(50, 9))).empty());
    // A drop of exactly 10 % is not marked.
    EXPECT_TRUE(
        StatisticsEngine::detect_milestones(concat(repeat(100, 10), repeat(90, 10))).empty());
    // Faster then slower: no drop.
    EXPECT_TRUE(
        StatisticsEngine::detect_milestones(concat(repeat(80, 10), repeat(100, 10))).empty());
    // Earlier averages of 0 give no milestone.
    EXPECT_TRUE(StatisticsEngine::detect_milestones(repeat(0, 20)).empty());
    // A window of 0 has nothing to average, so it must give an empty result and not a division by
    // zero.
    EXPECT_TRUE(StatisticsEngine::detect_milestones({1, 2, 3}, 0).empty());

    // Neighbouring positions are all reported, window 2: 100 100 50 50 50.
    // i = 2: 100 -> 50 (50 %); i = 3: mean(100, 50) = 75 -> 50 (33.3 %).
    const auto m = StatisticsEngine::detect_milestones({100, 100, 50, 50, 50}, 2);
    // Stops the test here if the count is wrong, because the next lines index both elements.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (Milestone {2, 100.0, 50.0, 50.0}));
    EXPECT_EQ(m[1].position, 3);
    EXPECT_DOUBLE_EQ(m[1].earlier_avg, 75.0);
    EXPECT_DOUBLE_EQ(m[1].drop_pct, 100.0 / 3.0);
}

TEST(StatisticsEngine, Outliers)
{
    // Both quartiles are 10, so the fences collapse onto 10 and 100 lies beyond them. Results are
    // zero-based indices into the series, not the times.
    EXPECT_EQ(StatisticsEngine::outlier_detection({10, 10, 10, 10, 100}), std::vector<int> {4});
    // Fewer than four times give no outliers, however extreme one of them looks.
    EXPECT_TRUE(StatisticsEngine::outlier_detection({1, 1000, 1}).empty());
    // Low and high, reported in series order; values on the fences are not outliers.
    // Q1 and Q3 of {-50, 1..8, 60} are 2.25 and 6.75: the fences are -4.5 and 13.5.
    EXPECT_EQ(StatisticsEngine::outlier_detection({60, 1, 2, 3, 4, 5, 6, 7, 8, -50}),
              (std::vector<int> {0, 9}));
    // Q1 = 2, Q3 = 4 for {1,2,3,4,7}: upper fence 7 exactly, not beyond it.
    EXPECT_TRUE(StatisticsEngine::outlier_detection({1, 2, 3, 4, 7}).empty());
}

// The time save is the average minus the best. The sum of best adds the fastest time of each step
// and sets it against the fastest whole case, which may come from different cases.
TEST(StatisticsEngine, PossibleTimeSaveAndSumOfBest)
{
    struct SaveCase
    {
        std::vector<double> times;
        std::optional<TimeSave> want;
    };
    // Comparison is exact, so the 0.7 average is written as the same sum and division to get the
    // same rounding.
    const SaveCase saves[] = {
        {{30, 25, 35}, TimeSave {25, 30, 5}},
        {{42.5}, TimeSave {42.5, 42.5, 0}},
        // Three times 0.7 average to just below 0.7: the saving is 0, never negative.
        {{0.7, 0.7, 0.7}, TimeSave {0.7, (0.7 + 0.7 + 0.7) / 3, 0}},
        {{}, std::nullopt},
    };
    for (const SaveCase &c : saves)
        EXPECT_EQ(StatisticsEngine::time_save(c.times), c.want) << c.times.size();

    struct SumCase
    {
        const char *what;
        // One inner series per step; the lengths may differ, and the totals are independent of
        // them.
        std::vector<std::vector<double>> steps;
        std::vector<double> totals;
        std::optional<SumOfBestStats> want;
    };
    // In the first case 25 + 180 + 10 = 215, and the best total 540 leaves a difference of 325.
    // The step count covers just the steps that have a time.
    const SumCase sums[] = {
        {"best of each step",
         {{30, 25}, {200, 180}, {12, 10}},
         {600, 540},
         SumOfBestStats {3, 215, 540, 325}},
        {"a step without times adds nothing",
         {{30}, {}, {10}},
         {45},
         SumOfBestStats {2, 40, 45, 5}},
        {"no whole-case time", {{30, 20}}, {}, SumOfBestStats {1, 20, std::nullopt, std::nullopt}},
        // The best case may beat the sum when the tables disagree: the difference goes below 0.
        {"best total under the sum", {{300}, {300}}, {500}, SumOfBestStats {2, 600, 500, -100}},
        {"no step time", {{}, {}}, {500}, std::nullopt},
        {"no step", {}, {}, std::nullopt},
    };
    for (const SumCase &c : sums)
        EXPECT_EQ(StatisticsEngine::sum_of_best(c.steps, c.totals), c.want) << c.what;

    // Absent values are written as null under their keys, not left out, so a reader finds the same
    // four keys either way.
    EXPECT_EQ(SumOfBestStats({1, 20, std::nullopt, std::nullopt}).to_json(),
              ordered_json::parse(
                  R"({"steps": 1, "sum_of_best": 20.0, "best_total": null, "difference": null})"));
}

// The fit works on logarithms, so zero and negative times are dropped first and the minimum of
// five applies to what remains. The second and third series hold five entries but just four usable
// ones.
TEST(StatisticsEngine, LearningCurveNeedsFivePositiveTimes)
{
    EXPECT_FALSE(StatisticsEngine::calculate_learning_curve({50, 40, 30, 20}));
    EXPECT_FALSE(StatisticsEngine::calculate_learning_curve({50, 40, 0, 30, 20}));
    EXPECT_FALSE(StatisticsEngine::calculate_learning_curve({50, -1, 40, 30, 20}));
    EXPECT_TRUE(StatisticsEngine::calculate_learning_curve({50, 45, 40, 30, 20}));
}

TEST(StatisticsEngine, LearningCurveOfAnExactPowerLaw)
{
    // y = 100 * x^-0.5: the curve gains 0.5 s per case at x = 100^(2/3) = 21.54.
    std::vector<double> t;
    for (int x = 1; x <= 30; ++x)
        t.push_back(100.0 * std::pow(x, -0.5));
    const auto c = StatisticsEngine::calculate_learning_curve(t);
    ASSERT_TRUE(c);
    // Taking logarithms turns y = a * x^b into a straight line: the slope is b and the intercept
    // is ln(a), not a itself.
    EXPECT_NEAR(c->slope, -0.5, 1e-12);
    EXPECT_NEAR(c->intercept, std::log(100.0), 1e-12);
    EXPECT_NEAR(c->r_squared, 1.0, 1e-12);
    // The plateau is cut down to a whole case number, not rounded: 21.54 gives 21.
    EXPECT_EQ(c->projected_plateau, 21);

    // A plateau beyond 10000 cases is not projected: y = 1e6 * x^-0.1 gives about 65,000.
    t.clear();
    for (int x = 1; x <= 10; ++x)
        t.push_back(1e6 * std::pow(x, -0.1));
    EXPECT_FALSE(StatisticsEngine::calculate_learning_curve(t)->projected_plateau);

    // Times that grow: b > 0 and no plateau.
    const auto growing = StatisticsEngine::calculate_learning_curve({10, 12, 15, 19, 25, 30});
    ASSERT_TRUE(growing);
    EXPECT_GT(growing->slope, 0.0);
    EXPECT_FALSE(growing->projected_plateau);

    // Identical times: a flat line with nothing explained.
    const auto flat = StatisticsEngine::calculate_learning_curve(repeat(0.1, 7));
    ASSERT_TRUE(flat);
    // Exact zeros are required although 0.1 and its logarithm are inexact: rounding noise must not
    // show up as a trend. With no variation, R squared would otherwise be 0 / 0.
    EXPECT_EQ(flat->slope, 0.0);
    EXPECT_EQ(flat->r_squared, 0.0);
    EXPECT_FALSE(flat->projected_plateau);

    const ordered_json j = flat->to_json();
    // The intercept is printed by the same JSON library, so the check covers key order and the
    // null without fixing its digits.
    EXPECT_EQ(j.dump(),
              R"({"slope":0.0,"intercept":)" + ordered_json(flat->intercept).dump()
                  + R"(,"r_squared":0.0,"projected_plateau":null})");
}

// Every result of the engine against numpy, for series of many shapes.
TEST(StatisticsEngine, AgreesWithNumpy)
{
    // The seed is fixed, but normal_distribution may yield other values on another standard
    // library. That is harmless to the comparison, since the expected results are computed from
    // the same series at run time.
    std::mt19937 gen(20240502);
    std::normal_distribution<double> noise(0.0, 25.0);
    std::vector<std::vector<double>> all;
    // The lengths lie on and around the thresholds of the rules: 3, 4, 5, 6, 10 and 20 times.
    for (const int n : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 19, 20, 21, 33, 60, 137}) {
        std::vector<double> t;
        for (int i = 0; i < n; ++i)
            t.push_back(std::round((400.0 * std::pow(i + 1, -0.3) + noise(gen)) * 100.0) / 100.0);
        all.push_back(t);
    }
    // Zeros are dropped by the learning curve but counted everywhere else; sharp drops make
    // milestones and an extreme time makes an outlier.
    all.push_back({0, 300, 290, 0, 280, 270, 260, 250, 0, 240});
    // At index 10 the mean falls from 500 to 340, a 32 % drop. The quartiles are 300 and 500, so
    // the fences are 0 and 800 and 1500 is an outlier.
    all.push_back(concat(concat(repeat(500, 12), repeat(300, 12)), {280, 1500, 250, 240}));

    ordered_json input = ordered_json::array();
    for (const auto &t : all)
        input.push_back(t);

    // Restates each rule independently of the C++ code, so a deliberate rule change has to be made
    // here too. When the curve drops a zero, the other times keep their original case numbers: 0,
    // 300, 290, 0, 280 is fitted at x = 2, 3, 5.
    const char *script = R"PY(
import json, sys
import numpy as np
out = []
for t in json.load(sys.stdin):
    a = np.array(t, dtype=float)
    n = len(a)
    mean = float(np.mean(a))
    std = float(np.std(a, ddof=1)) if n > 1 else 0.0
    cv = std / mean * 100 if mean > 0 else 0.0
    s = np.sort(a)
    p = lambda q: float(np.percentile(a, q))
    half = n // 2
    imp = 0.0
    if n >= 6:
        A = float(np.mean(a[:half])); B = float(np.mean(a[half:]))
        imp = (A - B) / A * 100 if A > 0 else 0.0
    slope = float(np.polyfit(np.arange(n), a, 1)[0]) if n >= 3 else 0.0
    summary = [n, mean, p(50), std, cv, float(s[0]), float(s[-1]), float(np.mean(s[:min(10, n)])),
               p(25), p(50), p(75), p(90), p(75) - p(25),
               float(np.mean(a[-10:])) if n >= 10 else mean,
               float(np.mean(a[-20:])) if n >= 20 else mean,
               imp, slope, min(100.0, max(0.0, 100 - 2 * cv))]
    miles = []
    w = 10
    if n >= 2 * w:
        for i in range(w, n - w + 1):
            e = float(np.mean(a[i - w:i])); l = float(np.mean(a[i:i + w]))
            if e > 0 and (e - l) / e * 100 > 10:
                miles.append([i, e, l, (e - l) / e * 100])
    curve = None
    if n >= 5:
        x = np.arange(1, n + 1)[a > 0]; y = a[a > 0]
        if len(y) >= 5:
            b, c = np.polyfit(np.log(x), np.log(y), 1)
            ly = np.log(y); res = ly - (b * np.log(x) + c)
            tot = float(np.sum((ly - ly.mean()) ** 2))
            r2 = 1 - float(np.sum(res ** 2)) / tot if tot > 0 else 0.0
            plateau = None
            if b < 0:
                xs = (0.5 / (abs(b) * np.exp(c))) ** (1 / (b - 1))
                if 0 < xs < 10000:
                    plateau = int(xs)
            curve = [float(b), float(c), r2, plateau]
    out_l = []
    if n >= 4:
        q1, q3 = np.percentile(a, 25), np.percentile(a, 75)
        iqr = q3 - q1
        out_l = [int(i) for i in np.where((a < q1 - 1.5 * iqr) | (a > q3 + 1.5 * iqr))[0]]
    out.append({"summary": summary, "milestones": miles, "curve": curve, "outliers": out_l})
print(json.dumps(out))
)PY";
    const ordered_json expected = test::run_python_json(script, input);
    ASSERT_EQ(expected.size(), all.size());

    // The tolerance is relative above 1 and absolute below it: 5e-7 for a value of 500, 1e-9 for
    // 0. A purely relative one would reject tiny rounding noise around an expected 0.
    const auto near = [](double actual, double wanted) {
        return std::fabs(actual - wanted) <= 1e-9 * std::max(1.0, std::fabs(wanted));
    };
    // These counters guard against empty agreement: if both sides found nothing in any series, the
    // comparisons below would still pass.
    int milestones_seen = 0;
    int outliers_seen = 0;
    int plateaus_seen = 0;
    for (std::size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE("series " + std::to_string(k) + " of " + std::to_string(all[k].size()));
        const ordered_json &want = expected[k];
        // Dereferencing is valid because each series holds at least one time.
        const ordered_json got = StatisticsEngine::comprehensive_stats(all[k])->to_json();
        std::size_t i = 0;
        for (const auto &item : got.items()) {
            // The count is an integer in the JSON and is converted to double here, so one
            // comparison serves all summary values.
            EXPECT_PRED2(near, item.value().get<double>(), want["summary"][i].get<double>())
                << item.key();
            ++i;
        }

        const auto milestones = StatisticsEngine::detect_milestones(all[k]);
        ASSERT_EQ(milestones.size(), want["milestones"].size());
        for (std::size_t m = 0; m < milestones.size(); ++m) {
            EXPECT_EQ(milestones[m].position, want["milestones"][m][0].get<int>());
            EXPECT_PRED2(near, milestones[m].earlier_avg, want["milestones"][m][1].get<double>());
            EXPECT_PRED2(near, milestones[m].later_avg, want["milestones"][m][2].get<double>());
            EXPECT_PRED2(near, milestones[m].drop_pct, want["milestones"][m][3].get<double>());
        }
        milestones_seen += int(milestones.size());

        const auto curve = StatisticsEngine::calculate_learning_curve(all[k]);
        // Both sides must agree on whether a curve exists before its fields are read.
        ASSERT_EQ(curve.has_value(), !want["curve"].is_null());
        if (curve) {
            EXPECT_PRED2(near, curve->slope, want["curve"][0].get<double>());
            EXPECT_PRED2(near, curve->intercept, want["curve"][1].get<double>());
            EXPECT_PRED2(near, curve->r_squared, want["curve"][2].get<double>());
            if (want["curve"][3].is_null()) {
                EXPECT_FALSE(curve->projected_plateau);
            } else {
                EXPECT_EQ(curve->projected_plateau, want["curve"][3].get<int>());
                ++plateaus_seen;
            }
        }

        const auto outliers = StatisticsEngine::outlier_detection(all[k]);
        // Indices are compared exactly and in series order, with no tolerance.
        EXPECT_EQ(outliers, want["outliers"].get<std::vector<int>>());
        outliers_seen += int(outliers.size());
    }
    // The series exercise every branch.
    EXPECT_GT(milestones_seen, 0);
    EXPECT_GT(outliers_seen, 0);
    EXPECT_GT(plateaus_seen, 0);
}

} // namespace
} // namespace tvm
