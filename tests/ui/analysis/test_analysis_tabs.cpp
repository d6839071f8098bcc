// Each analysis tab over real case tables: what it shows for the cases, the steps and the
// edge cases of its data.
#include "analysis_fixture.h"

#include "ui/analysis/analysis_style.h"
#include "ui/analysis/chart_canvas.h"
#include "ui/analysis/cross_procedure_tab.h"
#include "ui/analysis/dashboard_tab.h"
#include "ui/analysis/distribution_tab.h"
#include "ui/analysis/totals_tab.h"
#include "ui/analysis/trend_tab.h"
#include "ui/analysis/variability_tab.h"

#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tvm::test {
namespace {

// Given to both the case writer and the window, so a step without times still has its column.
// Phaco is stored under the column "Quads".
const QStringList STEPS = {"Rhexis", "Phaco", "Cortex"};

// GoogleTest builds a new object for each test, so each starts with its own data directory and
// prompts. The window is a local of the test body and is therefore destroyed before these members.
class AnalysisTabsTest : public ::testing::Test, public AnalysisFixture
{
protected:
    static QStringList column_texts(QTableWidget *table, int column)
    {
        QStringList out;
        // A cell without an item gives an empty string, so the list has one entry per row.
        for (int r = 0; r < table->rowCount(); ++r)
            out.append(table->item(r, column) ? table->item(r, column)->text() : QString());
        return out;
    }
    // Rectangles drawn on the chart in a colour (histogram bars).
    static int rect_items(QChart *chart, const QColor &fill)
    {
        // Only direct children of the chart that are visible are counted. Colours are compared
        // with their alpha, so the caller must pass the same opacity as the bars are drawn with.
        int n = 0;
        for (QGraphicsItem *child : chart->childItems())
            if (auto *rect = dynamic_cast<QGraphicsRectItem *>(child))
                n += rect->isVisible() && rect->brush().color() == fill;
        return n;
    }
};

// ---- Dashboard ----------------------------------------------------------------------------

TEST_F(AnalysisTabsTest, DashboardWithNoCaseLeftByTheFilters)
{
    write_cases({}, STEPS, cases_with_totals({700, 650}));
    auto window = make_window(STEPS);
    // The cases date from 2023, so an end date in 2000 leaves none of them.
    window->date_end()->setDate(QDate(2000, 1, 1));
    window->dashboard_tab()->refresh();
    DashboardTab *tab = window->dashboard_tab();
    EXPECT_EQ(tab->card_value("Total Cases")->text(), "0");
    for (const char *title : {"Average Time", "Best Time", "Last 10 Avg", "Overall Trend"})
        EXPECT_EQ(tab->card_value(title)->text(), "-") << title;
    EXPECT_TRUE(tab->figure()->series().isEmpty());
    EXPECT_EQ(tab->step_table()->rowCount(), 0);
}

TEST_F(AnalysisTabsTest, DashboardWithoutWholeCaseTimesCountsRowsAndStillRatesSteps)
{
    // Rhexis is timed three times and Phaco twice, which gives two step rows; Cortex has a column
    // but no times. The case count comes from the rows, so it is 3 although no whole-case time
    // exists.
    write_cases({}, STEPS,
                {{"A", "2023-01-01", "OD", "", std::nullopt, {{"Rhexis", 60}, {"Phaco", 200}}},
                 {"B", "2023-01-02", "OD", "", std::nullopt, {{"Rhexis", 50}, {"Phaco", 180}}},
                 {"C", "2023-01-03", "OD", "", std::nullopt, {{"Rhexis", 40}}}});
    auto window = make_window(STEPS);
    DashboardTab *tab = window->dashboard_tab();
    EXPECT_EQ(tab->card_value("Total Cases")->text(), "3");
    EXPECT_EQ(tab->card_value("Average Time")->text(), "-");
    EXPECT_TRUE(tab->figure()->series().isEmpty());
    EXPECT_EQ(column_texts(tab->step_table(), 0).size(), 2);
}

// With one case the average, the best and the last ten are the same 754.5 s, cut to 12 * 60 + 34 =
// 12:34. The trend has nothing to compare and shows +0.0% in orange, and one point is not enough
// for the curve.
TEST_F(AnalysisTabsTest, DashboardSingleCase)
{
    write_cases({}, STEPS, {{"A", "2023-01-01", "OD", "", 754.5, {{"Rhexis", 60}}}});
    auto window = make_window(STEPS);
    DashboardTab *tab = window->dashboard_tab();
    EXPECT_EQ(tab->card_value("Total Cases")->text(), "1");
    for (const char *title : {"Average Time", "Best Time", "Last 10 Avg"})
        EXPECT_EQ(tab->card_value(title)->text(), "12:34") << title;
    EXPECT_EQ(tab->card_value("Overall Trend")->text(), "+0.0%");
    EXPECT_TRUE(tab->card_value("Overall Trend")->styleSheet().contains(analysis::ORANGE));
    EXPECT_TRUE(tab->figure()->series().isEmpty());
    EXPECT_EQ(tab->step_table()->rowCount(), 0); // a step timed once has no row
}

TEST_F(AnalysisTabsTest, DashboardStepTableRatesStepsFromTheirColumns)
{
    std::vector<CaseSpec> cases = cases_with_totals({800, 780, 760, 740});
    // The mean is 210 s (3:30), the best 180 s (3:00), and the time falls by 20 s with each case.
    // Rhexis stays at 60 s, which gives a CV of zero and the full consistency score.
    const double phaco[] = {240, 220, 200, 180};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].steps = {{"Phaco", phaco[i]}, {"Rhexis", 60}};
    // Cortex is timed in one case only, so it must not show up among the rows checked below.
    cases[0].steps.push_back({"Cortex", 100});
    write_cases({}, STEPS, cases);
    auto window = make_window(STEPS);
    QTableWidget *table = window->dashboard_tab()->step_table();
    // Sorting by name fixes the rows, Phaco first and Rhexis second, whatever order the tab filled
    // them in.
    table->sortItems(0, Qt::AscendingOrder);
    ASSERT_EQ(column_texts(table, 0), (QStringList {"Phaco", "Rhexis"}));
    EXPECT_EQ(table->item(0, 1)->text(), "3:30");
    EXPECT_EQ(table->item(0, 2)->text(), "3:00");
    EXPECT_EQ(table->item(0, 5)->text(), "-20.00 s/case");
    EXPECT_EQ(table->item(0, 5)->foreground().color(), analysis::color(analysis::GREEN));
    // The cell holds the plain number beside its formatted text; sorting by value relies on it.
    EXPECT_DOUBLE_EQ(table->item(0, 5)->data(Qt::UserRole).toDouble(), -20.0);
    EXPECT_EQ(table->item(1, 4)->text(), "0.0%");
    EXPECT_EQ(table->item(1, 6)->text(), "100/100");
}

// A click on a header sorts by the numbers the cells keep, not by their text: m:ss past ten
// minutes, per cents of one and two digits and signed slopes would all sort wrongly as text.
TEST_F(AnalysisTabsTest, DashboardStepTableSortsByValue)
{
    // By hand: Rhexis 540, 599, 658 (mean 9:59, CV 9.8 %, +59.00 s/case); Phaco 660, 610,
    // 560 (10:10, 8.2 %, -50.00); Cortex 70, 80, 95 (1:21, 15.4 %, +12.50).
    std::vector<CaseSpec> cases = cases_with_totals({900, 900, 900});
    const double rhexis[] = {540, 599, 658};
    const double phaco[] = {660, 610, 560};
    const double cortex[] = {70, 80, 95};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].steps = {{"Rhexis", rhexis[i]}, {"Phaco", phaco[i]}, {"Cortex", cortex[i]}};
    write_cases({}, STEPS, cases);
    auto window = make_window(STEPS);
    window->show();
    // The click below needs the header laid out at its final size, which a window that is not
    // shown does not promise.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTableWidget *table = window->dashboard_tab()->step_table();
    QHeaderView *header = table->horizontalHeader();
    struct Case
    {
        int column;
        QStringList ascending;
    };
    // Sorted as text, "10:10" would come before "1:21", "15.4" before "8.2", and "+12.50" before
    // "-50.00", so none of these three orders could come out by accident.
    const Case cases_by_column[] = {
        {1, {"Cortex", "Rhexis", "Phaco"}}, // Avg: 1:21, 9:59, 10:10
        {4, {"Phaco", "Rhexis", "Cortex"}}, // CV%: 8.2, 9.8, 15.4
        {5, {"Phaco", "Cortex", "Rhexis"}}, // Trend: -50.00, +12.50, +59.00
    };
    for (const Case &c : cases_by_column) {
        SCOPED_TRACE(c.column);
        // Eight pixels in from the left edge is inside the section and off its border, where a
        // press could start a resize instead of a sort.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(c.column) + 8, header->height() / 2));
        ASSERT_EQ(header->sortIndicatorSection(), c.column);
        // Whether the first click sorts up or down is left open. The three values of a column
        // differ, so the descending order is exactly the reverse.
        QStringList want = c.ascending;
        if (header->sortIndicatorOrder() == Qt::DescendingOrder)
            std::reverse(want.begin(), want.end());
        EXPECT_EQ(column_texts(table, 0), want);
    }
}

// Events of one type that reach an object.
class EventCounter final : public QObject
{
public:
    explicit EventCounter(QEvent::Type type)
        : type_(type)
    { }
    int count = 0;

protected:
    // Returning false passes the event on to its receiver, so counting does not change what the
    // watched object does.
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == type_;
        return false;
    }

private:
    QEvent::Type type_;
};

// The pointer moved onto a case point, with real mouse events through the application: the
// point's tool tip appears and is still shown after the tool-tip event that a resting pointer
// brings (the scene, asked instead, would hide it: it has no item with a tool tip there).
TEST_F(AnalysisTabsTest, PointToolTipsStayWhileThePointerRests)
{
    write_cases({}, STEPS, cases_with_totals({900, 850, 820, 800, 760}));
    auto window = make_window(STEPS);
    window->show();
    // Qt shows tool tips by default only in an active window, so being visible is not enough here.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Dashboard and Trends draw the same five cases, so the same point and the same text serve for
    // both passes.
    for (const int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        window->tabs()->setCurrentIndex(tab);
        analysis::ChartCanvas *canvas
            = tab == 0 ? window->dashboard_tab()->canvas() : window->trend_tab()->canvas();
        QCoreApplication::processEvents();
        // The position of the point is computed from the plotting area, so the layout must be
        // final before it is mapped to a pixel.
        canvas->settle();
        QChart *chart = canvas->figure();
        ASSERT_FALSE(chart->series().isEmpty());
        // The third case: 2023-01-03, 820 s.
        const QPoint at
            = canvas->to_widget(chart->mapToPosition(QPointF(2, 820), chart->series().first()));
        // The first counter proves that the resting pointer's event really arrived, the second
        // that it was not passed on to the scene. Both are locals of this pass, and their filters
        // are removed before it ends.
        EventCounter rests(QEvent::ToolTip);
        EventCounter scene_asked(QEvent::GraphicsSceneHelp);
        canvas->viewport()->installEventFilter(&rests);
        canvas->scene()->installEventFilter(&scene_asked);
        QTest::mouseMove(canvas->viewport(), at);
        // Case index 2 is MRN3, since the names count from 1, and 820 s is 13 * 60 + 40.
        const QString want = "Date: 2023-01-03\nMRN: MRN3\nEye: OD\nTime: 13:40";
        QTRY_VERIFY(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), want);
        // The checks after this line mean something only once the tool-tip event has come; made
        // earlier, they would pass before anything could have hidden the tip.
        QTRY_VERIFY(rests.count > 0);
        EXPECT_EQ(scene_asked.count, 0);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), want);
        canvas->viewport()->removeEventFilter(&rests);
        canvas->scene()->removeEventFilter(&scene_asked);
        // The tip must be gone before the next pass, or its wait for a visible tip would end at
        // once on the old one.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
    }
}

// At the size the analysis has in a 1280 x 720 window, the legends of the charts stand beside
// their plotting areas, hiding no point, and the Dashboard's plotting area is tall enough for
// its y-axis title (which a chart shortens to the plot's height).
TEST_F(AnalysisTabsTest, LegendsBesideThePlotAndAxisTitlesWhole)
{
    std::vector<CaseSpec> cases
        = cases_with_totals({900, 880, 860, 850, 820, 800, 790, 770, 760, 740, 730, 700});
    // The steps give the Variability chart its bars: Rhexis cycles through 60 to 63 s and Phaco
    // falls from 200 to 145 s.
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].steps = {{"Rhexis", 60.0 + double(i % 4)}, {"Phaco", 200.0 - 5.0 * double(i)}};
    write_cases({}, STEPS, cases);
    auto window = make_window(STEPS);
    window->resize(1280, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const std::pair<int, analysis::ChartCanvas *> charts[] = {
        {0, window->dashboard_tab()->canvas()},
        {1, window->trend_tab()->canvas()},
        {2, window->variability_tab()->canvas()},
    };
    // Each chart is measured only after its own tab is current and settled, because a page that
    // has not been shown may still have an older size.
    for (const auto &[tab, canvas] : charts) {
        SCOPED_TRACE(tab);
        window->tabs()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        canvas->settle();
        QChart *chart = canvas->figure();
        ASSERT_TRUE(chart->legend()->isVisible());
        const QRectF legend = chart->legend()->geometry();
        EXPECT_FALSE(legend.intersects(chart->plotArea()));
        EXPECT_TRUE(QRectF(QPointF(0, 0), chart->size()).contains(legend));
        for (QAbstractAxis *axis : chart->axes(Qt::Vertical)) {
            if (axis->titleText().isEmpty())
                continue;
            // The title of a vertical axis is drawn turned by 90 degrees, so its text width has to
            // fit the height of the plotting area.
            EXPECT_LE(QFontMetricsF(axis->titleFont()).horizontalAdvance(axis->titleText()),
                      chart->plotArea().height())
                << axis->titleText().toStdString();
        }
    }
}

TEST_F(AnalysisTabsTest, DashboardCurveAndMilestones)
{
    // Twenty cases: ten of 1000 s then ten of 800 s: one milestone of 20 %.
    std::vector<double> totals(10, 1000.0);
    // The second ten average 800 s against 1000 s for the first, a change of -200 / 1000, which is
    // the "-20%" looked for in the overlay.
    totals.insert(totals.end(), 10, 800.0);
    write_cases({}, STEPS, cases_with_totals(totals));
    auto window = make_window(STEPS);
    QChart *chart = window->dashboard_tab()->figure();
    EXPECT_TRUE(chart_texts(chart).contains("-20%"));
    const QStringList names = series_names(chart);
    EXPECT_TRUE(names.contains("Case Times"));
    EXPECT_TRUE(names.contains("Rolling Avg (w=10)"));
    EXPECT_EQ(chart->title(), "Learning Curve");
}

TEST_F(AnalysisTabsTest, DashboardNineteenCasesHaveNoMilestoneAndAFlatFitNoCurve)
{
    // Nine and ten cases make nineteen, one short of two full groups of ten. The drop is as large
    // as in the test above, so only the count can keep the milestone away.
    std::vector<double> totals(9, 1000.0);
    totals.insert(totals.end(), 10, 800.0);
    write_cases({}, STEPS, cases_with_totals(totals));
    auto window = make_window(STEPS);
    QChart *chart = window->dashboard_tab()->figure();
    for (const QString &text : chart_texts(chart))
        EXPECT_FALSE(text.endsWith('%')) << text.toStdString();

    // Times without a trend: R squared near 0, so no fitted curve.
    write_cases({}, STEPS, cases_with_totals({600, 700, 600, 700, 600, 700, 600, 700}));
    // The window was built over the earlier table, so it has to read the data again before its
    // chart is checked.
    window->refresh_data();
    for (const QString &name : series_names(window->dashboard_tab()->figure()))
        EXPECT_FALSE(name.startsWith("Learning Curve")) << name.toStdString();

    // Times falling along a power law: the fitted curve with its R squared.
    std::vector<double> power;
    // The times run from 1200 s for the first case to about 569 s for the twelfth. They are saved
    // with two decimals, so the fit is only nearly perfect, and its R squared still prints as
    // 1.00.
    for (int k = 1; k <= 12; ++k)
        power.push_back(1200.0 * std::pow(k, -0.3));
    write_cases({}, STEPS, cases_with_totals(power));
    window->refresh_data();
    EXPECT_TRUE(
        series_names(window->dashboard_tab()->figure()).contains("Learning Curve (R\u00b2=1.00)"));
}

// ---- Trends ------------------------------------------------------------------------------

TEST_F(AnalysisTabsTest, TrendsOfPhacoReadQuadsAndNameTheStep)
{
    std::vector<CaseSpec> cases = cases_with_totals({800, 780, 760}, "CC");
    // The times are 200, 199 and 198 s, which is the slope of -1.00 s per case expected in the
    // legend.
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].steps = {{"Phaco", 200.0 - double(i)}};
    write_cases("CC", STEPS, cases);
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(1);
    TrendTab *tab = window->trend_tab();
    // The step is chosen by its own name while its times come from another column, so the title
    // and the current step must not show "Quads".
    tab->step_combo()->setCurrentText("Phaco");
    EXPECT_EQ(tab->current_step(), "Phaco");
    EXPECT_EQ(tab->figure()->title(), "Phaco Times");
    ASSERT_EQ(tab->drawn_cases().size(), 3u);
    EXPECT_DOUBLE_EQ(tab->drawn_cases()[0].time, 200.0);

    // Choosing a modifier adds it to the title. The cases stay the same, as the only table written
    // is the CC one.
    window->modifier_combo()->setCurrentText("CC");
    EXPECT_EQ(tab->figure()->title(), "Phaco Times - CC");
    EXPECT_TRUE(series_names(tab->figure()).contains("Trend: -1.00 s/case"));
}

TEST_F(AnalysisTabsTest, TrendsNoDataMessages)
{
    // The table gets a Rhexis column without any times and no IOL column, while the window knows
    // both steps. That tells apart the two messages: one for a missing column, one for a column
    // with nothing in it.
    write_cases({}, {"Rhexis"}, cases_with_totals({800, 780}));
    auto window = make_window({"Rhexis", "IOL"});
    window->tabs()->setCurrentIndex(1);
    TrendTab *tab = window->trend_tab();
    tab->step_combo()->setCurrentText("IOL");
    EXPECT_EQ(chart_texts(tab->figure()), QStringList {"No data for 'IOL'"});
    tab->step_combo()->setCurrentText("Rhexis"); // the column exists but is empty
    EXPECT_EQ(chart_texts(tab->figure()), QStringList {"No valid time data"});
}

TEST_F(AnalysisTabsTest, TrendsZoomShowsTheMostRecentCasesOnly)
{
    // Twelve cases; the third is far slower than the rest.
    std::vector<double> totals = {700, 710, 2000, 705, 690, 695, 700, 685, 690, 680, 675, 670};
    write_cases({}, STEPS, cases_with_totals(totals));
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(1);
    TrendTab *tab = window->trend_tab();
    // Over all twelve cases the 2000 s one stands out, so the outlier series must exist before the
    // zoom takes it away.
    EXPECT_TRUE(series_names(tab->figure()).contains("Outliers"));
    // Cases 8 to 12 remain: 685, 690, 680, 675 and 670 s. Their mean is 680 s (11:20) and their
    // best 670 s (11:10). The slow third case is outside the zoom and must no longer count.
    tab->zoom_spin()->setValue(5);
    ASSERT_EQ(tab->drawn_cases().size(), 5u);
    EXPECT_EQ(tab->drawn_cases().front().date, "2023-01-08");
    const QStringList names = series_names(tab->figure());
    EXPECT_TRUE(names.contains("Best 10 Avg: 11:20")); // mean of the five shown
    EXPECT_TRUE(names.contains("Best: 11:10"));
    EXPECT_FALSE(names.contains("Outliers"));
    EXPECT_EQ(tab->zoom_spin()->specialValueText(), "All");
}

TEST_F(AnalysisTabsTest, TrendsTwoCasesOnOneDateWriteTheDateOnce)
{
    write_cases({}, STEPS,
                {{"A", "2023-05-01", "OD", "", 700, {}}, {"B", "2023-05-01", "OS", "", 650, {}}});
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(1);
    QChart *chart = window->trend_tab()->figure();
    // Both cases are drawn, but the tick of the second one stays blank because its date repeats
    // the first.
    EXPECT_EQ(chart_texts(chart).count("2023-05-01"), 1);
    const QStringList names = series_names(chart);
    EXPECT_FALSE(names.contains("Outliers"));
    for (const QString &name : names)
        EXPECT_FALSE(name.startsWith("Trend:")); // two cases: no trend line
}

// ---- Variability -------------------------------------------------------------------------

TEST_F(AnalysisTabsTest, VariabilityMinimumCasesAndMessage)
{
    std::vector<CaseSpec> cases = cases_with_totals({800, 780, 760, 740, 720});
    // The mean is 70 s and the sample deviation 15.8 s, which gives the CV of 22.6 % written above
    // the bar. Rhexis is timed in all five cases, Cortex only in the first four.
    const double rhexis[] = {50, 60, 70, 80, 90};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].steps = {{"Rhexis", rhexis[i]}};
        if (i < 4)
            cases[i].steps.push_back({"Cortex", 100.0 + double(i)});
    }
    write_cases({}, STEPS, cases);
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(2);
    VariabilityTab *tab = window->variability_tab();
    // Phaco has a column but no times, so two of the three steps have a bar.
    ASSERT_EQ(tab->bars().size(), 2u);
    EXPECT_TRUE(series_names(tab->figure()).contains("Good consistency (<15%)"));
    EXPECT_TRUE(series_names(tab->figure()).contains("Moderate variability (<25%)"));

    // Five cases are required now, so Cortex with its four drops out. With six required below, no
    // step is left and the message takes the place of the bars.
    tab->min_n_spin()->setValue(5);
    ASSERT_EQ(tab->bars().size(), 1u);
    EXPECT_EQ(tab->bars()[0].step, "Rhexis");
    EXPECT_TRUE(chart_texts(tab->figure()).contains("22.6%\n(n=5)"));

    tab->min_n_spin()->setValue(6);
    EXPECT_TRUE(chart_texts(tab->figure()).contains("Insufficient data for variability analysis"));
}

TEST_F(AnalysisTabsTest, VariabilitySortsWorstFirstAndNamesTheModifier)
{
    std::vector<CaseSpec> cases = cases_with_totals({800, 780, 760}, "CC");
    // Rhexis runs 60, 61, 62 s, a CV of 1.6 %; Cortex runs 50, 80, 110 s, a CV of 37.5 %. Cortex
    // comes later in STEPS, so it can be first only through sorting.
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].steps = {{"Rhexis", 60.0 + double(i)}, {"Cortex", 50.0 + 30.0 * double(i)}};
    write_cases("CC", STEPS, cases);
    auto window = make_window(STEPS);
    window->modifier_combo()->setCurrentText("CC");
    window->tabs()->setCurrentIndex(2);
    VariabilityTab *tab = window->variability_tab();
    EXPECT_EQ(tab->bars()[0].step, "Rhexis");
    tab->sort_cv_cb()->setChecked(true);
    EXPECT_EQ(tab->bars()[0].step, "Cortex");
    // Chart titles are rich text, so the modifier goes on a second line by a <br> and not by a
    // newline.
    EXPECT_EQ(tab->figure()->title(), "Step Time Variability (Lower = More Consistent)<br>CC");
}

// ---- Distributions -----------------------------------------------------------------------

TEST_F(AnalysisTabsTest, DistributionsSingleCaseHasOneBoxAndAFiveBinHistogram)
{
    write_cases({}, STEPS, {{"A", "2023-01-01", "OD", "", 700, {{"Rhexis", 60}}}});
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(3);
    DistributionTab *tab = window->distribution_tab();
    // One whole-case time is enough for the "Total" box, while Rhexis, timed once, gets none.
    ASSERT_EQ(tab->boxes().size(), 1u);
    EXPECT_EQ(tab->boxes()[0].label, "Total");
    EXPECT_EQ(tab->selected_step(), std::optional<QString>("Total"));
    // The bars are found by their fill, the accent colour at 0.7 opacity. Five is the smallest
    // number of bins, used here for a single time.
    EXPECT_EQ(rect_items(tab->hist_figure(), analysis::color(analysis::ACCENT, 0.7)), 5);
    EXPECT_EQ(tab->hist_figure()->title(), "Total Distribution");
}

TEST_F(AnalysisTabsTest, DistributionsPressSelectsTheNearestBox)
{
    std::vector<CaseSpec> cases = cases_with_totals({800, 780, 760, 740});
    // The boxes stand at 1 for Total, 2 for Rhexis and 3 for Phaco; Cortex has no times and takes
    // no place.
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].steps = {{"Rhexis", 60.0 + double(i)}, {"Phaco", 200.0 + double(i)}};
    write_cases({}, STEPS, cases);
    auto window = make_window(STEPS);
    window->show();
    window->tabs()->setCurrentIndex(3);
    QCoreApplication::processEvents();
    DistributionTab *tab = window->distribution_tab();
    ASSERT_EQ(tab->boxes().size(), 3u);
    EXPECT_EQ(tab->boxes()[2].label, "Phaco");
    analysis::ChartCanvas *canvas = tab->canvas();
    canvas->settle();
    QChart *chart = canvas->figure();
    const double y = 400.0;
    // Goes from axis values to chart coordinates to a pixel of the viewport and clicks there, so
    // the whole mouse path is tested. Only x decides the box; y just has to lie inside the
    // plotting area.
    auto press_at = [&](double x) {
        const QPointF pos = chart->mapToPosition(QPointF(x, y), chart->series().first());
        QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, canvas->to_widget(pos));
    };
    // 3.2 is 0.2 away from the third box, and the histogram must follow the selection.
    press_at(3.2);
    EXPECT_EQ(tab->selected_step(), std::optional<QString>("Phaco"));
    EXPECT_EQ(tab->hist_figure()->title(), "Phaco Distribution");
    // Exactly halfway between two boxes (a pixel cannot hit it exactly): nothing.
    tab->on_box_press(chart->mapToPosition(QPointF(1.5, y), chart->series().first()));
    // A press that hits no box keeps the earlier selection and does not clear it.
    EXPECT_EQ(tab->selected_step(), std::optional<QString>("Phaco"));
    // Outside the plotting area: nothing.
    tab->on_box_press(QPointF(chart->plotArea().left() - 5, chart->plotArea().center().y()));
    EXPECT_EQ(tab->selected_step(), std::optional<QString>("Phaco"));
    press_at(1.4);
    EXPECT_EQ(tab->selected_step(), std::optional<QString>("Total"));
}

TEST_F(AnalysisTabsTest, DistributionsOutlierTable)
{
    std::vector<CaseSpec> cases = cases_with_totals({800, 780, 760, 740, 720});
    // Mean 28 and sample deviation 40.2 put the fifth case (28 + 72) 1.8 deviations away. The
    // whole-case times are evenly spread and add no row, so one row is expected in all.
    const double rhexis[] = {10, 10, 10, 10, 100};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].steps = {{"Rhexis", rhexis[i]}};
        // The 500 s is far from the two times of 50 s, but three times are too few for the outlier
        // table.
        if (i < 3)
            cases[i].steps.push_back({"Cortex", i == 2 ? 500.0 : 50.0});
    }
    write_cases({}, STEPS, cases);
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(3);
    QTableWidget *table = window->distribution_tab()->outlier_table();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), "2023-01-05");
    EXPECT_EQ(table->item(0, 1)->text(), "MRN5");
    EXPECT_EQ(table->item(0, 3)->text(), "1:40");
    EXPECT_EQ(table->item(0, 4)->text(), "1.8 (Rhexis)");
    // Cortex, timed three times, has a box but no table rows.
    EXPECT_EQ(window->distribution_tab()->boxes().size(), 3u);
}

// ---- Cross-Procedure and Totals ----------------------------------------------------------

nlohmann::ordered_json presets_sharing_phaco()
{
    // Phaco is the only step found in both presets, so it is the only one that can be offered for
    // comparison.
    return nlohmann::ordered_json::parse(R"({
        "Cataract": {"base_steps": ["Rhexis", "Phaco", "IOL"]},
        "Combined": {"base_steps": ["Phaco", "Vitrectomy"]}})");
}

TEST_F(AnalysisTabsTest, CrossProcedureWithoutSharedSteps)
{
    // The two presets have no step in common, so the list of steps stays empty and the message is
    // drawn, although cases were loaded.
    write_cases({}, STEPS, cases_with_totals({800, 780}));
    auto window = make_window(STEPS, nlohmann::ordered_json::parse(R"({
        "A": {"base_steps": ["x"]}, "B": {"base_steps": ["y"]}})"));
    window->tabs()->setCurrentIndex(4);
    CrossProcedureTab *tab = window->cross_procedure_tab();
    EXPECT_EQ(tab->step_combo()->count(), 0);
    EXPECT_EQ(chart_texts(tab->figure()),
              QStringList {"No shared steps found across procedure types.\nLoad data from 2+ "
                           "procedure types to compare."});
}

TEST_F(AnalysisTabsTest, CrossProcedureComparesPhacoAcrossModifiersIgnoringFilters)
{
    write_cases({}, STEPS,
                {{"A", "2023-01-01", "OD", "", 800, {{"Phaco", 200}}},
                 {"B", "2023-01-02", "OD", "", 780, {{"Phaco", 180}}}});
    write_cases("CC", STEPS,
                {{"C", "2023-01-03", "OD", "CC", 700, {{"Phaco", 150}}},
                 {"D", "2023-01-04", "OD", "CC", 720, {{"Phaco", 170}}},
                 {"E", "2023-01-05", "OD", "CC", 690, {{"Phaco", 160}}}});
    auto window = make_window(STEPS, presets_sharing_phaco());
    // Together the two filters would leave case C alone. The counts of 3 and 2 below show that
    // this tab compares all loaded cases regardless of them.
    window->modifier_combo()->setCurrentText("CC");
    window->date_end()->setDate(QDate(2023, 1, 3));
    window->tabs()->setCurrentIndex(4);
    CrossProcedureTab *tab = window->cross_procedure_tab();
    EXPECT_EQ(tab->step_combo()->currentText(), "Phaco");
    EXPECT_EQ(tab->procedures(), (QStringList {"CC", "Unknown"}));
    EXPECT_EQ(tab->figure()->title(), "'Phaco' Across Procedures");
    QTableWidget *stats = tab->stats_table();
    ASSERT_EQ(stats->rowCount(), 2);
    EXPECT_EQ(column_texts(stats, 1), (QStringList {"3", "2"}));
    // CC averages (150 + 170 + 160) / 3 = 160 s, which is 2:40. The other row's best is the
    // smaller of 200 and 180 s, 3:00.
    EXPECT_EQ(stats->item(0, 2)->text(), "2:40");
    EXPECT_EQ(stats->item(1, 4)->text(), "3:00");
    EXPECT_TRUE(chart_texts(tab->figure()).contains("CC\n(n=3)"));
}

TEST_F(AnalysisTabsTest, TotalsCountAllDataAndRateTheFilteredSteps)
{
    write_cases({}, STEPS,
                {{"A", "2023-01-01", "OD", "", 800, {{"Phaco", 200}}},
                 {"B", "2023-03-02", "OD", "", 780, {{"Phaco", 180}}}});
    write_cases("CC", STEPS,
                {{"C", "2023-01-03", "OD", "CC", 700, {{"Phaco", 150}}},
                 {"D", "2023-02-04", "OD", "CC", 720, {{"Phaco", 170}}},
                 {"E", "2023-03-05", "OD", "CC", 690, {{"Phaco", 160}}}});
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(5);
    TotalsTab *tab = window->totals_tab();
    QTableWidget *counts = tab->counts_table();
    // The last row is the sum over the modifiers, not a modifier itself, and is set apart in bold.
    EXPECT_EQ(column_texts(counts, 0), (QStringList {"CC", "Unknown", "TOTAL"}));
    EXPECT_EQ(column_texts(counts, 1), (QStringList {"3", "2", "5"}));
    EXPECT_TRUE(counts->item(2, 0)->font().bold());
    EXPECT_EQ(counts->item(2, 1)->textAlignment(), int(Qt::AlignCenter));

    QTableWidget *steps = tab->steps_table();
    ASSERT_EQ(steps->columnCount(), 5);
    EXPECT_EQ(steps->horizontalHeaderItem(4)->text(), "Possible Time Save");
    // This table names the case-table column, so Phaco appears as "Quads". Rhexis and Cortex have
    // no times and get no row.
    EXPECT_EQ(column_texts(steps, 0), (QStringList {"Quads"}));
    EXPECT_EQ(steps->item(0, 1)->text(), "5");
    // Phaco 200, 180, 150, 170, 160: average 2:52, best 2:30; totals from 690 s (11:30).
    EXPECT_EQ(steps->item(0, 4)->text(), "0:22");
    EXPECT_EQ(steps->item(0, 4)->textAlignment(), int(Qt::AlignCenter));
    // One line per procedure, never one sum across them.
    EXPECT_EQ(tab->sum_of_best_label()->text(),
              "CC \u2014 Sum of best: 2:30    Best total: 11:30    Best total - sum of best: 9:00\n"
              "Unknown \u2014 Sum of best: 3:00    Best total: 13:00    Best total - sum of best: "
              "10:00");

    // Only cases A (800 s, Phaco 200) and C (700 s, Phaco 150) fall in January. The step row then
    // averages 175 s (2:55) with a best of 150 s, which leaves 25 s to save.
    window->date_end()->setDate(QDate(2023, 1, 31));
    // Leaving the tab and opening it again makes it take up the new date range. The table pointers
    // fetched earlier are still used, so the tab has to refill its tables and not replace them.
    window->tabs()->setCurrentIndex(0);
    window->tabs()->setCurrentIndex(5);
    // The case counts cover all loaded data and must not move with the date filter; only the step
    // table and the sums do.
    EXPECT_EQ(column_texts(counts, 1), (QStringList {"3", "2", "5"}));
    EXPECT_EQ(steps->item(0, 1)->text(), "2");
    EXPECT_EQ(steps->item(0, 2)->text(), "2:55");
    EXPECT_EQ(steps->item(0, 3)->text(), "2:30");
    EXPECT_EQ(steps->item(0, 4)->text(), "0:25");
    EXPECT_EQ(tab->sum_of_best_label()->text(),
              "CC \u2014 Sum of best: 2:30    Best total: 11:40    Best total - sum of best: 9:10\n"
              "Unknown \u2014 Sum of best: 3:20    Best total: 13:20    Best total - sum of best: "
              "10:00");

    // Nothing in range: no step, no sum.
    window->date_end()->setDate(QDate(2022, 1, 1));
    window->tabs()->setCurrentIndex(0);
    window->tabs()->setCurrentIndex(5);
    // With no case in range the step table is emptied, so no row of the earlier range stays
    // behind, and the label falls back to a dash.
    EXPECT_EQ(steps->rowCount(), 0);
    EXPECT_EQ(tab->sum_of_best_label()->text(), "Sum of best: -");
}

} // namespace
} // namespace tvm::test
