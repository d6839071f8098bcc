/*
 * Plots one time column case by case, with statistics computed from just the cases on display. A
 * change of step, rolling window or zoom calls refresh(), which reads the window's filtered table,
 * extracts the chosen column, orders and trims the cases, and passes them to draw(). draw()
 * derives the curves, fixes the axes so that they fit, and then adds the series, markers and
 * labels. cases_ and drawn_ keep the result for the hover text and are emptied at the start of
 * each refresh.
 */
#include "trend_tab.h"

#include "analysis_style.h"
#include "analysis_window.h"
#include "chart_canvas.h"

#include "core/analysis/analysis_filter.h"
#include "core/analysis/statistics_engine.h"
#include "core/cases/case_columns.h"

#include <QAreaSeries>
#include <QChart>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace tvm {

using namespace analysis;

namespace {

// The series is a child of the chart from the start, but it still has to be passed to xy.add() by
// the caller.
QLineSeries *line(QChart *chart, const QString &name, const QPen &pen, const QList<QPointF> &points)
{
    auto *series = new QLineSeries(chart);
    series->setName(name);
    series->setPen(pen);
    series->replace(points);
    return series;
}

// Tick marks at every case while they stay a few pixels apart; beyond that at round steps.
double case_tick_interval(int n)
{
    if (n <= 300)
        return 1.0;
    // raw is the spacing that would give 300 ticks, and it is rounded up to 1, 2, 5 or 10 times a
    // power of ten. For 900 cases raw is 3 and the magnitude 1, which gives 5; for 4500 raw is 15
    // and the magnitude 10, which gives 20.
    const double raw = double(n) / 300.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (raw <= f * magnitude)
            return f * magnitude;
    // raw lies below ten times the magnitude, so the loop normally returns first; this covers
    // rounding in the logarithm.
    return 10.0 * magnitude;
}

} // namespace

TrendTab::TrendTab(AnalysisWindow *win)
    : QWidget(win)
    , win_(win)
{
    auto *layout = new QVBoxLayout(this);
    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Step:"), this));
    step_combo_ = new QComboBox(this);
    step_combo_->setAccessibleName(QStringLiteral("Step"));
    // The first item added becomes the current one and equals the initial value of current_step_,
    // so the two agree although no signal is connected yet.
    step_combo_->addItem(case_columns::TOTAL_TIME);
    step_combo_->addItems(win_->steps());
    controls->addWidget(step_combo_);
    controls->addWidget(new QLabel(QStringLiteral("  Rolling Window:"), this));
    window_spin_ = new QSpinBox(this);
    window_spin_->setAccessibleName(QStringLiteral("Rolling Window"));
    window_spin_->setRange(3, 50);
    window_spin_->setValue(10);
    controls->addWidget(window_spin_);
    controls->addWidget(new QLabel(QStringLiteral("  Zoom last N:"), this));
    zoom_spin_ = new QSpinBox(this);
    zoom_spin_->setAccessibleName(QStringLiteral("Zoom last N"));
    zoom_spin_->setRange(0, 500);
    zoom_spin_->setValue(0);
    // Qt shows this text in place of the spin box's minimum, so a value of 0 reads as "All".
    zoom_spin_->setSpecialValueText(QStringLiteral("All"));
    controls->addWidget(zoom_spin_);
    controls->addStretch(1);
    layout->addLayout(controls);

    canvas_ = new ChartCanvas(QSizeF(12, 6), this);
    // The lambda reads the members when the pointer hovers, not now, so the tips follow the latest
    // drawing.
    canvas_->set_hover_text(
        [this](const QPointF &pos) { return case_hover_text(drawn_, cases_, pos); });
    layout->addWidget(canvas_, 1);

    // The signals are connected last, because filling the widgets above would otherwise call
    // refresh() while canvas_ is still null. The new step is stored before refresh() reads it.
    connect(step_combo_, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        current_step_ = text;
        refresh();
    });
    connect(window_spin_, &QSpinBox::valueChanged, this, [this] { refresh(); });
    connect(zoom_spin_, &QSpinBox::valueChanged, this, [this] { refresh(); });
}

QChart *TrendTab::figure() const
{
    return canvas_->figure();
}

void TrendTab::refresh()
{
    // Emptied before the early returns, so that no hover text is built from cases that are no
    // longer drawn.
    cases_.clear();
    drawn_ = {};
    const AnalysisTable &table = win_->get_filtered_df();
    if (table.empty()) {
        canvas_->reset_chart();
        return;
    }
    const QString column = series_column(current_step_);
    if (!table.has_column(column)) {
        show_no_data(*canvas_, QStringLiteral("No data for '%1'").arg(current_step_));
        return;
    }
    std::vector<CasePoint> cases = case_points(table, column);
    if (cases.empty()) {
        show_no_data(*canvas_, QStringLiteral("No valid time data"));
        return;
    }
    // The zoom is applied before any statistic is computed: with a zoom of 20, the rolling
    // averages, best time, trend line and outliers are those of the cases left by it, not of the
    // whole history.
    cases_ = in_date_order(std::move(cases), zoom_spin_->value());
    QString title = current_step_ + QStringLiteral(" Times");
    const QString modifier = win_->current_modifier();
    if (modifier != QLatin1String(ALL_CASES))
        title += QStringLiteral(" - ") + modifier;
    draw(cases_, title);
}

void TrendTab::draw(const std::vector<CasePoint> &cases, const QString &title)
{
    // At least one case is needed, since the minimum, the maximum and best10.back() are read
    // without a check; refresh() returns early when it finds none. The x of a case is its index,
    // from 0 to n - 1, and the per-case vectors share that index.
    const std::vector<double> t = times_of(cases);
    const int n = int(t.size());
    const int window = window_spin_->value();
    const std::vector<double> mean = rolling_mean(t, window);
    const std::vector<double> sd = rolling_std(t, window);
    const std::vector<double> best10 = running_best10(t);
    const double best = *std::min_element(t.begin(), t.end());
    std::optional<LineFit> fit;
    // Fitted against the case index, so the slope is in seconds per case, whatever time lies
    // between the dates. Below three cases there is no trend line.
    if (n >= 3) {
        std::vector<double> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            x[std::size_t(i)] = i;
        fit = StatisticsEngine::line_fit(x, t);
    }

    // The y range starts from the times themselves and is widened for the spread band and the
    // trend line, either of which can reach beyond them. Entries without a finite deviation are
    // skipped, as NaN has no place in an axis limit.
    double lo = best;
    double hi = *std::max_element(t.begin(), t.end());
    for (int i = 0; i < n; ++i) {
        if (std::isfinite(sd[std::size_t(i)])) {
            lo = std::min(lo, mean[std::size_t(i)] - sd[std::size_t(i)]);
            hi = std::max(hi, mean[std::size_t(i)] + sd[std::size_t(i)]);
        }
    }
    if (fit) {
        // A straight line is highest and lowest at its ends, so two points are enough. With a
        // slope of -2, an intercept of 300 and 51 cases, the ends are 300 and 200.
        for (double x : {0.0, double(n - 1)}) {
            lo = std::min(lo, fit->slope * x + fit->intercept);
            hi = std::max(hi, fit->slope * x + fit->intercept);
        }
    }
    AxisRange y = nice_range(lo, hi);
    // Adds 6% of the height at the top alone: a range of 100 to 200 becomes 100 to 206.
    y.max += (y.max - y.min) * 0.06; // room for the time labels above the points
    const XYChart xy = make_xy_chart(*canvas_, {-0.5, n - 0.5, case_tick_interval(n)}, y);
    drawn_ = xy;
    xy.y->setTitleText(QStringLiteral("Time (seconds)"));
    set_chart_title(xy.chart, title);

    // Lines keep what a pixel column can show; every case keeps its marker.
    // Line points thinned to what two-pixel columns of the figure can show.
    const double width = canvas_->figure_size().width() / 2.0;
    std::vector<double> upper(static_cast<std::size_t>(n));
    std::vector<double> lower(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto k = std::size_t(i);
        // Where the deviation is not finite the band shrinks to the mean, which keeps NaN out of
        // the points. A mean of 100 with a deviation of 10 gives edges at 110 and 90.
        const double spread = std::isfinite(sd[k]) ? sd[k] : 0.0;
        upper[k] = mean[k] + spread;
        lower[k] = mean[k] - spread;
    }
    // The area series refers to its two edge lines instead of copying their points, so they are
    // made children of the chart and live as long as it does.
    auto *band_top = new QLineSeries(xy.chart);
    band_top->replace(line_points(upper, width, Envelope::High));
    auto *band_bottom = new QLineSeries(xy.chart);
    band_bottom->replace(line_points(lower, width, Envelope::Low));
    auto *band = new QAreaSeries(band_top, band_bottom);
    band->setBrush(color(ACCENT, 0.15));
    band->setPen(Qt::NoPen);
    xy.add(band, false);

    xy.add(line(xy.chart, QStringLiteral("Rolling Avg (w=%1)").arg(window), palette_pen(ACCENT, 2),
                line_points(mean, width)));
    // The legend shows the last entry of the running average, the value reached at the latest case
    // drawn.
    xy.add(line(xy.chart, QStringLiteral("Best 10 Avg: ") + format_mmss(best10.back()),
                palette_pen(GREEN, 1.5, Qt::DashLine, 0.8), line_points(best10, width)));
    // Runs from -0.5 to n - 0.5, the full width of the x axis, while the trend line stops at the
    // first and last case.
    xy.add(line(xy.chart, QStringLiteral("Best: ") + format_mmss(best),
                palette_pen(GOLD, 1.5, Qt::DotLine),
                {QPointF(-0.5, best), QPointF(n - 0.5, best)}));
    if (fit) {
        xy.add(line(
            xy.chart, QStringLiteral("Trend: %1 s/case").arg(signed_number(fit->slope, 2)),
            palette_pen(RED, 1.5, Qt::DashDotLine, 0.7),
            {QPointF(0, fit->intercept), QPointF(n - 1, fit->slope * (n - 1) + fit->intercept)}));
    }

    const QColor steel = color(STEEL_BLUE);
    auto *case_line
        = line(xy.chart, QStringLiteral("Case Times"), QPen(steel, 2), line_points(t, width));
    case_line->setOpacity(0.7);
    xy.add(case_line);
    QList<QPointF> case_xy;
    case_xy.reserve(n);
    for (int i = 0; i < n; ++i)
        case_xy.append(QPointF(i, t[std::size_t(i)]));
    const double marker = points_to_px(5);
    marker_series(xy, QString(), case_xy,
                  marker_image(MarkerShape::Circle, marker, steel, steel, 0), steel, 0.7);

    // The result holds indexes into t, which serve directly as x positions. The ring has a
    // transparent middle, so the case's own marker stays visible inside it.
    const std::vector<int> outliers = StatisticsEngine::outlier_detection(t);
    if (!outliers.empty()) {
        const double d = marker_area_to_px(80);
        QList<QPointF> pts;
        for (int i : outliers)
            pts.append(QPointF(i, t[std::size_t(i)]));
        marker_series(xy, QStringLiteral("Outliers"), pts,
                      marker_image(MarkerShape::Circle, d, Qt::transparent, color(RED), 2),
                      color(RED), 1.0, true);
    }

    const std::vector<Milestone> milestones = StatisticsEngine::detect_milestones(t, 10);
    if (!milestones.empty()) {
        const double d = points_to_px(12);
        QList<QPointF> pts;
        // A milestone's position is likewise an index into t, so its triangle sits on the point of
        // that case.
        for (const Milestone &m : milestones)
            pts.append(QPointF(m.position, t[std::size_t(m.position)]));
        marker_series(xy, QString(), pts,
                      marker_image(MarkerShape::TriangleUp, d, color(GREEN), color(GREEN), 0),
                      color(GREEN));
    }

    // The labels are matched to cases by index, so there must be one for each of the n cases, in
    // the order drawn.
    const QStringList dates = date_tick_labels(cases);
    std::vector<std::pair<double, QString>> ticks;
    ticks.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        ticks.emplace_back(i, dates[i]);
    set_x_tick_labels(xy, ticks, 7, QStringLiteral("Cases"));

    std::vector<ChartOverlay::Label> labels;
    labels.reserve(std::size_t(n));
    // Offers a time label for each case and leaves the thinning to the overlay. The pixel offset
    // is negative because screen y grows downwards, so the text sits above its marker.
    for (int i = 0; i < n; ++i)
        labels.push_back({format_mmss(t[std::size_t(i)]),
                          ChartPoint::data(i, t[std::size_t(i)], QPointF(0, -points_to_px(5)))});
    xy.overlay->add_thinned_labels(std::move(labels), chart_font(7), color(TEXT_SECONDARY),
                                   Qt::AlignHCenter | Qt::AlignBottom);
    // Comes after the series have been added, so that the legend is placed with its entries
    // already known.
    place_legend_beside(xy, 8);
}

} // namespace tvm
