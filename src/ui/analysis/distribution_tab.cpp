/*
 * Draws the times of the filtered cases as box plots, one box per series, beside a histogram of
 * one chosen series and above a table of outlying cases. refresh() rebuilds the tab from the
 * window's filtered table and leaves the plotted series and the chart handles in series_ and
 * drawn_. A press on the box plot is later resolved against those two members, so they must
 * describe the chart on screen; it redraws the histogram and nothing else. The constructor builds
 * empty widgets, so nothing is plotted until refresh() runs.
 */
#include "distribution_tab.h"

#include "analysis_style.h"
#include "analysis_window.h"
#include "chart_canvas.h"

#include "core/analysis/statistics_engine.h"

#include <QChart>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineSeries>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace tvm {

using namespace analysis;

DistributionTab::DistributionTab(AnalysisWindow *win)
    : QWidget(win)
    , win_(win)
{
    auto *layout = new QVBoxLayout(this);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    auto *charts = new QWidget(splitter);
    auto *charts_layout = new QHBoxLayout(charts);
    charts_layout->setContentsMargins(0, 0, 0, 0);
    canvas_ = new ChartCanvas(QSizeF(7, 5), charts);
    hist_canvas_ = new ChartCanvas(QSizeF(5, 5), charts);
    charts_layout->addWidget(canvas_, 3);
    charts_layout->addWidget(hist_canvas_, 2);
    splitter->addWidget(charts);

    outlier_table_ = new QTableWidget(0, 5, splitter);
    outlier_table_->setAccessibleName(QStringLiteral("Outlying cases"));
    outlier_table_->setTabKeyNavigation(false); // Tab leaves the table; arrows move in it
    outlier_table_->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Name"),
                                               QStringLiteral("Eye"), QStringLiteral("Time"),
                                               QStringLiteral("Std Devs from Mean")});
    outlier_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    outlier_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlier_table_->verticalHeader()->setVisible(false);
    splitter->addWidget(outlier_table_);
    splitter->setSizes({500, 200});
    layout->addWidget(splitter);

    canvas_->set_press_handler([this](const QPointF &pos) { on_box_press(pos); });
}

QChart *DistributionTab::figure() const
{
    return canvas_->figure();
}

QChart *DistributionTab::hist_figure() const
{
    return hist_canvas_->figure();
}

void DistributionTab::refresh()
{
    const AnalysisTable &table = win_->get_filtered_df();
    // The old state goes first, so each early return below leaves a consistent tab: with series_
    // empty and drawn_ without a chart, on_box_press() ignores presses until a later refresh draws
    // boxes again.
    series_.clear();
    drawn_ = {};
    canvas_->reset_chart();
    hist_canvas_->reset_chart();
    outlier_table_->setRowCount(0);
    if (table.empty())
        return;
    std::vector<NamedSeries> series = distribution_series(table, win_->steps());
    if (series.empty()) {
        // The message appears on the box plot canvas alone; the histogram and the table stay blank
        // from the resets above.
        show_no_data(*canvas_, QStringLiteral("Insufficient data for distribution analysis"));
        return;
    }
    std::vector<BoxSummary> boxes;
    QStringList labels;
    for (const NamedSeries &s : series) {
        boxes.push_back(box_summary(s.times));
        labels.append(s.label);
    }
    const int k = int(series.size());
    // Box i sits at x = i + 1 with half a unit of margin at either end: three series give an axis
    // from 0.5 to 3.5 with ticks 1 apart.
    const XYChart xy = make_xy_chart(*canvas_, {0.5, k + 0.5, 1.0}, box_plot_range(boxes));
    drawn_ = xy;
    xy.y->setTitleText(QStringLiteral("Time (seconds)"));
    set_chart_title(xy.chart, QStringLiteral("Time Distribution by Step"));
    draw_box_plot(xy, boxes, labels, box_colors());
    std::vector<std::pair<double, QString>> ticks;
    for (int i = 0; i < k; ++i)
        ticks.emplace_back(i + 1, labels[i]);
    set_x_tick_labels(xy, ticks, 9, QString());

    // After the move the local vector must not be read again, so the lines below take the first
    // series from series_. A refresh that draws boxes goes back to the first one, whatever was
    // selected before.
    series_ = std::move(series);
    selected_step_ = series_.front().label;
    draw_histogram(series_.front());
    fill_outlier_table(table);
}

// Converts the press to a value on the x axis and looks up the box there. Presses outside the plot
// area, such as on the title or the tick labels, leave the histogram as it is.
void DistributionTab::on_box_press(const QPointF &chart_pos)
{
    if (series_.empty() || !drawn_.chart || !drawn_.chart->plotArea().contains(chart_pos))
        return;
    // Rounded so that the noise of mapping pixels to values cannot tip a press that lies
    // halfway between two boxes towards one of them.
    const double x = std::round(drawn_.chart->mapToValue(chart_pos, drawn_.anchor).x() * 1e9) / 1e9;
    // The result is a zero-based index although the boxes are drawn from x = 1: a press at x = 2.2
    // picks index 1, the second series.
    const std::optional<int> box = nearest_box(int(series_.size()), x);
    if (!box)
        return;
    selected_step_ = series_[std::size_t(*box)].label;
    draw_histogram(series_[std::size_t(*box)]);
}

void DistributionTab::draw_histogram(const NamedSeries &series)
{
    // The largest density is read without a check, so there must be at least one bin. Bar i spans
    // edges[i] to edges[i + 1], so edges needs one entry more than density.
    const Histogram h = histogram(series.times);
    const double top = *std::max_element(h.density.begin(), h.density.end());
    // Of nice_range() just the tick spacing survives: both ends are overwritten so that the bars
    // stand on zero and the tallest keeps 5% of headroom. A top density of 0.2 gives an axis from
    // 0 to 0.21.
    AxisRange y = nice_range(0.0, top, 0.0);
    y.min = 0.0;
    y.max = top * 1.05;
    const XYChart xy = make_xy_chart(*hist_canvas_, nice_range(h.edges.front(), h.edges.back()), y);
    xy.x->setTitleText(QStringLiteral("Time (seconds)"));
    xy.y->setTitleText(QStringLiteral("Density"));
    set_chart_title(xy.chart, series.label + QStringLiteral(" Distribution"));

    const QColor fill = color(ACCENT, 0.7);
    const QPen edge(color(EDGE), 1.0);
    for (std::size_t i = 0; i < h.density.size(); ++i)
        xy.overlay->add_rect(h.edges[i], 0.0, h.edges[i + 1], h.density[i], fill, edge);

    struct Marker
    {
        const char *name;
        double percentile;
        const char *colour;
    };
    // Percentile and mean labels stay readable when the lines lie close together: a label
    // that would overlap another moves down.
    std::vector<ChartOverlay::Label> labels;
    for (const Marker &m : {Marker {"P25", 25, GREEN}, Marker {"P50", 50, GOLD},
                            Marker {"P75", 75, ORANGE}, Marker {"P90", 90, RED}}) {
        // Computed from the times themselves rather than from the bins, so the line can fall
        // anywhere inside a bar.
        const double at = StatisticsEngine::percentile(series.times, m.percentile);
        xy.overlay->add_line(ChartPoint::data_x(at, 0.0), ChartPoint::data_x(at, 1.0),
                             palette_pen(m.colour, 1.5, Qt::DashLine, 0.8));
        labels.push_back({QLatin1String(m.name) + QLatin1Char('\n') + format_mmss(at),
                          ChartPoint::data_x(at, 0.95), color(m.colour)});
    }
    const double mean = StatisticsEngine::mean(series.times);
    xy.overlay->add_line(ChartPoint::data_x(mean, 0.0), ChartPoint::data_x(mean, 1.0),
                         palette_pen(TEXT_PRIMARY, 2, Qt::DotLine, 0.8));
    // Anchored at 0.85 instead of 0.95, so the mean's label starts at another height than the
    // percentile labels, which helps when the mean and P50 nearly coincide.
    labels.push_back({QStringLiteral("Avg\n") + format_mmss(mean), ChartPoint::data_x(mean, 0.85),
                      color(TEXT_PRIMARY)});
    xy.overlay->add_thinned_labels(std::move(labels), chart_font(7, true), color(TEXT_PRIMARY),
                                   Qt::AlignHCenter | Qt::AlignTop, 0.0, 0.0,
                                   ChartOverlay::Collision::Stagger);
}

void DistributionTab::fill_outlier_table(const AnalysisTable &table)
{
    const std::vector<OutlierRow> rows = outlier_rows(table, win_->steps());
    // The rows must exist before setItem() can place anything in them.
    outlier_table_->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const OutlierRow &row = rows[std::size_t(r)];
        // Same order as the header labels set in the constructor; a new column has to be added in
        // both places.
        const QStringList cells = {row.date, row.name, row.eye, row.time, row.distance};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            outlier_table_->setItem(r, c, item);
        }
    }
}

} // namespace tvm
