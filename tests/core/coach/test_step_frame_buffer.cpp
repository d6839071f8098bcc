/*
 * Checks a buffer that stores small copies of pushed frames with their times and hands out
 * keyframes spread over the whole recording. Tests switch the buffer on, push frames and read
 * frames and times back as a snapshot; many of the frames carry their push number in their colour,
 * so a frame paired with the wrong time shows up. Pushes made before the buffer is enabled leave
 * nothing behind. One test pushes from a second thread, since snapshots must stay consistent while
 * the stored lists are being thinned.
 */
#include "core/coach/step_frame_buffer.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <thread>

namespace tvm {
namespace {

// A frame whose every pixel is (blue, green, red) = (v, 2v mod 256, 255 - v): its content
// tells which push it came from.
cv::Mat numbered_frame(int v, cv::Size size = {64, 48})
{
    // The remainders are taken here because OpenCV saturates a value above 255 instead of wrapping
    // it. Push 301 gives (45, 90, 210).
    return cv::Mat(size, CV_8UC3, cv::Scalar(v % 256, (2 * v) % 256, 255 - v % 256));
}

TEST(StepFrameBuffer, StartsDisabledAndIgnoresPushesWhileDisabled)
{
    StepFrameBuffer buffer;
    EXPECT_FALSE(buffer.enabled());
    EXPECT_EQ(buffer.max_frames(), 300);
    buffer.push(numbered_frame(1), 1.0);
    EXPECT_EQ(buffer.frame_count(), 0);
    const Keyframes none = buffer.snapshot_keyframes(10);
    EXPECT_TRUE(none.frames.empty());
    EXPECT_TRUE(none.times.empty());
}

TEST(StepFrameBuffer, StoresSmallCopiesIn256By192WithoutKeepingTheAspect)
{
    StepFrameBuffer buffer;
    buffer.set_enabled(true);
    cv::Mat wide = numbered_frame(10, {1920, 1080});
    buffer.push(wide, 0.5);
    wide.setTo(cv::Scalar(0, 0, 0)); // the caller reuses its frame at once
    const Keyframes kf = buffer.snapshot_keyframes();
    ASSERT_EQ(kf.frames.size(), 1u);
    EXPECT_EQ(kf.frames[0].cols, 256);
    EXPECT_EQ(kf.frames[0].rows, 192);
    EXPECT_EQ(kf.frames[0].type(), CV_8UC3);
    // A single-colour picture keeps its colour through any resize, so an exact match is possible:
    // v = 10 gives (10, 20, 245). Black here would mean that the buffer still shared the caller's
    // pixels.
    EXPECT_EQ(kf.frames[0].at<cv::Vec3b>(100, 100), cv::Vec3b(10, 20, 245));
    EXPECT_EQ(kf.times, std::vector<double> {0.5});
}

TEST(StepFrameBuffer, AreaInterpolationAveragesFineDetail)
{
    // A one-pixel checkerboard scaled down by 4 becomes an even grey (nearest-neighbour
    // sampling would keep black or white).
    StepFrameBuffer buffer;
    buffer.set_enabled(true);
    cv::Mat board(768, 1024, CV_8UC3);
    // 1024 x 768 shrinks to 256 x 192, so an output pixel covers 4 x 4 source pixels, 8 white and
    // 8 black. Their mean is 8 * 255 / 16 = 127.5, and the tolerance of 2 leaves room for rounding
    // either way.
    for (int y = 0; y < board.rows; ++y)
        for (int x = 0; x < board.cols; ++x)
            board.at<cv::Vec3b>(y, x)
                = ((x + y) % 2) ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    buffer.push(board, 0.0);
    // The Mat copy shares the reference-counted pixels, so they outlive the temporary snapshot.
    const cv::Mat small = buffer.snapshot_keyframes().frames.at(0);
    const cv::Vec3b centre = small.at<cv::Vec3b>(96, 128);
    EXPECT_NEAR(centre[0], 127, 2);
}

TEST(StepFrameBuffer, GreyAndAlphaFramesBecomeThreeChannels)
{
    StepFrameBuffer buffer;
    buffer.set_enabled(true);
    buffer.push(cv::Mat(48, 64, CV_8UC1, cv::Scalar(77)), 1.0);
    buffer.push(cv::Mat(48, 64, CV_8UC4, cv::Scalar(1, 2, 3, 4)), 2.0);
    buffer.push(cv::Mat(), 3.0); // nothing decoded: ignored
    const Keyframes kf = buffer.snapshot_keyframes();
    ASSERT_EQ(kf.frames.size(), 2u);
    // Grey is repeated in the three channels; for the four-channel frame the alpha value 4 is
    // dropped and the colour order stays.
    EXPECT_EQ(kf.frames[0].at<cv::Vec3b>(0, 0), cv::Vec3b(77, 77, 77));
    EXPECT_EQ(kf.frames[1].at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

TEST(StepFrameBuffer, ThinningPast300KeepsEveryOtherFrameOverTheWholeStep)
{
    StepFrameBuffer buffer;
    buffer.set_enabled(true);
    for (int i = 1; i <= 300; ++i)
        buffer.push(numbered_frame(i, {32, 24}), double(i));
    EXPECT_EQ(buffer.frame_count(), 300);
    // One push past the limit halves the list. Odd-numbered pushes stay, and 1, 3, ... 301 makes
    // 151 frames, so both the first and the newest survive.
    buffer.push(numbered_frame(301, {32, 24}), 301.0);
    ASSERT_EQ(buffer.frame_count(), 151);

    // All 151 frames, in order: the times (and contents) of pushes 1, 3, 5, ... 301.
    const Keyframes all = buffer.snapshot_keyframes(151);
    ASSERT_EQ(all.times.size(), 151u);
    for (int k = 0; k < 151; ++k) {
        EXPECT_EQ(all.times[std::size_t(k)], double(2 * k + 1));
        EXPECT_EQ(all.frames[std::size_t(k)].at<cv::Vec3b>(0, 0)[0], (2 * k + 1) % 256);
    }

    // Filling up again thins again: still first push to last.
    for (int i = 302; i <= 451; ++i)
        buffer.push(numbered_frame(i, {32, 24}), double(i));
    // From 151 frames, pushes 302 to 450 fill the list to 300 again, and push 451 brings it back
    // to 151.
    EXPECT_EQ(buffer.frame_count(), 151);
    const Keyframes again = buffer.snapshot_keyframes(2);
    EXPECT_EQ(again.times, (std::vector<double> {1.0, 451.0}));
}

TEST(StepFrameBuffer, KeyframePositionsSpreadOverTheStep)
{
    struct Case
    {
        int count;
        int n;
        std::vector<int> positions;
    };
    // The expected positions are i * (count - 1) / (n - 1) rounded down. For 25 frames and n = 10
    // the step is 24 / 9, so i = 1 gives 2.67, hence 2, and i = 9 gives exactly 24. With fewer
    // frames than asked for, each position appears once instead of being repeated.
    const std::vector<Case> cases = {
        {25, 10, {0, 2, 5, 8, 10, 13, 16, 18, 21, 24}},
        {7, 10, {0, 1, 2, 3, 4, 5, 6}},
        {10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {11, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}},
        {300, 5, {0, 74, 149, 224, 299}},
        {5, 2, {0, 4}},
        {9, 1, {0, 8}}, // fewer than two asked for: first and last
        {0, 10, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StepFrameBuffer::keyframe_positions(c.count, c.n), c.positions)
            << c.count << " frames, n = " << c.n;
}

TEST(StepFrameBuffer, SnapshotTakesTheFramesAtThosePositionsAsCopies)
{
    StepFrameBuffer buffer;
    buffer.set_enabled(true);
    for (int i = 0; i < 25; ++i)
        buffer.push(numbered_frame(i), 10.0 + i);
    Keyframes kf = buffer.snapshot_keyframes(10);
    // Times start at 10, so these are the positions 0, 2, 5, 8, ... 24 from the table above plus
    // 10.
    EXPECT_EQ(kf.times, (std::vector<double> {10, 12, 15, 18, 20, 23, 26, 28, 31, 34}));
    ASSERT_EQ(kf.frames.size(), 10u);
    EXPECT_EQ(kf.frames[2].at<cv::Vec3b>(0, 0)[0], 5);

    // Changing a keyframe leaves the buffer's frame alone.
    kf.frames[0].setTo(cv::Scalar(9, 9, 9));
    // Needs a fresh snapshot: push 0 has blue 0, and a 9 here would mean that the snapshot shared
    // pixels with the buffer.
    EXPECT_EQ(buffer.snapshot_keyframes(10).frames[0].at<cv::Vec3b>(0, 0)[0], 0);

    StepFrameBuffer few;
    few.set_enabled(true);
    for (int i = 0; i < 7; ++i)
        few.push(numbered_frame(i), double(i));
    EXPECT_EQ(few.snapshot_keyframes(10).frames.size(), 7u);
}

TEST(StepFrameBuffer, ClearEmptiesFramesAndTimes)
{
    StepFrameBuffer buffer;
    buffer.set_enabled(true);
    for (int i = 0; i < 4; ++i)
        buffer.push(numbered_frame(i), double(i));
    buffer.clear();
    EXPECT_EQ(buffer.frame_count(), 0);
    EXPECT_TRUE(buffer.snapshot_keyframes(10).times.empty());
    // No second set_enabled: clearing drops the content but leaves the buffer enabled.
    buffer.push(numbered_frame(9), 9.0);
    EXPECT_EQ(buffer.snapshot_keyframes(10).times, std::vector<double> {9.0});
}

TEST(StepFrameBuffer, PushFromAnotherThreadWhileKeyframesAreTaken)
{
    // Frames and times must stay paired and ordered while the lists are thinned under a
    // concurrent reader.
    StepFrameBuffer buffer(40);
    buffer.set_enabled(true);
    std::thread pusher([&] {
        for (int i = 0; i < 2000; ++i)
            buffer.push(numbered_frame(i, {16, 12}), double(i));
    });
    for (int round = 0; round < 300; ++round) {
        const Keyframes kf = buffer.snapshot_keyframes(10);
        ASSERT_EQ(kf.frames.size(), kf.times.size());
        // Early rounds may find the buffer still empty; the loop then has nothing to check.
        for (std::size_t k = 0; k < kf.times.size(); ++k) {
            // The colour was made from the same number as the time, so a mismatch means that the
            // two lists were read or thinned out of step.
            EXPECT_EQ(kf.frames[k].at<cv::Vec3b>(0, 0)[0], int(kf.times[k]) % 256);
            if (k > 0) {
                EXPECT_LT(kf.times[k - 1], kf.times[k]);
            }
        }
        EXPECT_LE(buffer.frame_count(), 40);
    }
    pusher.join();
    EXPECT_LE(buffer.frame_count(), 40);
    // Thinning keeps the first entry, so push 0 is still there after all 2000.
    EXPECT_EQ(buffer.snapshot_keyframes(2).times.front(), 0.0);
}

} // namespace
} // namespace tvm
