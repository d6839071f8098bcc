/*
 * Pins down how times, differences and statistics cells are turned into text, and how a choice of
 * video files is sorted into a kind of processing. The formatting tests pass seconds to free
 * functions and compare the exact string, chiefly at places where rounding, sign or size could go
 * wrong. The selection test passes lists of paths; the expected results follow from the names
 * alone and need no files on disk.
 */
#include "core/timing/time_format.h"
#include "core/timing/timing_session.h"
#include "core/timing/video_selection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvm {
namespace {

// An empty optional means no time and must give empty text, which is different from 0:00.
struct MmssCase
{
    std::optional<double> seconds;
    bool centi;
    const char *expected;
};

// Cuts off and never rounds up, so 59.999 stays 0:59.99. Negative times become zero. There is no
// hour field: 4500 s reads 75:00.
TEST(FormatMmss, TruncatesAndClamps)
{
    // For the large values, 6e17 s times 100 is 6e19, beyond the 64-bit limit of about 9.2e18,
    // while 6e17 / 60 = 1e16 minutes can still be printed.
    const MmssCase cases[] = {
        {std::nullopt, false, ""},
        {std::nan(""), true, ""},
        {0.999, false, "0:00"},
        {0.999, true, "0:00.99"},
        {59.999, true, "0:59.99"},
        {-3.0, false, "0:00"},
        {-3.0, true, "0:00.00"},
        {60.0, false, "1:00"},
        {75 * 60.0, false, "75:00"},
        {83.2, true, "1:23.20"},
        // 0.29 is stored as 0.28999...; the shown hundredth must still be 29.
        {0.29, true, "0:00.29"},
        {1.1, true, "0:01.10"},
        {599.5, false, "9:59"},
        // Beyond whole hundredths in 64 bits (a damaged table, an overflowing sum): whole
        // minutes, never a cast out of range.
        {6e17, false, "10000000000000000:00"},
        {6e17, true, "10000000000000000:00.00"},
        {INFINITY, false, "\u221e"},
    };
    // The expected text is decoded as UTF-8 because of the infinity sign. The -1 in the message
    // only stands in for an empty optional.
    for (const MmssCase &c : cases)
        EXPECT_EQ(format_mmss(c.seconds, c.centi), QString::fromUtf8(c.expected))
            << (c.seconds ? *c.seconds : -1) << " centi=" << c.centi;
}

TEST(FormatMmss, FloorFormatKeepsNegativeTimes)
{
    // Minutes are rounded down, and the seconds stay between 0 and 59: -5 = -1 x 60 + 55.
    EXPECT_EQ(format_floor_mmss(-5.0), QStringLiteral("-1:55"));
    EXPECT_EQ(format_floor_mmss(106.21), QStringLiteral("1:46"));
    EXPECT_EQ(format_floor_mmss(0.0), QStringLiteral("0:00"));
}

// A split measured as end - start can fall a hair below its whole second (29.8 + 32 - 29.8
// is 31.999999999999996): the summary total must read as the clock does, not a second less.
TEST(FormatMmss, WholeSecondsSurviveBinaryRounding)
{
    const double start = 29.8;
    const double split = (start + 32.0) - start;
    ASSERT_LT(split, 32.0);
    EXPECT_EQ(format_floor_mmss(split), QStringLiteral("0:32"));
    EXPECT_EQ(format_floor_mmss(split), format_mmss(split));
    EXPECT_EQ(format_floor_mmss((60.1 + 120.0) - 60.1), QStringLiteral("2:00"));
    // The tolerance for binary noise must not swallow a real half second: -0.5 goes down to -1 s,
    // which is -1 x 60 + 59.
    EXPECT_EQ(format_floor_mmss(-0.5), QStringLiteral("-1:59"));
}

TEST(FormatMmss, DeltaAndStatCells)
{
    EXPECT_EQ(format_delta(3.2), QStringLiteral("+3.2s"));
    EXPECT_EQ(format_delta(0.0), QStringLiteral("+0.0s"));
    EXPECT_EQ(format_delta(-12.0), QStringLiteral("-12.0s"));
    // The sign is that of the value before rounding, so a tiny gain still reads as a minus.
    EXPECT_EQ(format_delta(-0.04), QStringLiteral("-0.0s"));
    EXPECT_EQ(format_stat_cell(83.2), QStringLiteral("83.20s"));
    EXPECT_EQ(format_stat_cell(std::nullopt), QStringLiteral("-"));
    // Without a comparison the cell shows the time itself; with one it shows the difference, 75 -
    // 80 = -5.
    EXPECT_EQ(delta_cell_text(75.0, std::nullopt), QStringLiteral("1:15"));
    EXPECT_EQ(delta_cell_text(75.0, 80.0), QStringLiteral("-5.0s"));
}

TEST(VideoSelection, ClassifiesChosenFiles)
{
    using K = VideoSelection::Kind;
    EXPECT_EQ(classify_video_selection({}).kind, K::None);
    // Extensions are compared without regard to case, and a single playable file needs no
    // processing.
    EXPECT_EQ(classify_video_selection({QStringLiteral("/v/A.MP4")}).kind, K::Direct);
    EXPECT_EQ(classify_video_selection({QStringLiteral("/v/a.mpeg")}).kind, K::Direct);
    EXPECT_EQ(classify_video_selection({QStringLiteral("/v/A.MPG")}).kind, K::EncodeAll);
    EXPECT_EQ(
        classify_video_selection({QStringLiteral("/v/b.mpg"), QStringLiteral("/v/a.MPG")}).kind,
        K::EncodeAll);

    // One .mpg among playable files: only that one is converted, and join_order already names its
    // .mp4 result in the place where the source was chosen.
    const VideoSelection mixed = classify_video_selection(
        {QStringLiteral("/v/b.mp4"), QStringLiteral("/v/a.mpg"), QStringLiteral("/v/c.mov")});
    EXPECT_EQ(mixed.kind, K::ConvertAndJoin);
    EXPECT_EQ(mixed.to_convert, QStringList {QStringLiteral("/v/a.mpg")});
    EXPECT_EQ(mixed.join_order,
              (QStringList {QStringLiteral("/v/b.mp4"), QStringLiteral("/v/a.mp4"),
                            QStringLiteral("/v/c.mov")}));
    const VideoSelection two
        = classify_video_selection({QStringLiteral("/v/z.mp4"), QStringLiteral("/v/a.mp4")});
    EXPECT_EQ(two.kind, K::ConvertAndJoin);
    // Joining can be needed with nothing to convert, so an empty to_convert does not mean there is
    // no work.
    EXPECT_TRUE(two.to_convert.isEmpty());
    EXPECT_EQ(two.join_order.first(), QStringLiteral("/v/z.mp4")); // chosen order, not sorted
}

} // namespace
} // namespace tvm
