// The analysis window and "tavimora-data stats" over one odd data set: a word in a step
// column, an undated case, a case dated after today, a case in two tables, two procedures
// and a count column. Both must count the same cases and print the same figures.
#include "data_tool_test_support.h"
#include "test_support.h"
#include "ui/analysis/analysis_style.h"
#include "ui/analysis/analysis_window.h"
#include "ui/analysis/dashboard_tab.h"
#include "ui/analysis/totals_tab.h"

#include "core/cases/case_storage.h"
#include "scripted_prompts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>

#include <nlohmann/json.hpp>

namespace tvm {
namespace {

using analysis::format_mmss;
using nlohmann::ordered_json;

const ordered_json *series_named(const ordered_json &stats, const std::string &name)
{
    for (const ordered_json &s : stats["series"])
        if (s["name"] == name)
            return &s;
    return nullptr;
}

TEST(DataToolAndWindow, SameCasesAndFiguresOnOddData)
{
    test::ScopedDataDir data;
    const QString totals = data.file(QStringLiteral("Total_Cases"));
    ASSERT_TRUE(QDir().mkpath(totals));
    // Plain tables only: the tool needs no password for them.
    test::write_file(totals + QStringLiteral("/all_cases.csv"),
                     "Name,Date,Eye,Modifiers,Total time,Incision,Quads,Skill - Peel\n"
                     "A1,2024-01-10,OD,,600,30,100,\n"
                     "A2,2024-01-20,OS,,650,n/a,120,1\n"
                     "A3,,OD,,500,20,90,\n"
                     "A4,2099-01-01,OD,,400,10,50,\n");
    test::write_file(totals + QStringLiteral("/all_cases_CC.csv"),
                     "Name,Date,Eye,Modifiers,Total time,Incision,Quads\n"
                     "C1,2024-01-15,OD,CC,700,40,150\n"
                     "C2,2024-02-15,OS,CC,720,35,n/a\n"
                     "A1,2024-01-10,OD,CC,600,31,101\n");

    const test::ToolResult tool = test::run_data_tool({QStringLiteral("stats")}, "");
    ASSERT_EQ(tool.status, 0) << tool.err;
    const ordered_json stats = ordered_json::parse(tool.out);

    test::ScriptedPrompts prompts;
    AnalysisWindow window(CaseStorage::get_csv_filename(QString()),
                          QStringList {QStringLiteral("Incision"), QStringLiteral("Phaco")},
                          nullptr, ordered_json::object(), prompts);
    window.resize(1280, 800);

    // By hand: A1 (its CC copy), C1, A2, C2; the undated A3 and A4 of 2099 are out of both.
    EXPECT_EQ(stats["cases"], 4);
    EXPECT_EQ(window.get_filtered_df().row_count(), 4);
    EXPECT_EQ(window.count_label()->text(), QStringLiteral("(4 cases)"));

    // Dashboard: whole-case cards and the steps' rows against the tool's summaries.
    const ordered_json *total = series_named(stats, "Total time");
    ASSERT_TRUE(total);
    DashboardTab *dashboard = window.dashboard_tab();
    EXPECT_EQ(dashboard->card_value(QStringLiteral("Total Cases"))->text(), QStringLiteral("4"));
    EXPECT_EQ(dashboard->card_value(QStringLiteral("Average Time"))->text(),
              format_mmss((*total)["summary"]["mean"].get<double>()));
    EXPECT_EQ(dashboard->card_value(QStringLiteral("Best Time"))->text(), QStringLiteral("10:00"));
    QTableWidget *steps = dashboard->step_table();
    ASSERT_EQ(steps->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const QString step = steps->item(row, 0)->text();
        const ordered_json *s
            = series_named(stats, step == QLatin1String("Phaco") ? "Quads" : step.toStdString());
        ASSERT_TRUE(s) << step.toStdString();
        SCOPED_TRACE(step.toStdString());
        EXPECT_EQ((*s)["times"], 3); // one word or one empty cell left out of four cases
        EXPECT_EQ(steps->item(row, 1)->text(), format_mmss((*s)["summary"]["mean"].get<double>()));
        EXPECT_EQ(steps->item(row, 2)->text(), format_mmss((*s)["summary"]["best"].get<double>()));
        EXPECT_EQ(steps->item(row, 4)->text(),
                  QString::number((*s)["summary"]["cv"].get<double>(), 'f', 1) + "%");
    }

    // Totals: the same columns, counts, averages and bests, and the sum of best per procedure.
    window.tabs()->setCurrentIndex(5);
    TotalsTab *totals_tab = window.totals_tab();
    QTableWidget *rows = totals_tab->steps_table();
    QStringList window_rows;
    for (int r = 0; r < rows->rowCount(); ++r)
        window_rows << QStringLiteral("%1 %2 %3 %4")
                           .arg(rows->item(r, 0)->text(), rows->item(r, 1)->text(),
                                rows->item(r, 2)->text(), rows->item(r, 3)->text());
    QStringList tool_rows;
    for (const ordered_json &s : stats["series"]) {
        if (s["name"] == "Total time")
            continue;
        tool_rows << QStringLiteral("%1 %2 %3 %4")
                         .arg(QString::fromStdString(s["name"].get<std::string>()))
                         .arg(s["times"].get<int>())
                         .arg(format_mmss(s["summary"]["mean"].get<double>()),
                              format_mmss(s["summary"]["best"].get<double>()));
    }
    EXPECT_EQ(window_rows, tool_rows);
    EXPECT_EQ(window_rows.size(), 3); // Incision, Quads, Skill - Peel

    // CC: Incision 31 + Quads 101 against 600; the standard case A2: Quads 120 against 650.
    EXPECT_EQ(stats["sum_of_best"], ordered_json::parse(R"([
        {"procedure": "CC", "steps": 2, "sum_of_best": 132.0, "best_total": 600.0,
         "difference": 468.0},
        {"procedure": "Unknown", "steps": 1, "sum_of_best": 120.0, "best_total": 650.0,
         "difference": 530.0}])"));
    EXPECT_EQ(totals_tab->sum_of_best_label()->text(),
              QStringLiteral("CC \u2014 Sum of best: 2:12    Best total: 10:00    Best total - sum "
                             "of best: 7:48\nUnknown \u2014 Sum of best: 2:00    Best total: 10:50"
                             "    Best total - sum of best: 8:50"));
}

} // namespace
} // namespace tvm
