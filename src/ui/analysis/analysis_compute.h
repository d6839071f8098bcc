#pragma once

#include "core/analysis/analysis_table.h"
#include "core/analysis/case_series.h"
#include "core/analysis/statistics_engine.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>
#include <vector>

// Calculations behind the analysis tabs that need no widget: what a tab shows is computed
// here from the case table and drawn by the tab.
namespace tvm::analysis {

// "(1 case)", "(0 cases)", "(12 cases)".
QString case_count_text(int n);
// A value with its sign and `decimals` decimals: "+12.3", "-4.0", "+0.0".
QString signed_number(double value, int decimals);

// The case-table column a series is read from: "Total time" as it is, a step through
// step_to_csv_col ("Phaco" -> "Quads").
QString series_column(const QString &series);

// Mean of the last `window` values up to and including each position (fewer at the start).
std::vector<double> rolling_mean(const std::vector<double> &values, int window);
// Sample standard deviation over the same windows; NaN where a window holds one value.
std::vector<double> rolling_std(const std::vector<double> &values, int window);
// At each position i, the mean of the min(10, i + 1) smallest values among positions 0..i.
std::vector<double> running_best10(const std::vector<double> &values);

// Points of a line over x = 0, 1, ..., n - 1 that a plot `width_px` pixels wide can show
// apart: when there are more than three per pixel column, each column keeps only its lowest
// and highest point (in x order), which draws the same line; otherwise every point.
// `keep`: which of the two to keep per column (both, or the lowest / highest only, for the
// edges of a band).
enum class Envelope { Both, Low, High };
std::vector<int> visible_line_points(const std::vector<double> &values, double width_px,
                                     Envelope keep = Envelope::Both);

// Colours (palette names) of the rated values.
const char *improvement_color(double improvement_pct); // > 2 green, < -2 red, else orange
const char *trend_color(double slope); // < -0.1 green, > 0.1 red, else orange
const char *consistency_color(double score); // >= 70 green, >= 50 orange, else red
const char *cv_color(double cv); // < 15 green, < 25 orange, else red

// One case of a series: its time and who it was.
struct CasePoint
{
    double time = 0.0;
    QString date;
    QString name;
    QString eye;
};
// The cases that have a number in `column`, in table order.
std::vector<CasePoint> case_points(const AnalysisTable &table, const QString &column);
// Ordered by date text, ascending and stable, cases without a date last; then only the last
// `zoom` cases when zoom > 0.
std::vector<CasePoint> in_date_order(std::vector<CasePoint> cases, int zoom = 0);
// Tick labels: a case's date where it differs from the case before it, otherwise "".
QStringList date_tick_labels(const std::vector<CasePoint> &cases);
// Tool-tip text of a case point: date, MRN, eye and time.
QString case_tooltip(const CasePoint &point);
std::vector<double> times_of(const std::vector<CasePoint> &cases);

// A box of a box plot: quartiles, whisker ends (the furthest times within 1.5 IQR of the
// box) and the times beyond them.
struct BoxSummary
{
    int count = 0;
    double q1 = 0.0;
    double median = 0.0;
    double q3 = 0.0;
    double whisker_low = 0.0;
    double whisker_high = 0.0;
    std::vector<double> fliers;
};
BoxSummary box_summary(const std::vector<double> &times);
QString box_tooltip(const QString &label, const BoxSummary &box);

// The box nearest to `x` among positions 1, 2, ..., count (the first of two equally near),
// when it is less than 0.5 away.
std::optional<int> nearest_box(int count, double x);

// Histogram: max(5, min(30, floor(n / 3))) equal bins over the range of the times, heights
// as a probability density.
int histogram_bin_count(int n);
struct Histogram
{
    std::vector<double> edges; // bins + 1 edges
    std::vector<double> density;
};
Histogram histogram(const std::vector<double> &times);

// A named series of times (the whole-case time or a step) with at least `min_count` times.
struct NamedSeries
{
    QString label;
    std::vector<double> times;
};
// "Total" (one time or more) then each step with two or more times.
std::vector<NamedSeries> distribution_series(const AnalysisTable &table, const QStringList &steps);

// One row of the outlier table.
struct OutlierRow
{
    QString date;
    QString name;
    QString eye;
    QString time;
    QString distance; // "1.8 (Rhexis)"
};
std::vector<OutlierRow> outlier_rows(const AnalysisTable &table, const QStringList &steps);

// One bar of the variability chart.
struct VariabilityBar
{
    QString step;
    double cv = 0.0;
    int count = 0;
};
std::vector<VariabilityBar> variability_bars(const AnalysisTable &table, const QStringList &steps,
                                             int min_count, bool sort_by_cv);

// Cases per modifier over all data ("Unknown" for an empty one), in ascending text order.
std::vector<std::pair<QString, int>> modifier_counts(const AnalysisTable &table);

// One row of the totals steps table, under its case-table column name. A skill count column
// has no possible time save: its numbers are counts.
struct StepTotalsRow
{
    QString column;
    int count = 0;
    double mean = 0.0;
    double best = 0.0;
    std::optional<double> possible_time_save; // mean - best
};
std::vector<StepTotalsRow> step_totals(const AnalysisTable &table);

} // namespace tvm::analysis
