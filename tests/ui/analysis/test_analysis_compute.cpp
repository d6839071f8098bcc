// What the analysis tabs compute before drawing: time text, colours by bounds, bins, box
// selection, outlier rows, counts and step totals.
#include "ui/analysis/analysis_compute.h"
#include "ui/analysis/analysis_style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tvm::analysis {
namespace {

using Kind = AnalysisTable::ColumnKind;

// A table with "Name", "Date", "Eye", "Modifiers" as text and the given numeric columns.
AnalysisTable table_of(const QStringList &numeric_columns,
                       const std::vector<std::vector<std::optional<double>>> &values,
                       const QStringList &modifiers = {})
{
    QStringList columns = {QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Eye"),
                           QStringLiteral("Modifiers")};
    // The four text kinds pair with the four columns above. The loop appends a name and a kind
    // together, so both lists stay equally long.
    std::vector<Kind> kinds(4, Kind::Text);
    for (const QString &c : numeric_columns) {
        columns.append(c);
        kinds.push_back(Kind::Number);
    }
    AnalysisTable table(columns, kinds);
    for (std::size_t r = 0; r < values.size(); ++r) {
        // Row r is named MRN0, MRN1 and so on and dated one day after the row before, starting at
        // 2024-01-01; the date stays valid for up to 31 rows. A row beyond the end of modifiers
        // gets an empty modifier, since QStringList::value returns a default string there.
        std::vector<Cell> cells
            = {Cell::of_text(QStringLiteral("MRN%1").arg(r)),
               Cell::of_text(QStringLiteral("2024-01-%1").arg(r + 1, 2, 10, QLatin1Char('0'))),
               Cell::of_text(QStringLiteral("OS")), Cell::of_text(modifiers.value(qsizetype(r)))};
        // A missing value becomes an empty cell and not a zero, so it must not count as a time in
        // the computations under test.
        for (const auto &v : values[r])
            cells.push_back(v ? Cell::of_number(*v) : Cell::empty());
        table.append_row(std::move(cells));
    }
    return table;
}

// Fractions are cut off, not rounded: 59.9 stays 0:59 and 61.999 is 1:01. Minutes are not turned
// into hours, so 3725 s is 62 * 60 + 5, written 62:05. A negative time becomes 0:00, while a
// missing value and NaN both give empty text.
TEST(AnalysisFormat, MinutesAndSecondsTruncateAndClamp)
{
    const std::vector<std::pair<std::optional<double>, QString>> cases
        = {{59.9, "0:59"},   {3725.0, "62:05"},  {-5.0, "0:00"},     {0.0, "0:00"},
           {600.0, "10:00"}, {std::nullopt, ""}, {std::nan(""), ""}, {61.999, "1:01"},
           // Beyond the range of a 64-bit integer the minutes are still written out, never
           // a number of a wrapped cast: 6e20 s are 1e19 minutes.
           {6e20, "10000000000000000000:00"}, {9.3e18 * 60 + 7, "9300000000000000000:00"},
           {std::numeric_limits<double>::infinity(), "\u221e"}};
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(format_mmss(seconds), text) << (seconds ? *seconds : -1);
}

// A leftover brace name or per cent sign would mean a placeholder that was not replaced by its
// colour. The two full rules are matched literally, so a change of spacing or order in the sheet
// breaks this test too.
TEST(AnalysisStyle, StyleSheetHasEveryColourFilledIn)
{
    EXPECT_FALSE(GLOBAL_STYLESHEET.contains(QLatin1Char('{') + QStringLiteral("DARK")));
    EXPECT_FALSE(GLOBAL_STYLESHEET.contains(QLatin1Char('%')));
    EXPECT_TRUE(GLOBAL_STYLESHEET.contains("QTabBar::tab:selected { background-color: #2a2a2a; "
                                           "color: #ffffff; font-weight: bold; border-bottom: 2px "
                                           "solid #1e90ff; }"));
    EXPECT_TRUE(GLOBAL_STYLESHEET.contains("QSpinBox, QDateEdit { background-color: #1e1e1e;"));
}

TEST(AnalysisFormat, CaseCountAndSignedValues)
{
    EXPECT_EQ(case_count_text(0), "(0 cases)");
    EXPECT_EQ(case_count_text(1), "(1 case)");
    EXPECT_EQ(case_count_text(12), "(12 cases)");
    // The sign is written for zero as well, so a flat trend reads +0.0. The second argument is the
    // number of decimals.
    EXPECT_EQ(signed_number(12.34, 1), "+12.3");
    EXPECT_EQ(signed_number(-4.0, 1), "-4.0");
    EXPECT_EQ(signed_number(0.0, 1), "+0.0");
    EXPECT_EQ(signed_number(-1.254, 2), "-1.25");
}

// Two step names differ from their table column; other names, "Total time" included, pass through
// unchanged.
TEST(AnalysisSeries, StepsReadTheirCaseTableColumn)
{
    EXPECT_EQ(series_column("Phaco"), "Quads");
    EXPECT_EQ(series_column("Hydrate/Check wounds"), "Check wounds");
    EXPECT_EQ(series_column("Rhexis"), "Rhexis");
    EXPECT_EQ(series_column("Total time"), "Total time");
}

TEST(AnalysisColors, BoundsBelongToTheWorseSide)
{
    struct Row
    {
        const char *(*rate)(double);
        double value;
        const char *expected;
    };
    // Each group steps just across its bounds. For cv_color a bound takes the worse colour (15.0
    // is orange, 25.0 red), for consistency_color the better one (70.0 is green, 50.0 orange). For
    // trend_color and improvement_color both bounds are still orange, and the sign that counts as
    // good is opposite: falling times are green, positive improvement is green.
    const std::vector<Row> rows = {
        {cv_color, 14.99, GREEN},          {cv_color, 15.0, ORANGE},
        {cv_color, 24.99, ORANGE},         {cv_color, 25.0, RED},
        {trend_color, -0.1, ORANGE},       {trend_color, -0.11, GREEN},
        {trend_color, 0.1, ORANGE},        {trend_color, 0.11, RED},
        {consistency_color, 70.0, GREEN},  {consistency_color, 69.9, ORANGE},
        {consistency_color, 50.0, ORANGE}, {consistency_color, 49.9, RED},
        {improvement_color, 2.0, ORANGE},  {improvement_color, 2.01, GREEN},
        {improvement_color, -2.0, ORANGE}, {improvement_color, -2.01, RED},
    };
    // The colours are C strings, so their text is compared and not their addresses.
    for (const Row &row : rows)
        EXPECT_STREQ(row.rate(row.value), row.expected) << row.value;
}

// With a window of 3 the second mean is (10 + 20) / 2 = 15 and the fourth (20 + 30 + 40) / 3 = 30.
// The deviation divides by n - 1: one value gives NaN, 10 and 20 give the root of 50, and 20, 30,
// 40 give 10.
TEST(AnalysisSeries, RollingValuesAverageWhatTheyHaveAtTheStart)
{
    const std::vector<double> t = {10, 20, 30, 40};
    EXPECT_EQ(rolling_mean(t, 3), (std::vector<double> {10, 15, 20, 30}));
    const std::vector<double> sd = rolling_std(t, 3);
    EXPECT_TRUE(std::isnan(sd[0]));
    EXPECT_NEAR(sd[1], std::sqrt(50.0), 1e-12);
    EXPECT_NEAR(sd[3], 10.0, 1e-12);

    std::vector<double> many(15);
    std::iota(many.rbegin(), many.rend(), 1.0); // 15, 14, ..., 1
    // Each entry averages the ten smallest values seen so far, or all of them while there are
    // fewer than ten. The input falls steadily, so each new value enters the best ten and the
    // tenth entry is the first with a full set.
    const std::vector<double> best = running_best10(many);
    EXPECT_DOUBLE_EQ(best[0], 15.0);
    EXPECT_DOUBLE_EQ(best[9], 10.5); // mean of 6..15
    EXPECT_DOUBLE_EQ(best[14], 5.5); // mean of 1..10
}

TEST(AnalysisSeries, DateOrderZoomAndTickLabels)
{
    // The cases are built newest first, so the result is right only if the function really sorts.
    std::vector<CasePoint> cases;
    for (int i = 12; i >= 1; --i)
        cases.push_back({double(i), QStringLiteral("2024-02-%1").arg(i, 2, 10, QLatin1Char('0'))});
    cases.push_back({99.0, QString()});
    const std::vector<CasePoint> all = in_date_order(cases);
    EXPECT_EQ(all.front().date, "2024-02-01");
    EXPECT_EQ(all.back().date, ""); // no date: last
    // The undated point is the last element and is left out here; sorted last, it would otherwise
    // take one of the five places for the most recent cases. Of 1 to 12 February the 8th to the
    // 12th remain.
    const std::vector<CasePoint> zoomed
        = in_date_order(std::vector<CasePoint>(cases.begin(), cases.end() - 1), 5);
    ASSERT_EQ(zoomed.size(), 5u);
    EXPECT_EQ(zoomed.front().date, "2024-02-08");

    const std::vector<CasePoint> same_day
        = {{1, "2024-03-01"}, {2, "2024-03-01"}, {3, "2024-03-02"}};
    // A label repeated from the case before is blank, but the list keeps one entry per case so
    // that labels and points stay aligned.
    EXPECT_EQ(date_tick_labels(same_day), (QStringList {"2024-03-01", "", "2024-03-02"}));
}

TEST(AnalysisHistogram, BinCountsAndUnitArea)
{
    // The expected counts fit a third of the cases, held between 5 and 30: 17 / 3 still gives 5,
    // 18 / 3 gives 6, 60 / 3 gives 20, and 100 / 3 = 33 is cut to 30.
    const std::vector<std::pair<int, int>> bins
        = {{1, 5}, {9, 5}, {17, 5}, {18, 6}, {60, 20}, {100, 30}, {500, 30}};
    for (const auto &[n, expected] : bins)
        EXPECT_EQ(histogram_bin_count(n), expected) << n;

    std::vector<double> times;
    // 37 and 120 have no common factor, so the 60 times are all different and lie from 300 to 419
    // s.
    for (int i = 0; i < 60; ++i)
        times.push_back(300.0 + (i * 37) % 120);
    const Histogram h = histogram(times);
    ASSERT_EQ(h.density.size(), 20u);
    // Density times bin width is summed over the bins. There is one edge more than there are bins,
    // which makes edges[i + 1] valid for the last bin.
    double area = 0.0;
    for (std::size_t i = 0; i < h.density.size(); ++i)
        area += h.density[i] * (h.edges[i + 1] - h.edges[i]);
    EXPECT_NEAR(area, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(h.edges.front(), *std::min_element(times.begin(), times.end()));
    EXPECT_DOUBLE_EQ(h.edges.back(), *std::max_element(times.begin(), times.end()));

    // One value has no spread to divide into bins, yet the smallest number of bins must still come
    // back.
    const Histogram single = histogram({42.0});
    EXPECT_EQ(single.density.size(), 5u);
}

TEST(AnalysisBoxes, PressSelectsTheNearestBoxWithinHalf)
{
    // Boxes stand at 1, 2 and 3 on the axis, while the result counts from 0. A press must be less
    // than 0.5 from a box: 1.4 gives box 0, 1.5 lies between two boxes and gives none, and 3.49 is
    // still the last box.
    const std::vector<std::pair<double, std::optional<int>>> presses = {
        {1.4, 0},  {1.5, std::nullopt}, {1.0, 0},           {0.6, 0}, {0.5, std::nullopt}, {2.6, 2},
        {3.49, 2}, {3.5, std::nullopt}, {2.5, std::nullopt}};
    for (const auto &[x, expected] : presses)
        EXPECT_EQ(nearest_box(3, x), expected) << x;
    EXPECT_EQ(nearest_box(0, 1.0), std::nullopt);
}

TEST(AnalysisBoxes, WhiskersReachTheFurthestTimeInsideTheFences)
{
    // Both quartiles are 10, so the fences fall on 10 itself and 100 is a flier.
    const BoxSummary box = box_summary({10, 10, 10, 10, 100});
    EXPECT_DOUBLE_EQ(box.q1, 10.0);
    EXPECT_DOUBLE_EQ(box.q3, 10.0);
    EXPECT_DOUBLE_EQ(box.whisker_high, 10.0);
    EXPECT_EQ(box.fliers, std::vector<double> {100.0});

    // The quartiles are the third and seventh of nine values, 3 and 7. The upper fence is 7 + 1.5
    // * 4 = 13, so the whisker stops at 8, the largest time inside it, and not at the fence.
    const BoxSummary spread = box_summary({1, 2, 3, 4, 5, 6, 7, 8, 30});
    EXPECT_DOUBLE_EQ(spread.q1, 3.0);
    EXPECT_DOUBLE_EQ(spread.q3, 7.0);
    EXPECT_DOUBLE_EQ(spread.whisker_low, 1.0);
    EXPECT_DOUBLE_EQ(spread.whisker_high, 8.0); // fence 13
    EXPECT_EQ(spread.fliers, std::vector<double> {30.0});
}

TEST(AnalysisOutliers, RowsNameTheSeriesAndDistance)
{
    // Rhexis has mean 28 and sample deviation 40.2, so the last case lies 72 / 40.2 = 1.8
    // deviations away. The slowest whole case, 640 s, is only 1.3 away and gives no row.
    const AnalysisTable table = table_of({"Total time", "Rhexis", "Cortex"},
                                         {{600, 10, 50},
                                          {610, 10, 51},
                                          {620, 10, 52},
                                          {630, 10, std::nullopt},
                                          {640, 100, std::nullopt}});
    const std::vector<OutlierRow> rows = outlier_rows(table, {"Rhexis", "Cortex"});
    ASSERT_EQ(rows.size(), 1u); // Cortex has three times: never any rows
    EXPECT_EQ(rows[0].distance, "1.8 (Rhexis)");
    EXPECT_EQ(rows[0].time, "1:40");
    EXPECT_EQ(rows[0].name, "MRN4");
    EXPECT_EQ(rows[0].date, "2024-01-05");
    EXPECT_EQ(rows[0].eye, "OS");
}

TEST(AnalysisOutliers, PhacoComesFromQuadsAndWholeCaseRowsComeLast)
{
    // Both columns have the same shape, four equal values and one nine times as large, so both
    // distances are 1.8 and only the order of the series can decide which row is first. The label
    // carries the step name, not the column name.
    const AnalysisTable table = table_of({"Total time", "Quads"},
                                         {{100, 10}, {100, 10}, {100, 10}, {100, 10}, {900, 90}});
    const std::vector<OutlierRow> rows = outlier_rows(table, {"Phaco"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].distance, "1.8 (Phaco)");
    EXPECT_EQ(rows[1].distance, "1.8 (Total time)");
}

TEST(AnalysisVariability, MinimumCasesAndSortByCv)
{
    const AnalysisTable table = table_of({"Rhexis", "Cortex", "Quads"},
                                         {{10, 50, 100},
                                          {20, 51, 100},
                                          {30, 52, 100},
                                          {40, std::nullopt, 100},
                                          {50, std::nullopt, 100}});
    // IOL has no column in the table and gets no bar. Without sorting, the bars keep the order of
    // the steps passed in.
    const auto bars = variability_bars(table, {"Rhexis", "Cortex", "Phaco", "IOL"}, 2, false);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[2].step, "Phaco");
    EXPECT_DOUBLE_EQ(bars[2].cv, 0.0);
    EXPECT_EQ(bars[1].count, 3);

    const auto five = variability_bars(table, {"Rhexis", "Cortex", "Phaco"}, 5, false);
    ASSERT_EQ(five.size(), 2u);
    EXPECT_EQ(five[0].step, "Rhexis");

    // By hand the CVs are 52.7 % for Rhexis, 2.0 % for Cortex and 0 % for Phaco, so sorting turns
    // the order passed in around.
    const auto sorted = variability_bars(table, {"Cortex", "Phaco", "Rhexis"}, 2, true);
    EXPECT_EQ(sorted[0].step, "Rhexis");
    EXPECT_EQ(sorted[1].step, "Cortex");
    EXPECT_TRUE(variability_bars(table, {"Cortex"}, 4, false).empty());
}

// Modifiers are trimmed before counting, so " CC " joins "CC", and the two empty ones are counted
// under "Unknown".
TEST(AnalysisTotals, CountsPerModifierWithUnknown)
{
    const AnalysisTable table
        = table_of({"Total time"}, {{1}, {2}, {3}, {4}, {5}}, {"CC", "", " CC ", "", "CC"});
    const auto counts = modifier_counts(table);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], (std::pair<QString, int> {"CC", 3}));
    EXPECT_EQ(counts[1], (std::pair<QString, int> {"Unknown", 2}));
}

TEST(AnalysisTotals, StepColumnsAreEveryOtherColumnWithNumbers)
{
    // Only Quads and Skill - Laser may give rows. The text columns, Total time and the number
    // column without a single value must all be left out.
    AnalysisTable table({"Name", "Date", "Eye", "Modifiers", "Total time", "Quads", "Surgical Mode",
                         "Skill - Laser", "source_file", "Empty"},
                        {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Number, Kind::Number,
                         Kind::Text, Kind::Number, Kind::Text, Kind::Number});
    table.append_row({Cell::of_text("1"), Cell::of_text("2024-01-01"), Cell::of_text("OD"),
                      Cell::of_text("CC"), Cell::of_number(600), Cell::of_number(90),
                      Cell::of_text("vitreoretinal"), Cell::of_number(3, true),
                      Cell::of_text("all_cases_CC.csv"), Cell::empty()});
    table.append_row({Cell::of_text("2"), Cell::of_text("2024-01-02"), Cell::of_text("OD"),
                      Cell::of_text("CC"), Cell::of_number(500), Cell::of_number(70),
                      Cell::of_text("anterior"), Cell::of_number(5, true),
                      Cell::of_text("all_cases_CC.csv"), Cell::empty()});
    const auto rows = step_totals(table);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].column, "Quads");
    EXPECT_EQ(rows[0].count, 2);
    // The mean of 90 and 70 is 80, the best is 70, and the possible saving is their difference.
    EXPECT_DOUBLE_EQ(rows[0].mean, 80.0);
    EXPECT_DOUBLE_EQ(rows[0].best, 70.0);
    EXPECT_EQ(rows[0].possible_time_save, 10.0);
    EXPECT_EQ(rows[1].column, "Skill - Laser");
    EXPECT_DOUBLE_EQ(rows[1].mean, 4.0);
    EXPECT_FALSE(rows[1].possible_time_save); // counts, not times
}

} // namespace
} // namespace tvm::analysis
