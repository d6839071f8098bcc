/*
 * Turns the case table into the numbers, labels and colors of the analysis views. case_points
 * pulls one column out as cases, in_date_order sorts and trims them, and times_of reduces them to
 * plain values for the rolling, box and histogram functions. The rolling functions and
 * running_best10 return one result per input and depend on input order, so cases need sorting
 * before their times are taken. The functions keep no state between calls.
 */
#include "analysis_compute.h"

#include "analysis_style.h"

#include "core/analysis/statistics_engine.h"
#include "core/cases/case_columns.h"
#include "core/cases/step_columns.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace tvm::analysis {

namespace {

const QString TOTAL_TIME = case_columns::TOTAL_TIME;

} // namespace

QString case_count_text(int n)
{
    return n == 1 ? QStringLiteral("(1 case)") : QStringLiteral("(%1 cases)").arg(n);
}

// The sign is read from the formatted text, so 3.14 with one decimal becomes "+3.1" and zero also
// gets a plus.
QString signed_number(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (!text.startsWith(QLatin1Char('-')))
        text.prepend(QLatin1Char('+'));
    return text;
}

QString series_column(const QString &series)
{
    return series == TOTAL_TIME ? series : step_to_csv_col(series);
}

// Keeps a running sum, adding the new value and dropping the one that leaves the window, so the
// cost does not grow with the window. The first values are averaged over what exists so far: {2,
// 4, 9} with window 2 gives 2, 3 and 6.5. A window below 1 counts as 1.
std::vector<double> rolling_mean(const std::vector<double> &values, int window)
{
    std::vector<double> out(values.size());
    const std::size_t w = std::size_t(std::max(1, window));
    double sum = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        sum += values[i];
        if (i >= w)
            sum -= values[i - w];
        out[i] = sum / double(std::min(i + 1, w));
    }
    return out;
}

std::vector<double> rolling_std(const std::vector<double> &values, int window)
{
    std::vector<double> out(values.size());
    const std::size_t w = std::size_t(std::max(1, window));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The comparison comes before the subtraction because these are unsigned and i + 1 - w
        // would wrap around near the start.
        const std::size_t first = i + 1 >= w ? i + 1 - w : 0;
        const std::size_t n = i + 1 - first;
        // One value has no spread, and n - 1 below would be zero. The first result is therefore
        // NaN, and with a window of 1 all of them are.
        if (n < 2) {
            out[i] = std::nan("");
            continue;
        }
        // Two passes over at most `w` (<= 50) values: exact, and cheap enough.
        double mean = 0.0;
        for (std::size_t k = first; k <= i; ++k)
            mean += values[k];
        mean /= double(n);
        double squares = 0.0;
        for (std::size_t k = first; k <= i; ++k)
            squares += (values[k] - mean) * (values[k] - mean);
        // Dividing by n - 1 gives the sample deviation: {2, 4} has mean 3 and squares 2, so the
        // result is about 1.41.
        out[i] = std::sqrt(squares / double(n - 1));
    }
    return out;
}

std::vector<double> running_best10(const std::vector<double> &values)
{
    // The ten smallest so far, kept sorted.
    std::vector<double> best;
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values) {
        // Once ten are held, a value has to beat the worst of them to enter; an equal one would
        // not change the mean.
        if (best.size() < 10 || v < best.back()) {
            best.insert(std::upper_bound(best.begin(), best.end(), v), v);
            if (best.size() > 10)
                best.pop_back();
        }
        // Until ten values have been seen the mean covers those there are: {8, 4, 3} gives 8, 6
        // and 5.
        out.push_back(std::accumulate(best.begin(), best.end(), 0.0) / double(best.size()));
    }
    return out;
}

// Thins a long line to its extremes per pixel column and returns ascending indices into values,
// not the values themselves. Up to three samples per column, every index is kept.
std::vector<int> visible_line_points(const std::vector<double> &values, double width_px,
                                     Envelope keep)
{
    const int n = int(values.size());
    std::vector<int> out;
    const int columns = std::max(1, int(width_px));
    if (n <= 3 * columns) {
        out.resize(std::size_t(n));
        std::iota(out.begin(), out.end(), 0);
        return out;
    }
    out.reserve(std::size_t(columns) * 2 + 2);
    int first = 0;
    for (int c = 0; c < columns && first < n; ++c) {
        // Multiplying in long long avoids overflow for large n. With 1000 samples and 100 columns,
        // column 0 covers indices 0 to 9 and column 1 covers 10 to 19.
        const int last = std::min(n, int((long long)(c + 1) * n / columns)); // exclusive
        if (last <= first)
            continue;
        int low = first;
        int high = first;
        for (int i = first; i < last; ++i) {
            if (values[std::size_t(i)] < values[std::size_t(low)])
                low = i;
            if (values[std::size_t(i)] > values[std::size_t(high)])
                high = i;
        }
        if (keep == Envelope::Low)
            out.push_back(low);
        else if (keep == Envelope::High)
            out.push_back(high);
        else {
            // The lower index goes first so the line never runs backwards; a flat column, where
            // both are the same sample, adds one point.
            out.push_back(std::min(low, high));
            if (low != high)
                out.push_back(std::max(low, high));
        }
        first = last;
    }
    // The line still ends where the data end.
    if (out.back() != n - 1)
        out.push_back(n - 1);
    // The start is kept in the same way. out cannot be empty here, since more than three samples
    // per column remain after the early return.
    if (out.front() != 0)
        out.insert(out.begin(), 0);
    return out;
}

// Exactly 2 or -2 percent is still orange.
const char *improvement_color(double improvement_pct)
{
    if (improvement_pct > 2.0)
        return GREEN;
    if (improvement_pct < -2.0)
        return RED;
    return ORANGE;
}

// A falling slope is the good direction here, so the signs are reversed from improvement_color.
const char *trend_color(double slope)
{
    if (slope < -0.1)
        return GREEN;
    if (slope > 0.1)
        return RED;
    return ORANGE;
}

// Higher is better and the limits belong to the better color: 70 is green, 50 is orange.
const char *consistency_color(double score)
{
    if (score >= 70.0)
        return GREEN;
    if (score >= 50.0)
        return ORANGE;
    return RED;
}

// Lower is better and the limits belong to the worse color: 15 is orange, 25 is red.
const char *cv_color(double cv)
{
    if (cv < 15.0)
        return GREEN;
    if (cv < 25.0)
        return ORANGE;
    return RED;
}

std::vector<CasePoint> case_points(const AnalysisTable &table, const QString &column)
{
    std::vector<CasePoint> out;
    if (!table.has_column(column))
        return out;
    const int col = table.column_index(column);
    const int date = table.column_index(QStringLiteral("Date"));
    const int name = table.column_index(QStringLiteral("Name"));
    const int eye = table.column_index(QStringLiteral("Eye"));
    // A negative index stands for an absent column and gives empty text, so a table without Eye,
    // for example, still yields its cases.
    const auto text = [&table](int row, int c) {
        return c < 0 ? QString() : table.text(row, c);
    };
    for (int row = 0; row < table.row_count(); ++row) {
        const std::optional<double> value = table.number(row, col);
        // Rows without a finite number are dropped, so positions in the result can differ from row
        // numbers in the table.
        if (!value || !std::isfinite(*value))
            continue;
        out.push_back({*value, text(row, date), text(row, name), text(row, eye)});
    }
    return out;
}

std::vector<CasePoint> in_date_order(std::vector<CasePoint> cases, int zoom)
{
    // Undated cases go last, and two of them compare as equal, which std::stable_sort needs for a
    // consistent order. Dates are compared as text, so the order is chronological only for a
    // format such as year-month-day. Cases of the same date keep their table order.
    std::stable_sort(cases.begin(), cases.end(), [](const CasePoint &a, const CasePoint &b) {
        if (a.date.isEmpty() || b.date.isEmpty())
            return !a.date.isEmpty() && b.date.isEmpty();
        return a.date < b.date;
    });
    // Keeps the last zoom cases, undated ones included as they sit at the end; zero or less keeps
    // them all.
    if (zoom > 0 && cases.size() > std::size_t(zoom))
        cases.erase(cases.begin(), cases.end() - zoom);
    return cases;
}

QStringList date_tick_labels(const std::vector<CasePoint> &cases)
{
    QStringList labels;
    labels.reserve(qsizetype(cases.size()));
    // A repeated date gets an empty label rather than none, so labels and cases stay aligned by
    // index.
    for (std::size_t i = 0; i < cases.size(); ++i)
        labels.append(i > 0 && cases[i].date == cases[i - 1].date ? QString() : cases[i].date);
    return labels;
}

QString case_tooltip(const CasePoint &point)
{
    // Passing all the texts in one arg call fills the places in a single pass, so a "%1" inside a
    // name is not replaced.
    return QStringLiteral("Date: %1\nMRN: %2\nEye: %3\nTime: %4")
        .arg(point.date, point.name, point.eye, format_mmss(point.time));
}

std::vector<double> times_of(const std::vector<CasePoint> &cases)
{
    std::vector<double> out;
    out.reserve(cases.size());
    for (const CasePoint &c : cases)
        out.push_back(c.time);
    return out;
}

BoxSummary box_summary(const std::vector<double> &times)
{
    BoxSummary box;
    box.count = int(times.size());
    if (times.empty())
        return box;
    box.q1 = StatisticsEngine::percentile(times, 25);
    box.median = StatisticsEngine::percentile(times, 50);
    box.q3 = StatisticsEngine::percentile(times, 75);
    // With quartiles 10 and 20 the reach is 15 and the fences are -5 and 35, so a time of 40
    // becomes a flier.
    const double reach = 1.5 * (box.q3 - box.q1);
    const double low_fence = box.q1 - reach;
    const double high_fence = box.q3 + reach;
    // The whiskers start at the box edges and can only move outwards, so they never end inside the
    // box.
    box.whisker_low = box.q1;
    box.whisker_high = box.q3;
    for (double t : times) {
        if (t < low_fence || t > high_fence) {
            box.fliers.push_back(t);
            continue;
        }
        box.whisker_low = std::min(box.whisker_low, t);
        box.whisker_high = std::max(box.whisker_high, t);
    }
    return box;
}

QString box_tooltip(const QString &label, const BoxSummary &box)
{
    QString name = label;
    // A label may be broken over lines for the axis; here it has to stay on the tooltip's first
    // line.
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("%1\nn = %2\nMedian: %3\nQ1: %4\nQ3: %5")
        .arg(name)
        .arg(box.count)
        .arg(format_mmss(box.median), format_mmss(box.q1), format_mmss(box.q3));
}

// Boxes sit at positions 1 to count, while the result is a zero-based index: x = 2.4 with three
// boxes is 0.4 from position 2 and returns 1. Half a unit or more from the nearest box gives
// nullopt.
std::optional<int> nearest_box(int count, double x)
{
    if (count <= 0 || !std::isfinite(x))
        return std::nullopt;
    int best = 1;
    for (int position = 2; position <= count; ++position)
        if (std::abs(position - x) < std::abs(best - x))
            best = position;
    if (std::abs(best - x) < 0.5)
        return best - 1;
    return std::nullopt;
}

// A third of the number of values, held between 5 and 30: 12 values give 5 bins, 60 give 20 and
// 300 give 30.
int histogram_bin_count(int n)
{
    return std::max(5, std::min(30, n / 3));
}

Histogram histogram(const std::vector<double> &times)
{
    Histogram h;
    if (times.empty())
        return h;
    const int bins = histogram_bin_count(int(times.size()));
    auto [lo_it, hi_it] = std::minmax_element(times.begin(), times.end());
    double lo = *lo_it;
    double hi = *hi_it;
    // Equal values would make the bin width zero and the divisions below meaningless.
    if (lo == hi) {
        // One value: a unit-wide range centred on it.
        lo -= 0.5;
        hi += 0.5;
    }
    const double width = (hi - lo) / bins;
    for (int i = 0; i <= bins; ++i)
        h.edges.push_back(lo + width * i);
    std::vector<int> counts(std::size_t(bins), 0);
    for (double t : times) {
        int bin = int((t - lo) / width);
        // With a range of 0 to 10 in 5 bins, the value 10 computes to bin 5 and is moved to bin 4.
        bin = std::clamp(bin, 0, bins - 1); // the last bin holds its right edge
        ++counts[std::size_t(bin)];
    }
    // Dividing by count times width makes the bar areas add up to 1, so histograms of different
    // sample sizes can be compared. There is one more edge than there are densities.
    for (int c : counts)
        h.density.push_back(double(c) / (double(times.size()) * width));
    return h;
}

std::vector<NamedSeries> distribution_series(const AnalysisTable &table, const QStringList &steps)
{
    std::vector<NamedSeries> out;
    if (table.has_column(TOTAL_TIME)) {
        std::vector<double> totals = table.numbers(TOTAL_TIME);
        if (!totals.empty())
            out.push_back({QStringLiteral("Total"), std::move(totals)});
    }
    for (const QString &step : steps) {
        const QString column = step_to_csv_col(step);
        if (!table.has_column(column))
            continue;
        std::vector<double> times = table.numbers(column);
        // A step needs two values to be listed, while the total above is listed from one.
        if (times.size() >= 2)
            out.push_back({step, std::move(times)});
    }
    return out;
}

std::vector<OutlierRow> outlier_rows(const AnalysisTable &table, const QStringList &steps)
{
    std::vector<OutlierRow> rows;
    QStringList names = steps;
    names.append(TOTAL_TIME);
    for (const QString &name : names) {
        const std::vector<CasePoint> cases = case_points(table, series_column(name));
        if (cases.size() < 4)
            continue;
        const std::vector<double> times = times_of(cases);
        // The returned positions index times, and they fit cases as well because times_of keeps
        // the order.
        const std::vector<int> outliers = StatisticsEngine::outlier_detection(times);
        if (outliers.empty())
            continue;
        const double mean = StatisticsEngine::mean(times);
        const double sd = StatisticsEngine::sample_std_dev(times);
        for (int position : outliers) {
            const CasePoint &c = cases[std::size_t(position)];
            // The distance from the mean is counted in standard deviations: mean 100, sd 20 and a
            // time of 160 show as 3.0.
            const double distance = sd > 0.0 ? std::abs(c.time - mean) / sd : 0.0;
            rows.push_back(
                {c.date, c.name, c.eye, format_mmss(c.time),
                 QStringLiteral("%1 (%2)").arg(QString::number(distance, 'f', 1), name)});
        }
    }
    return rows;
}

std::vector<VariabilityBar> variability_bars(const AnalysisTable &table, const QStringList &steps,
                                             int min_count, bool sort_by_cv)
{
    std::vector<VariabilityBar> bars;
    for (const QString &step : steps) {
        const QString column = step_to_csv_col(step);
        if (!table.has_column(column))
            continue;
        const std::vector<double> times = table.numbers(column);
        // The empty check stands apart from min_count, which may be zero or less.
        if (times.empty() || int(times.size()) < min_count)
            continue;
        const double mean = StatisticsEngine::mean(times);
        const double sd = StatisticsEngine::sample_std_dev(times);
        // The spread is a percentage of the mean, so long and short steps compare: sd 30 on a mean
        // of 200 is 15. A mean that is not positive gives 0 instead of a division by zero.
        bars.push_back({step, mean > 0.0 ? sd / mean * 100.0 : 0.0, int(times.size())});
    }
    if (sort_by_cv)
        std::stable_sort(
            bars.begin(), bars.end(),
            [](const VariabilityBar &a, const VariabilityBar &b) { return a.cv > b.cv; });
    return bars;
}

std::vector<std::pair<QString, int>> modifier_counts(const AnalysisTable &table)
{
    std::vector<std::pair<QString, int>> out;
    if (table.empty() || !table.has_column(QStringLiteral("Modifiers")))
        return out;
    std::map<QString, int> counts; // QString orders by code point
    for (int row = 0; row < table.row_count(); ++row) {
        QString modifier = table.text(row, QStringLiteral("Modifiers")).trimmed();
        // Blank cells share one count with cells that literally say "Unknown".
        if (modifier.isEmpty())
            modifier = QStringLiteral("Unknown");
        ++counts[modifier];
    }
    out.assign(counts.begin(), counts.end());
    return out;
}

std::vector<StepTotalsRow> step_totals(const AnalysisTable &table)
{
    std::vector<StepTotalsRow> rows;
    for (const QString &column : series_columns(table)) {
        const std::vector<double> values = table.numbers(column);
        const TimeSave save = *StatisticsEngine::time_save(values);
        // Columns accepted by is_skill_count_column carry no possible saving, so readers of the
        // row must handle nullopt. The explicit optional is needed because nullopt and a double
        // have no common type in the conditional.
        rows.push_back({column, int(values.size()), save.mean, save.best,
                        is_skill_count_column(column)
                            ? std::nullopt
                            : std::optional<double>(save.possible_time_save)});
    }
    return rows;
}

} // namespace tvm::analysis
