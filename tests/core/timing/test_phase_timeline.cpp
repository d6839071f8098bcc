#include "core/timing/phase_timeline.h"

#include <gtest/gtest.h>

namespace tvm {
namespace {

// History of three steps ("Cracks" has none):
//   Main wound 10, 14             avg 12, best 10
//   Rhexis     ten times 20, 350  avg 50, best 20, best-ten average 20
//   Hydro      5, 7               avg 6,  best 5
StepStatistics history()
{
    QByteArray csv = "Name,Main wound,Rhexis,Hydro\n";
    for (int row = 0; row < 11; ++row) {
        const char *wound = row == 0 ? "10" : row == 1 ? "14" : "";
        const char *hydro = row == 0 ? "5" : row == 1 ? "7" : "";
        csv += QByteArray("p,") + wound + "," + (row == 10 ? "350" : "20") + "," + hydro + "\n";
    }
    StepStatistics stats;
    stats.load_stats(QStringLiteral("/nonexistent/all_cases.csv"),
                     {"Main wound", "Rhexis", "Hydro", "Cracks"},
                     [csv](const QString &) { return CaseTable::parse(csv); });
    return stats;
}

StepRecord record(const QString &step, double start, double end)
{
    return {"2024-05-01", "OD", "CC", step, start, end, end - start};
}

// Four steps over the first minute of the video.
const std::vector<StepRecord> RECORDS = {
    record("Main wound", 0.0, 9.5), // 9.5 < best 10: new best
    record("Rhexis", 9.5, 40.5), // 31 < avg 50 (but above the best-ten average 20)
    record("Hydro", 40.5, 47.25), // 6.75 > avg 6
    record("Cracks", 47.25, 60.0), // no history
};

// 0..60 s on a 600 px track from x 10: 100 ms a pixel.
const TrackScale MINUTE {0, 60000, 10, 600};

TEST(PhaseTimeline, SegmentsTakeTheRecordsTimesNamesAndTheTablesJudgement)
{
    const PhaseTimeline timeline = PhaseTimeline::from_records(RECORDS, history(), false);
    const std::vector<TimelineSegment> expected = {
        {"Main wound", 0.0, 9.5, SplitVerdict::NewBest},
        {"Rhexis", 9.5, 40.5, SplitVerdict::Faster},
        {"Hydro", 40.5, 47.25, SplitVerdict::Slower},
        {"Cracks", 47.25, 60.0, SplitVerdict::NoComparison},
    };
    EXPECT_EQ(timeline.segments(), expected);

    // Against the best-ten average the same Rhexis split is slower.
    const PhaseTimeline best10 = PhaseTimeline::from_records(RECORDS, history(), true);
    EXPECT_EQ(best10.segments()[1].verdict, SplitVerdict::Slower);
    EXPECT_EQ(best10.segments()[0].verdict, SplitVerdict::NewBest);

    EXPECT_TRUE(PhaseTimeline::from_records({}, history(), false).empty());
}

TEST(PhaseTimeline, ColoursAreTheStepTablesForACompletedSplit)
{
    const std::pair<SplitVerdict, const char *> table[] = {
        {SplitVerdict::NewBest, "#ffd700"},
        {SplitVerdict::Faster, "#40ff40"},
        {SplitVerdict::Slower, "#ff4040"},
        {SplitVerdict::NoComparison, "#cccccc"},
    };
    for (const auto &[verdict, colour] : table) {
        EXPECT_EQ(PhaseTimeline::colour(verdict).name(), colour);
        EXPECT_EQ(PhaseTimeline::colour(verdict),
                  verdict_colour(verdict, true, split_colours::NEUTRAL_LIGHT));
    }
}

TEST(PhaseTimeline, SpansOnTheTrack)
{
    const PhaseTimeline timeline = PhaseTimeline::from_records(RECORDS, history(), false);
    EXPECT_EQ(timeline.spans(MINUTE),
              (std::vector<SegmentSpan> {{10, 105}, {105, 415}, {415, 482}, {482, 610}}));

    // A range starting at 5 s on a 300 px track (200 ms a pixel): the first step began
    // before the range and is cut at the track's start.
    EXPECT_EQ(timeline.spans({5000, 65000, 10, 300}),
              (std::vector<SegmentSpan> {{10, 32}, {32, 187}, {187, 221}, {221, 285}}));

    // An empty range puts everything at the track's start.
    EXPECT_EQ(timeline.spans({0, 0, 10, 600}).back(), (SegmentSpan {10, 10}));

    // A split recorded backwards, and one running past the end of the range.
    const PhaseTimeline odd(
        {{"Back", 30.0, 20.0, SplitVerdict::NewBest}, {"Past", 50.0, 75.0, SplitVerdict::Slower}});
    EXPECT_EQ(odd.spans(MINUTE), (std::vector<SegmentSpan> {{210, 310}, {510, 610}}));
}

TEST(PhaseTimeline, SegmentUnderAPixel)
{
    const PhaseTimeline timeline = PhaseTimeline::from_records(RECORDS, history(), false);
    const std::pair<int, std::optional<std::size_t>> table[] = {
        {9, std::nullopt}, {10, 0},  {104, 0}, {105, 1}, // where two touch, the later one
        {300, 1},          {415, 2}, {481, 2}, {610, 3}, {611, std::nullopt},
    };
    for (const auto &[x, index] : table)
        EXPECT_EQ(timeline.segment_at(x, MINUTE), index) << "x " << x;
    EXPECT_EQ(PhaseTimeline().segment_at(100, MINUTE), std::nullopt);
}

TEST(PhaseTimeline, BoundariesBeforeAndAfterAPosition)
{
    const PhaseTimeline timeline = PhaseTimeline::from_records(RECORDS, history(), false);
    EXPECT_EQ(timeline.boundaries(), (std::vector<double> {0.0, 9.5, 40.5, 47.25, 60.0}));

    const double frame = 1.0 / 30.0;
    struct Case
    {
        double position;
        std::optional<double> previous;
        std::optional<double> next;
    };
    const Case cases[] = {
        {-1.0, std::nullopt, 0.0},
        {0.0, std::nullopt, 9.5},
        {5.0, 0.0, 9.5},
        {9.5, 0.0, 40.5}, // on a boundary: the ones either side of it
        {9.5 + 0.4 * frame, 0.0, 40.5}, // less than half a frame off still counts as on it
        {9.5 + 0.6 * frame, 9.5, 40.5},
        {40.5 - 0.4 * frame, 9.5, 47.25},
        {47.25, 40.5, 60.0},
        {60.0, 47.25, std::nullopt},
        {80.0, 60.0, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(timeline.previous_boundary(c.position, frame / 2), c.previous) << c.position;
        EXPECT_EQ(timeline.next_boundary(c.position, frame / 2), c.next) << c.position;
    }
    EXPECT_EQ(PhaseTimeline().next_boundary(0.0, 0.0), std::nullopt);

    // A step undone and marked again elsewhere leaves no stale boundary, and a repeated time
    // is one boundary.
    const PhaseTimeline gap({{"A", 2.0, 4.0, SplitVerdict::Faster},
                             {"B", 4.0, 4.0, SplitVerdict::NewBest},
                             {"C", 4.0, 7.0, SplitVerdict::Slower}});
    EXPECT_EQ(gap.boundaries(), (std::vector<double> {2.0, 4.0, 7.0}));
}

TEST(PhaseTimeline, BoundaryNamesAndDescription)
{
    const PhaseTimeline timeline = PhaseTimeline::from_records(RECORDS, history(), false);
    EXPECT_EQ(timeline.boundary_name(0.0), "Main wound");
    EXPECT_EQ(timeline.boundary_name(40.5), "Hydro");
    EXPECT_EQ(timeline.boundary_name(60.0), "end of Cracks");
    EXPECT_EQ(timeline.boundary_name(30.0), "");

    // Times since the case start (2 s into the video here); before it shows as 0:00.
    EXPECT_EQ(timeline.description(2.0),
              "Step boundaries: Main wound 0:00 to 0:07, new best; "
              "Rhexis 0:07 to 0:38, faster than average; "
              "Hydro 0:38 to 0:45, slower than average; "
              "Cracks 0:45 to 0:58, no history.");
    EXPECT_EQ(PhaseTimeline().description(0.0), "No step marked yet.");
}

TEST(TrackScale, MapsLikeTheSlider)
{
    EXPECT_EQ(MINUTE.ms_to_pixel(30000), 310);
    EXPECT_EQ(MINUTE.pixel_to_ms(310), 30000);
    EXPECT_EQ(MINUTE.pixel_to_ms(0), 0);
    EXPECT_EQ(MINUTE.pixel_to_ms(1000), 60000);
    EXPECT_EQ((TrackScale {7, 7, 10, 600}).ms_to_pixel(5000), 10);
    EXPECT_EQ((TrackScale {7, 9, 10, 0}).pixel_to_ms(50), 7);
}

} // namespace
} // namespace tvm
