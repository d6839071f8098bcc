#include "core/timing/frame_image.h"
#include "core/timing/playback_engine.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tvm {
namespace {

// One 3 s, 30 fps, 64x48 H.264 video shared by the tests of this file.
class PlaybackEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        video_ = dir_->filePath(QStringLiteral("case.mp4"));
        ASSERT_TRUE(test::make_test_video(video_, 3.0, 30));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static int frame_index(double seconds) { return int(std::lround(seconds * 30.0)); }

    static inline QTemporaryDir *dir_ = nullptr;
    static inline QString video_;
    PlaybackEngine engine;
};

TEST(PlaybackSpeeds, ParsingCyclingAndIntervals)
{
    EXPECT_DOUBLE_EQ(PlaybackEngine::parse_speed(QStringLiteral("1.5x")), 1.5);
    EXPECT_DOUBLE_EQ(PlaybackEngine::parse_speed(QStringLiteral("fast")), 1.0);
    EXPECT_EQ(PlaybackEngine::next_speed(QStringLiteral("5x")), QStringLiteral("0.25x"));
    EXPECT_EQ(PlaybackEngine::next_speed(QStringLiteral("1x")), QStringLiteral("1.5x"));
    EXPECT_EQ(PlaybackEngine::next_speed(QStringLiteral("7x")), QStringLiteral("1x"));

    QString s = QStringLiteral("0.25x");
    QStringList seen;
    for (int i = 0; i < 7; ++i) {
        seen << s;
        s = PlaybackEngine::next_speed(s);
    }
    EXPECT_EQ(seen, PlaybackEngine::SPEEDS);

    struct Case
    {
        double fps, speed;
        int interval, skip;
    };
    const Case cases[]
        = {{30, 0.25, 133, 0}, {30, 0.5, 66, 0}, {30, 1, 33, 0}, {30, 1.5, 22, 0}, {30, 2, 16, 1},
           {30, 3, 11, 2},     {30, 5, 6, 4},    {60, 5, 5, 4},  {240, 1, 5, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(PlaybackEngine::interval_ms(c.fps, c.speed), c.interval)
            << c.fps << "x" << c.speed;
        EXPECT_EQ(PlaybackEngine::frames_to_skip(c.speed), c.skip) << c.speed;
    }
}

TEST_F(PlaybackEngineTest, OpensPausedWithTheWholeFileAsTrimRange)
{
    EXPECT_FALSE(engine.has_capture());
    EXPECT_DOUBLE_EQ(engine.fps(), 30.0); // read before any video: 30
    engine.set_playing(true);
    ASSERT_TRUE(engine.open(video_));
    EXPECT_FALSE(engine.is_playing());
    EXPECT_DOUBLE_EQ(engine.fps(), 30.0);
    EXPECT_DOUBLE_EQ(engine.frame_count(), 90.0);
    EXPECT_DOUBLE_EQ(engine.crop_start(), 0.0);
    EXPECT_DOUBLE_EQ(engine.crop_end(), 3.0);
    EXPECT_TRUE(engine.seek_read(1.0));
    EXPECT_EQ(engine.display_frame().cols, 64);
    // The capture was set back: the next frame read is the one shown.
    EXPECT_EQ(int(engine.next_frame_index()), 30);
}

TEST_F(PlaybackEngineTest, UnreadableFileGivesACaptureWithoutFrames)
{
    const QString bogus = dir_->filePath(QStringLiteral("bogus.mp4"));
    test::write_file(bogus, "not a video");
    EXPECT_FALSE(engine.open(bogus));
    EXPECT_TRUE(engine.has_capture());
    EXPECT_DOUBLE_EQ(engine.crop_end(), 0.0);
    EXPECT_DOUBLE_EQ(engine.fps(), 30.0);
    EXPECT_FALSE(engine.seek_read(0.0));
    engine.set_playing(true);
    EXPECT_EQ(engine.tick().status, PlaybackEngine::TickStatus::EndOfFile);
    EXPECT_FALSE(engine.is_playing());
}

TEST_F(PlaybackEngineTest, TickAdvancesBySpeedAndDecodesOneFrame)
{
    for (const double speed : {1.0, 2.0, 3.0, 5.0}) {
        ASSERT_TRUE(engine.open(video_));
        engine.set_speed(speed);
        engine.set_playing(true);
        std::vector<int> frames;
        for (int i = 0; i < 4; ++i) {
            const auto t = engine.tick();
            ASSERT_EQ(t.status, PlaybackEngine::TickStatus::Frame);
            frames.push_back(frame_index(t.position));
        }
        const int step = std::max(1, int(speed));
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i], int(i + 1) * step - 1) << "speed " << speed;
        EXPECT_EQ(engine.displayed_frame_count(), 4);
    }
    engine.set_playing(false);
    EXPECT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Idle);
}

TEST_F(PlaybackEngineTest, PlaybackStopsAtCropEndAndAtTheEndOfTheFile)
{
    ASSERT_TRUE(engine.open(video_));
    engine.set_crop_end(1.0);
    engine.set_playing(true);
    PlaybackEngine::Tick t;
    int ticks = 0;
    do {
        t = engine.tick();
        ++ticks;
    } while (t.status == PlaybackEngine::TickStatus::Frame && ticks < 200);
    EXPECT_EQ(t.status, PlaybackEngine::TickStatus::PastCropEnd);
    EXPECT_EQ(frame_index(t.position), 31); // the first frame past 1.0 s
    EXPECT_FALSE(engine.is_playing());
    EXPECT_FALSE(engine.display_frame().empty()); // still there to be drawn

    engine.set_crop_end(100.0);
    engine.set_speed(5.0);
    engine.set_playing(true);
    ticks = 0;
    do {
        t = engine.tick();
        ++ticks;
    } while (t.status == PlaybackEngine::TickStatus::Frame && ticks < 200);
    EXPECT_EQ(t.status, PlaybackEngine::TickStatus::EndOfFile);
    EXPECT_FALSE(engine.is_playing());
}

TEST_F(PlaybackEngineTest, FrameSteppingStaysInsideTheTrimRange)
{
    ASSERT_TRUE(engine.open(video_));
    engine.set_crop_start(0.5); // frame 15
    engine.set_crop_end(1.0); // frame 30

    // Forward at the end: the last frame of the range is shown once, then nothing new.
    ASSERT_TRUE(engine.seek_read(29 / 30.0));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_EQ(frame_index(engine.position()), 29);
    ASSERT_TRUE(engine.step_forward());
    EXPECT_EQ(frame_index(engine.position()), 30);
    EXPECT_FALSE(engine.step_forward());
    EXPECT_EQ(frame_index(engine.position()), 30);

    // Backward shows the frame before the one on screen.
    ASSERT_TRUE(engine.step_backward());
    EXPECT_EQ(frame_index(engine.position()), 29);

    // Backward at the start shows the start frame again, never one before it.
    ASSERT_TRUE(engine.seek_read(0.5));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_EQ(frame_index(engine.position()), 15);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(engine.step_backward());
        EXPECT_EQ(frame_index(engine.position()), 15);
    }
}

// Every frame of the test video in file order, read with a plain capture.
std::vector<cv::Mat> frames_in_order(const QString &path)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    while (cap.read(frame))
        frames.push_back(frame.clone());
    return frames;
}

// Frames shown after steps back come from the frame cache or from a refill of it; either way
// they must be the file's frames at the expected index, and playback and stepping forward
// must go on from there. A cache of four frames forces refills on every few steps.
TEST_F(PlaybackEngineTest, SteppingBackAndOnShowsTheFilesFramesInOrder)
{
    const std::vector<cv::Mat> file = frames_in_order(video_);
    ASSERT_EQ(file.size(), 90u);
    const auto shows = [&](int index) {
        return frame_index(engine.position()) == index
            && engine.display_frame().size == file[index].size
            && cv::norm(engine.display_frame(), file[std::size_t(index)], cv::NORM_INF) == 0;
    };
    for (const std::size_t budget :
         {FrameCache::DEFAULT_BUDGET_BYTES, std::size_t(64 * 48 * 3 * 4)}) {
        SCOPED_TRACE(budget);
        engine.set_frame_cache_budget(budget);
        ASSERT_TRUE(engine.open(video_));
        engine.set_crop_start(10 / 30.0);
        engine.set_speed(1.0);
        engine.set_playing(true);
        for (int i = 0; i <= 44; ++i)
            ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
        ASSERT_TRUE(shows(44));
        engine.set_playing(false);

        for (int k = 43; k >= 24; --k) {
            ASSERT_TRUE(engine.step_backward());
            ASSERT_TRUE(shows(k)) << "step back to " << k;
        }
        for (int k = 25; k <= 29; ++k) {
            ASSERT_TRUE(engine.step_forward());
            ASSERT_TRUE(shows(k)) << "step forward to " << k;
        }
        // Playing on at 2x: kept frames, then decoding again past what was ever read.
        engine.set_speed(2.0);
        engine.set_playing(true);
        for (int k = 31; k <= 59; k += 2) {
            ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
            ASSERT_TRUE(shows(k)) << "tick to " << k;
        }
        engine.set_playing(false);
        // Back down to the trim start, and no further.
        for (int k = 58; k >= 10; --k) {
            ASSERT_TRUE(engine.step_backward());
            ASSERT_TRUE(shows(k)) << "step back to " << k;
        }
        ASSERT_TRUE(engine.step_backward());
        EXPECT_TRUE(shows(10));
    }
}

TEST_F(PlaybackEngineTest, PositionIsTheFrameOnScreenAfterSeeksAndAtTheEnd)
{
    ASSERT_TRUE(engine.open(video_));
    EXPECT_DOUBLE_EQ(engine.position(), 0.0);
    // The capture itself reports a meaningless time right after being set back.
    ASSERT_TRUE(engine.seek_read(1.0));
    EXPECT_EQ(frame_index(engine.position()), 30);
    ASSERT_TRUE(engine.scrub_read(2.0));
    EXPECT_EQ(frame_index(engine.position()), 60);
    engine.set_crop_start(0.5);
    ASSERT_TRUE(engine.read_case_start());
    EXPECT_EQ(frame_index(engine.position()), 15);

    // Played to the end of the file, the last frame stays the position.
    engine.set_speed(5.0);
    engine.set_playing(true);
    PlaybackEngine::Tick t;
    do
        t = engine.tick();
    while (t.status == PlaybackEngine::TickStatus::Frame);
    ASSERT_EQ(t.status, PlaybackEngine::TickStatus::EndOfFile);
    EXPECT_GE(frame_index(engine.position()), 85);
}

TEST_F(PlaybackEngineTest, ComparisonFramesAreJoinedOnTheRight)
{
    ASSERT_TRUE(engine.open(video_));
    const QString small = dir_->filePath(QStringLiteral("ghost.mp4"));
    ASSERT_TRUE(test::make_test_video(small, 1.0, 30, QStringLiteral("libx264"), 32, 24));
    ASSERT_TRUE(engine.open_comparison(small, 0.5));
    engine.set_speed(2.0);
    engine.set_playing(true);
    auto t = engine.tick();
    ASSERT_EQ(t.status, PlaybackEngine::TickStatus::Frame);
    EXPECT_EQ(engine.display_frame().cols, 64 + 64); // ghost scaled to 48 px high
    EXPECT_EQ(engine.display_frame().rows, 48);
    // The ghost has 0.5 s left: once it runs out the main frame is shown alone.
    for (int i = 0; i < 10; ++i)
        t = engine.tick();
    ASSERT_EQ(t.status, PlaybackEngine::TickStatus::Frame);
    EXPECT_EQ(engine.display_frame().cols, 64);
    engine.close_comparison();
    EXPECT_FALSE(engine.has_comparison());
}

TEST(FrameImage, ScalesOnceToTheLabelAndSwapsChannels)
{
    cv::Mat blue(48, 64, CV_8UC3, cv::Scalar(255, 0, 0)); // BGR
    struct Case
    {
        QSize label, expected;
    };
    const Case cases[] = {{QSize(200, 100), QSize(133, 100)}, // scaled up too
                          {QSize(32, 48), QSize(32, 24)},
                          {QSize(64, 48), QSize(64, 48)},
                          {QSize(0, 100), QSize(64, 48)},
                          {QSize(1, 100), QSize(64, 48)}}; // target width 0: not scaled
    for (const Case &c : cases) {
        const QImage image = frame_to_image(blue, c.label);
        EXPECT_EQ(image.size(), c.expected) << c.label.width() << "x" << c.label.height();
        EXPECT_EQ(image.depth(), Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 32 : 24);
        EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), qRgb(0, 0, 255));
    }
}

} // namespace
} // namespace tvm
