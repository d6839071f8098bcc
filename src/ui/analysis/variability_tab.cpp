/*
 * Draws a bar for each step that passes the minimum-case filter, with two dashed reference lines,
 * a note and a legend. The constructor only builds the controls and the canvas, so the chart stays
 * undrawn until refresh() is called. refresh() starts over each time from the window's filtered
 * table and the current control values, and both controls trigger it. It empties bars_ before
 * anything else, so bars_ matches the chart even when an early exit leaves nothing to draw.
 */
#include "variability_tab.h"

#include "analysis_style.h"
#include "analysis_window.h"
#include "chart_builder.h"
#include "chart_canvas.h"

#include "core/analysis/analysis_filter.h"

#include <QChart>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace tvm {

using namespace analysis;

VariabilityTab::VariabilityTab(AnalysisWindow *win)
    : QWidget(win)
    , win_(win)
{
    auto *layout = new QVBoxLayout(this);
    auto *controls = new QHBoxLayout;
    sort_cv_cb_ = new QCheckBox(QStringLiteral("Sort by CV (worst first)"), this);
    controls->addWidget(sort_cv_cb_);
    controls->addWidget(new QLabel(QStringLiteral("  Min cases:"), this));
    min_n_spin_ = new QSpinBox(this);
    min_n_spin_->setAccessibleName(QStringLiteral("Min cases"));
    // One case has no spread to measure, so the threshold cannot go below 2.
    min_n_spin_->setRange(2, 100);
    min_n_spin_->setValue(2);
    controls->addWidget(min_n_spin_);
    controls->addStretch(1);
    layout->addLayout(controls);
    canvas_ = new ChartCanvas(QSizeF(12, 6), this);
    layout->addWidget(canvas_, 1);

    // Connected after the starting values are set, so building the tab does not run refresh().
    connect(sort_cv_cb_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(min_n_spin_, &QSpinBox::valueChanged, this, [this] { refresh(); });
}

QChart *VariabilityTab::figure() const
{
    return canvas_->figure();
}

void VariabilityTab::refresh()
{
    bars_.clear();
    const AnalysisTable &table = win_->get_filtered_df();
    if (table.empty()) {
        canvas_->reset_chart();
        return;
    }
    bars_ = variability_bars(table, win_->steps(), min_n_spin_->value(), sort_cv_cb_->isChecked());
    // The table has rows, but no step gave a bar, for instance because the minimum is above every
    // step's case count.
    if (bars_.empty()) {
        show_no_data(*canvas_, QStringLiteral("Insufficient data for variability analysis"));
        return;
    }
    const int k = int(bars_.size());
    // Starting at 25 keeps both reference lines in view when the bars are low: CVs of 8 and 12
    // still ask for an axis up to 33.75, while a CV of 60 asks for 81.
    double top = 25.0;
    for (const VariabilityBar &bar : bars_)
        top = std::max(top, bar.cv);
    // Headroom above the bars for their labels, the note and the legend.
    AxisRange y = nice_range(0.0, top * 1.35, 0.0);
    // The bars start at 0, so the axis must too, whatever lower limit the rounding chose.
    y.min = 0.0;
    // Bar i is centred on x = i and reaches 0.4 to each side, so these limits leave 0.2 free at
    // both ends: three bars cover -0.4 to 2.4 on an axis from -0.6 to 2.6.
    const XYChart xy = make_xy_chart(*canvas_, {-0.6, k - 0.4, 1.0}, y);
    xy.y->setTitleText(QStringLiteral("Coefficient of Variation (%)"));
    QString subtitle;
    if (win_->current_modifier() != QLatin1String(ALL_CASES))
        subtitle = win_->current_modifier();
    set_chart_title(xy.chart, QStringLiteral("Step Time Variability (Lower = More Consistent)"),
                    subtitle);

    // Bars: drawn on the chart at their data coordinates, 0.8 wide.
    for (int i = 0; i < k; ++i) {
        const VariabilityBar &bar = bars_[std::size_t(i)];
        auto *rect = xy.overlay->add_rect(i - 0.4, 0.0, i + 0.4, bar.cv,
                                          color(cv_color(bar.cv), 0.7), Qt::NoPen);
        rect->setToolTip(QStringLiteral("%1\nCV: %2%\nn = %3")
                             .arg(bar.step, QString::number(bar.cv, 'f', 1))
                             .arg(bar.count));
        xy.overlay->add_text(
            QStringLiteral("%1%\n(n=%2)").arg(QString::number(bar.cv, 'f', 1)).arg(bar.count),
            ChartPoint::data(i, bar.cv, QPointF(0, -2)), chart_font(8), color(TEXT_SECONDARY),
            Qt::AlignHCenter | Qt::AlignBottom);
    }

    // Each line uses the same x limits as the axis, so it crosses the whole plot even with a
    // single bar.
    auto reference = [&](double level, const char *colour_name, const QString &name) {
        auto *series = new QLineSeries(xy.chart);
        // Legend labels are rich text: "<15%" must be escaped to show.
        series->setName(name.toHtmlEscaped());
        series->setPen(palette_pen(colour_name, 1, Qt::DashLine, 0.5));
        series->append(-0.6, level);
        series->append(k - 0.4, level);
        xy.add(series);
    };
    reference(15.0, GREEN, QStringLiteral("Good consistency (<15%)"));
    reference(25.0, ORANGE, QStringLiteral("Moderate variability (<25%)"));

    std::vector<std::pair<double, QString>> ticks;
    for (int i = 0; i < k; ++i)
        ticks.emplace_back(i, bars_[std::size_t(i)].step);
    set_x_tick_labels(xy, ticks, 9, QStringLiteral("Surgical Steps"));

    auto *note = xy.overlay->add_text(
        QStringLiteral("Coefficient of Variation shows consistency:\nLow CV = consistent "
                       "performance | High CV = variable performance"),
        ChartPoint::fraction(0.02, 0.98, QPointF(6, 6)), chart_font(9), color(TEXT_SECONDARY),
        Qt::AlignLeft | Qt::AlignTop);
    note->set_box(color(CARD_BG, 0.8), QPen(color(EDGE), 1), 5, 5);
    place_legend_beside(xy, 9);
}

} // namespace tvm
