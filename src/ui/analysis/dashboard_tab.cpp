/*
 * Sums up the filtered cases in five cards, a learning curve with milestones and a sortable table
 * of step figures. refresh() drives everything from the window's filtered table: it sets the
 * cards, passes the total times to draw_learning_curve() and the table itself to
 * fill_step_table(). The chart and the cases behind it are kept in drawn_ and points_ for the
 * hover text, so both are reset whenever the chart is cleared and set again when one is drawn.
 */
#include "dashboard_tab.h"

#include "analysis_style.h"
#include "analysis_window.h"
#include "chart_builder.h"
#include "chart_canvas.h"

#include "core/analysis/statistics_engine.h"
#include "core/cases/case_columns.h"
#include "core/cases/step_columns.h"

#include <QChart>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace tvm {

using namespace analysis;

namespace {

const QString TOTAL_TIME = case_columns::TOTAL_TIME;

// setStyleSheet() replaces a label's whole sheet, so size and weight are repeated here with each
// change of colour.
QString value_style(const QString &color_name)
{
    return QStringLiteral("font-size: 22px; font-weight: bold; color: %1;").arg(color_name);
}

// A cell that sorts by the number it keeps, not by its text: "9.2%" before "10.2%", "9:59"
// before "10:00", "-1.25 s/case" before "+0.50 s/case".
class NumberItem final : public QTableWidgetItem
{
public:
    NumberItem(const QString &text, double value)
        : QTableWidgetItem(text)
    {
        // Kept beside the text under Qt::UserRole, where operator<() looks for it in both cells.
        setData(Qt::UserRole, value);
    }

    // The table widget calls this while sorting. Against a cell that holds no number, the
    // comparison falls back to the one by text.
    bool operator<(const QTableWidgetItem &other) const override
    {
        const QVariant theirs = other.data(Qt::UserRole);
        if (!theirs.isValid())
            return QTableWidgetItem::operator<(other);
        return data(Qt::UserRole).toDouble() < theirs.toDouble();
    }
};

// A read-only cell carrying its unformatted number.
QTableWidgetItem *number_item(const QString &text, double value, const char *color_name = nullptr)
{
    // Has no owner yet; the table takes it over in setItem().
    auto *item = new NumberItem(text, value);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (color_name)
        item->setForeground(color(color_name));
    return item;
}

} // namespace

DashboardTab::DashboardTab(AnalysisWindow *win)
    : QWidget(win)
    , win_(win)
{
    auto *layout = new QVBoxLayout(this);
    auto *cards = new QHBoxLayout;
    card_total_ = make_card(QStringLiteral("Total Cases"));
    card_avg_ = make_card(QStringLiteral("Average Time"));
    card_best_ = make_card(QStringLiteral("Best Time"));
    card_last10_ = make_card(QStringLiteral("Last 10 Avg"));
    card_trend_ = make_card(QStringLiteral("Overall Trend"));
    for (const Card *card : {&card_total_, &card_avg_, &card_best_, &card_last10_, &card_trend_})
        cards->addWidget(card->frame);
    layout->addLayout(cards);

    canvas_ = new ChartCanvas(QSizeF(12, 4), this);
    // Never a strip: tall enough that the y axis keeps its whole title; the table below
    // gives way first.
    canvas_->setMinimumHeight(280);
    // The callback reads the members at the moment of hovering, so it follows every redraw without
    // being set again.
    canvas_->set_hover_text(
        [this](const QPointF &pos) { return case_hover_text(drawn_, points_, pos); });
    layout->addWidget(canvas_, 3);

    step_table_ = new QTableWidget(0, 7, this);
    step_table_->setAccessibleName(QStringLiteral("Step ratings"));
    step_table_->setTabKeyNavigation(false); // Tab leaves the table; arrows move in it
    step_table_->setHorizontalHeaderLabels({QStringLiteral("Step"), QStringLiteral("Avg"),
                                            QStringLiteral("Best"), QStringLiteral("Last 10"),
                                            QStringLiteral("CV%"), QStringLiteral("Trend"),
                                            QStringLiteral("Consistency")});
    step_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    step_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    step_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    step_table_->verticalHeader()->setVisible(false);
    step_table_->setSortingEnabled(true);
    layout->addWidget(step_table_, 2);
}

// Builds the frame with its two labels and returns pointers to them; the tab owns the frame and
// the frame owns the labels. The caller still has to put the frame into a layout. The title is
// stored as the key that card_value() searches for.
DashboardTab::Card DashboardTab::make_card(const QString &title)
{
    Card card;
    card.title = title;
    card.frame = new QFrame(this);
    // Labels are frames too, so this rule also reaches the card's two labels.
    card.frame->setStyleSheet(QStringLiteral("QFrame { background-color: %1; border: 1px solid "
                                             "#555; border-radius: 6px; padding: 10px; }")
                                  .arg(QLatin1String(CARD_BG)));
    auto *layout = new QVBoxLayout(card.frame);
    layout->setContentsMargins(12, 8, 12, 8);
    auto *title_label = new QLabel(title, card.frame);
    title_label->setAlignment(Qt::AlignCenter);
    title_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(QLatin1String(TEXT_MUTED)));
    card.value = new QLabel(QStringLiteral("-"), card.frame);
    card.value->setObjectName(QStringLiteral("card_value"));
    card.value->setAlignment(Qt::AlignCenter);
    card.color = QLatin1String(TEXT_PRIMARY);
    card.value->setStyleSheet(value_style(card.color));
    layout->addWidget(title_label);
    layout->addWidget(card.value);
    return card;
}

// Without a colour name the card keeps the colour it had; only the text changes.
void DashboardTab::set_card(Card &card, const QString &value, const char *color_name)
{
    card.value->setText(value);
    if (color_name) {
        card.color = QLatin1String(color_name);
        card.value->setStyleSheet(value_style(card.color));
    }
}

// Finds a card by the exact title given to make_card(). The result is null for an unknown title,
// so callers must check it.
QLabel *DashboardTab::card_value(const QString &title) const
{
    for (const Card *card : {&card_total_, &card_avg_, &card_best_, &card_last10_, &card_trend_})
        if (card->title == title)
            return card->value;
    return nullptr;
}

QChart *DashboardTab::figure() const
{
    return canvas_->figure();
}

void DashboardTab::refresh()
{
    const AnalysisTable &table = win_->get_filtered_df();
    // No rows at all: cards, hover data, chart and table are all reset here, because the drawing
    // methods below are not reached.
    if (table.empty()) {
        set_card(card_total_, QStringLiteral("0"));
        for (Card *card : {&card_avg_, &card_best_, &card_last10_, &card_trend_})
            set_card(*card, QStringLiteral("-"));
        points_.clear();
        drawn_ = {};
        canvas_->reset_chart();
        step_table_->setRowCount(0);
        return;
    }
    const std::vector<CasePoint> cases = case_points(table, TOTAL_TIME);
    if (!cases.empty()) {
        // Only reached with at least one case, which the unchecked dereference relies on. The
        // count shown is then that of the cases with a total time, not of the table's rows.
        const SummaryStats s = *StatisticsEngine::comprehensive_stats(times_of(cases));
        set_card(card_total_, QString::number(s.count));
        set_card(card_avg_, format_mmss(s.mean));
        set_card(card_best_, format_mmss(s.best));
        set_card(card_last10_, format_mmss(s.last10_avg));
        set_card(card_trend_, signed_number(s.improvement_pct, 1) + QStringLiteral("%"),
                 improvement_color(s.improvement_pct));
    } else {
        // There are rows but no total times. The card counts the rows instead, and the method
        // carries on because the steps may still have times of their own.
        set_card(card_total_, QString::number(table.row_count()));
        for (Card *card : {&card_avg_, &card_best_, &card_last10_, &card_trend_})
            set_card(*card, QStringLiteral("-"));
    }
    draw_learning_curve(cases);
    fill_step_table(table);
}

void DashboardTab::draw_learning_curve(const std::vector<CasePoint> &cases)
{
    // Reset first, so that the early return for fewer than two cases leaves no hover data for a
    // chart that is gone.
    points_.clear();
    drawn_ = {};
    if (cases.size() < 2) {
        canvas_->reset_chart();
        return;
    }
    points_ = cases;
    const std::vector<double> t = times_of(cases);
    const int n = int(t.size());
    // With fewer than ten cases the window shrinks to all of them: six cases give w=6, which the
    // legend also shows.
    const int window = std::min(10, n);
    const std::vector<double> rolling = rolling_mean(t, window);
    std::vector<double> fitted;
    std::optional<LearningCurve> fit = StatisticsEngine::calculate_learning_curve(t);
    // The curve is drawn only for a fit with R² above 0.1; otherwise fitted stays empty and the
    // chart goes without it.
    if (fit && fit->r_squared > 0.1) {
        // The fit is a power law with its intercept on a log scale: time = exp(intercept) *
        // k^slope. Cases count from 1 here, since 0 to a negative power is infinite. With
        // exp(intercept) = 600 and a slope of -0.1, case 1 gives 600 s and case 10 about 477 s.
        const double a = std::exp(fit->intercept);
        for (int k = 1; k <= n; ++k)
            fitted.push_back(a * std::pow(double(k), fit->slope));
    }

    // The y range has to hold both the cases and the fitted curve, which can run beyond the
    // slowest or fastest case. Values that are not finite are passed over, as an infinite one
    // would leave no usable range.
    double lo = *std::min_element(t.begin(), t.end());
    double hi = *std::max_element(t.begin(), t.end());
    for (double v : fitted) {
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    const std::vector<Milestone> milestones = StatisticsEngine::detect_milestones(t, 10);
    // Room below for the milestone labels that hang under their cases.
    const double text_room = milestones.empty() ? 0.0 : (hi - lo) * 0.12;
    // Cases are placed by index from 0, so 20 cases span 0 to 19. Rolling average, curve, markers
    // and milestones all use this same x.
    const XYChart xy
        = make_xy_chart(*canvas_, nice_range(0, n - 1), nice_range(lo - text_room, hi));
    drawn_ = xy;
    xy.x->setTitleText(QStringLiteral("Case Number"));
    xy.y->setTitleText(QStringLiteral("Total Time (seconds)"));
    set_chart_title(xy.chart, QStringLiteral("Learning Curve"));

    // Line points thinned to what two-pixel columns of the figure can show.
    const double width = canvas_->figure_size().width() / 2.0;
    auto *roll = new QLineSeries(xy.chart);
    roll->setName(QStringLiteral("Rolling Avg (w=%1)").arg(window));
    roll->setPen(palette_pen(ACCENT, 2));
    roll->replace(line_points(rolling, width));
    xy.add(roll);

    if (!fitted.empty()) {
        auto *curve = new QLineSeries(xy.chart);
        curve->setName(QStringLiteral("Learning Curve (R\u00b2=%1)")
                           .arg(QString::number(fit->r_squared, 'f', 2)));
        curve->setPen(palette_pen(GOLD, 2, Qt::DashLine));
        QList<QPointF> curve_points;
        // These are indices into fitted, not points, so each serves as x and also picks the y
        // value. The value for k = 1 therefore lands on x = 0, over the first case.
        for (int i : visible_line_points(fitted, width))
            if (std::isfinite(fitted[std::size_t(i)]))
                curve_points.append(QPointF(i, fitted[std::size_t(i)]));
        curve->replace(curve_points);
        xy.add(curve);
    }

    // Every case is drawn: overlapping translucent points show where cases crowd.
    const QColor steel = color(STEEL_BLUE, 0.6);
    const double diameter = marker_area_to_px(30);
    QList<QPointF> case_points_xy;
    case_points_xy.reserve(n);
    for (int i = 0; i < n; ++i)
        case_points_xy.append(QPointF(i, t[std::size_t(i)]));
    marker_series(xy, QStringLiteral("Case Times"), case_points_xy,
                  marker_image(MarkerShape::Circle, diameter, steel, Qt::transparent, 0), steel);

    // Neighbouring positions often qualify together: every milestone gets its arrow, and a
    // label that would overlap the one before it is left out.
    std::vector<ChartOverlay::Label> labels;
    for (const Milestone &m : milestones) {
        const double y = t[std::size_t(m.position)];
        // Pixel offsets point down, so this place lies 20 points under the case whatever the axis
        // scale. It is both the tail of the arrow, whose head stops 4 pixels short of the case's
        // centre, and the place of the label.
        const ChartPoint below = ChartPoint::data(m.position, y, QPointF(0, points_to_px(20)));
        labels.push_back({QStringLiteral("-%1%").arg(QString::number(m.drop_pct, 'f', 0)), below});
        xy.overlay->add_arrow(below, ChartPoint::data(m.position, y, QPointF(0, 4)),
                              palette_pen(GREEN, 1));
    }
    // AlignTop puts the upper edge of the text at the arrow's tail, so the label hangs below it.
    // The labels carry no colour of their own and take the green given here.
    xy.overlay->add_thinned_labels(std::move(labels), chart_font(8, true), color(GREEN),
                                   Qt::AlignHCenter | Qt::AlignTop);
    place_legend_beside(xy, 9);
}

void DashboardTab::fill_step_table(const AnalysisTable &table)
{
    // With sorting on, filling a cell of the sorted column could move the row at once, and the
    // remaining cells would land in another step's row. Turning it back on at the end sorts the
    // finished rows.
    step_table_->setSortingEnabled(false);
    step_table_->setRowCount(0);
    for (const QString &step : win_->steps()) {
        const QString column = step_to_csv_col(step);
        if (!table.has_column(column))
            continue;
        const std::vector<double> times = table.numbers(column);
        // A step needs at least two times to be listed, as a trend or a spread says nothing about
        // a single one.
        if (times.size() < 2)
            continue;
        const SummaryStats s = *StatisticsEngine::comprehensive_stats(times);
        const int row = step_table_->rowCount();
        step_table_->insertRow(row);
        // A plain item without a number, so this column sorts by its text.
        auto *name = new QTableWidgetItem(step);
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        step_table_->setItem(row, 0, name);
        step_table_->setItem(row, 1, number_item(format_mmss(s.mean), s.mean));
        step_table_->setItem(row, 2, number_item(format_mmss(s.best), s.best));
        step_table_->setItem(row, 3, number_item(format_mmss(s.last10_avg), s.last10_avg));
        step_table_->setItem(
            row, 4, number_item(QString::number(s.cv, 'f', 1) + QStringLiteral("%"), s.cv));
        // The cell shows two decimals but keeps the full slope: -1.251 and -1.249 both read -1.25
        // and still sort in their true order.
        step_table_->setItem(
            row, 5,
            number_item(signed_number(s.trend_slope, 2) + QStringLiteral(" s/case"), s.trend_slope,
                        trend_color(s.trend_slope)));
        step_table_->setItem(
            row, 6,
            number_item(QString::number(s.consistency_score, 'f', 0) + QStringLiteral("/100"),
                        s.consistency_score, consistency_color(s.consistency_score)));
    }
    step_table_->setSortingEnabled(true);
}

} // namespace tvm
