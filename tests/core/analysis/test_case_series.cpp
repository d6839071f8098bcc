// Which columns are series and how best times add up: the rules the analysis window and the
// command-line tool share.
#include "core/analysis/case_series.h"

#include <gtest/gtest.h>

namespace tvm {
namespace {

AnalysisTable csv(const char *text)
{
    return AnalysisTable::from_csv(QByteArray(text));
}

TEST(CaseSeries, ColumnsWithANumberAreSeriesWhateverTheirOtherCells)
{
    const AnalysisTable cases
        = csv("Name,Date,Eye,Modifiers,Total time,Rhexis,Quads,Surgical Mode,"
              "Skill - Peel,Empty,source_file\n"
              "1,2024-01-01,OD,CC,600,n/a,90,anterior,2,,all_cases_CC.csv\n"
              "2,2024-01-02,OD,CC,500,40,,vitreoretinal,,,all_cases_CC.csv\n");
    // "Rhexis" holds one word and one number: read for its number, like any column.
    EXPECT_EQ(series_columns(cases), (QStringList {"Rhexis", "Quads", "Skill - Peel"}));
    EXPECT_EQ(cases.numbers("Rhexis"), std::vector<double> {40.0});
    EXPECT_TRUE(series_columns(AnalysisTable()).isEmpty());
}

TEST(CaseSeries, SumOfBestStaysWithinEachProcedure)
{
    // By hand. CC: Rhexis best 30, Quads best 80 -> 110 against the best total 500.
    // Unknown (no modifier): Rhexis best 50 (Quads has no time there) -> 50 against 700.
    // PPV: only a count, no step time -> no entry. A sum across procedures would be
    // 30 + 80 = 110 against 500, hiding the standard procedure entirely.
    const AnalysisTable cases = csv("Name,Date,Modifiers,Total time,Rhexis,Quads,Skill - Peel\n"
                                    "a,2024-01-01,CC,600,30,90,\n"
                                    "b,2024-01-02, CC ,500,35,80,\n"
                                    "c,2024-01-03,,700,50,,\n"
                                    "d,2024-01-04,,800,60,,\n"
                                    "e,2024-01-05,PPV,900,,,3\n");
    const std::vector<ProcedureSumOfBest> sums = sum_of_best_by_procedure(cases);
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0].procedure, "CC");
    EXPECT_EQ(sums[0].stats, (SumOfBestStats {2, 110.0, 500.0, 390.0}));
    EXPECT_EQ(sums[1].procedure, "Unknown");
    EXPECT_EQ(sums[1].stats, (SumOfBestStats {1, 50.0, 700.0, 650.0}));

    // Without a whole-case time the best total is absent; without any time, no entry.
    const auto no_total = sum_of_best_by_procedure(csv("Modifiers,Rhexis\nCC,42\n"));
    ASSERT_EQ(no_total.size(), 1u);
    EXPECT_EQ(no_total[0].stats, (SumOfBestStats {1, 42.0, std::nullopt, std::nullopt}));
    EXPECT_TRUE(sum_of_best_by_procedure(csv("Modifiers,Total time\nCC,42\n")).empty());
}

} // namespace
} // namespace tvm
