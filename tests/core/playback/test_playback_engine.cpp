#include "core/playback/frame_image.h"
#include "core/playback/playback_engine.h"
#include "test_support.h"
#include "video_test_util.h"

#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace tvm {
namespace {

// One 3 s, 30 fps, 64x48 H.264 video (frames 0..89) shared by the tests of this file; every
// frame carries its index, so the tests name the exact frame they expect on screen.
class PlaybackEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        video_ = dir_->filePath(QStringLiteral("case.mp4"));
        ASSERT_TRUE(test::make_numbered_video(video_, 90, 30));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static int frame_index(double seconds) { return int(std::lround(seconds * 30.0)); }

    // Frame `n` of the file is on screen and the position is its time.
    ::testing::AssertionResult shows(int n)
    {
        const int number = test::frame_number(engine.display_frame());
        const int at = frame_index(engine.position());
        if (number == n && at == n)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "frame " << number << " on screen, position at frame " << at << ", expected frame "
            << n;
    }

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
    EXPECT_TRUE(shows(30));
    EXPECT_EQ(int(engine.next_frame_index()), 31);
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

// Whatever put a frame on screen - opening (which shows the trim start), a slider release or a
// scrub, a click on a step row, a reset - the next step forward or tick shows the frame after
// it and a step back the frame before it.
TEST_F(PlaybackEngineTest, EveryStepAfterASeekLandsOnTheNextOrPreviousFrame)
{
    struct Seek
    {
        const char *kind;
        double crop_start;
        std::function<bool(PlaybackEngine &)> run;
        int frame; // on screen after the seek
    };
    const Seek seeks[] = {
        {"open", 0.0, [](PlaybackEngine &e) { return e.seek_read(e.crop_start()); }, 0},
        {"open, trim start later", 0.5, [](PlaybackEngine &e) { return e.seek_read(0.5); }, 15},
        {"slider release", 0.0, [](PlaybackEngine &e) { return e.seek_read(1.0); }, 30},
        {"slider release between two frames", 0.0,
         [](PlaybackEngine &e) { return e.seek_read(1.016); }, 30},
        {"scrub", 0.0, [](PlaybackEngine &e) { return e.scrub_read(2.0); }, 60},
        {"scrub and release", 0.0,
         [](PlaybackEngine &e) {
             return e.scrub_read(1.4) && e.scrub_read(1.5) && e.seek_read(1.5);
         },
         45},
        {"step row click", 0.2, [](PlaybackEngine &e) { return e.seek_read(41 / 30.0); }, 41},
        {"reset", 0.5, [](PlaybackEngine &e) { return e.read_case_start(); }, 15},
    };
    // 6 a step forward, 4 a step back, p a tick at 1x, q a tick at 2x (one frame skipped).
    const char *const moves[] = {"66", "44", "64", "46", "pp", "q6", "p4", "4p"};
    for (const Seek &seek : seeks) {
        for (const std::string keys : moves) {
            SCOPED_TRACE(std::string(seek.kind) + ", then " + keys);
            ASSERT_TRUE(engine.open(video_));
            engine.set_crop_start(seek.crop_start);
            ASSERT_TRUE(seek.run(engine));
            ASSERT_TRUE(shows(seek.frame));
            const int first_allowed = frame_index(seek.crop_start);
            int expected = seek.frame;
            for (const char key : keys) {
                switch (key) {
                case '6':
                    ASSERT_TRUE(engine.step_forward());
                    expected += 1;
                    break;
                case '4':
                    ASSERT_TRUE(engine.step_backward());
                    expected = std::max(first_allowed, expected - 1); // never before the start
                    break;
                default:
                    engine.set_speed(key == 'q' ? 2.0 : 1.0);
                    engine.set_playing(true);
                    ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
                    engine.set_playing(false);
                    expected += key == 'q' ? 2 : 1;
                }
                EXPECT_TRUE(shows(expected)) << "after " << key;
            }
        }
    }
}

// At both ends of the trim range a step stays put; moving the trim handles changes the bounds
// but not which frame comes next.
TEST_F(PlaybackEngineTest, FrameSteppingStaysInsideTheTrimRange)
{
    ASSERT_TRUE(engine.open(video_));
    engine.set_crop_start(0.5); // frame 15
    engine.set_crop_end(1.0); // frame 30

    // Forward on the last frame of the range shows nothing new.
    ASSERT_TRUE(engine.seek_read(1.0));
    ASSERT_TRUE(shows(30));
    EXPECT_FALSE(engine.step_forward());
    EXPECT_TRUE(shows(30));
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(29));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_TRUE(shows(30));
    EXPECT_FALSE(engine.step_forward());
    EXPECT_TRUE(shows(30));

    ASSERT_TRUE(engine.seek_read(29 / 30.0));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_TRUE(shows(30));
    EXPECT_FALSE(engine.step_forward());
    EXPECT_TRUE(shows(30));

    // Backward on the trim start shows the start frame again, never one before it.
    ASSERT_TRUE(engine.seek_read(0.5));
    ASSERT_TRUE(shows(15));
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(15));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_TRUE(shows(16));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(engine.step_backward());
        EXPECT_TRUE(shows(15));
    }

    // Handles dragged while frame 24 is on screen.
    ASSERT_TRUE(engine.seek_read(0.8));
    ASSERT_TRUE(shows(24));
    engine.set_crop_start(0.3);
    engine.set_crop_end(2.0);
    ASSERT_TRUE(engine.step_forward());
    EXPECT_TRUE(shows(25));
    ASSERT_TRUE(engine.seek_read(0.8));
    engine.set_crop_start(0.2);
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(23));
    // Onto the frame on screen: it is now both ends of the range.
    ASSERT_TRUE(engine.seek_read(0.8));
    engine.set_crop_start(0.8);
    engine.set_crop_end(0.8);
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(24));
    EXPECT_FALSE(engine.step_forward());
    EXPECT_TRUE(shows(24));
}

TEST_F(PlaybackEngineTest, SteppingAtTheFirstAndLastFrameOfTheFile)
{
    ASSERT_TRUE(engine.open(video_)); // the range is the whole file, 0 .. 3 s
    ASSERT_TRUE(engine.seek_read(0.0));
    ASSERT_TRUE(shows(0));
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(0));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_TRUE(shows(1));
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(0));

    ASSERT_TRUE(engine.seek_read(89 / 30.0));
    ASSERT_TRUE(shows(89));
    EXPECT_FALSE(engine.step_forward()); // there is no frame 90
    EXPECT_TRUE(shows(89));
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(88));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_TRUE(shows(89));
    EXPECT_FALSE(engine.step_forward());
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(88));

    // Played into the end of the file: the last frame stays, a step back shows the one before.
    ASSERT_TRUE(engine.seek_read(85 / 30.0));
    engine.set_speed(1.0);
    engine.set_playing(true);
    for (int k = 86; k <= 89; ++k) {
        ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
        ASSERT_TRUE(shows(k));
    }
    EXPECT_EQ(engine.tick().status, PlaybackEngine::TickStatus::EndOfFile);
    EXPECT_TRUE(shows(89));
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(88));

    // The slider reaches the trim end, 3.0 s, where the file has no frame: the picture and
    // what comes next stay as they were.
    ASSERT_TRUE(engine.seek_read(1.0));
    EXPECT_FALSE(engine.seek_read(3.0));
    EXPECT_TRUE(shows(30));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_TRUE(shows(31));
}

// Frames shown after steps back come from the frame cache or from a refill of it; either way
// they must be the file's frames at the expected index, and playback and stepping forward
// must go on from there. A cache of four frames forces refills on every few steps.
TEST_F(PlaybackEngineTest, SteppingBackAndOnShowsTheFilesFramesInOrder)
{
    for (const std::size_t budget :
         {DecodedFrameStore::DEFAULT_BUDGET_BYTES, std::size_t(64 * 48 * 3 / 2 * 4)}) {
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
    ASSERT_TRUE(engine.seek_read(1.0));
    EXPECT_TRUE(shows(30));
    ASSERT_TRUE(engine.scrub_read(2.0));
    EXPECT_TRUE(shows(60));
    engine.set_crop_start(0.5);
    ASSERT_TRUE(engine.read_case_start());
    EXPECT_TRUE(shows(15));

    // Played to the end of the file at 5x (frames 20, 25, ... 85; there is no frame 90), the
    // last frame shown stays the position.
    engine.set_speed(5.0);
    engine.set_playing(true);
    PlaybackEngine::Tick t;
    do
        t = engine.tick();
    while (t.status == PlaybackEngine::TickStatus::Frame);
    ASSERT_EQ(t.status, PlaybackEngine::TickStatus::EndOfFile);
    EXPECT_TRUE(shows(85));
}

// Scrubbing moves the comparison video to the same time since its own case start; a reset
// shows both case starts. Playing on from there continues with the next frame of each.
TEST_F(PlaybackEngineTest, AfterAScrubOrResetBothVideosPlayOnFromTheirNextFrames)
{
    const auto ghost_number = [&] {
        const cv::Mat &joined = engine.display_frame();
        return joined.cols == 128 ? test::frame_number(joined(cv::Rect(64, 0, 64, 48))) : -1;
    };
    ASSERT_TRUE(engine.open(video_));
    ASSERT_TRUE(engine.open_comparison(video_, 0.5)); // the ghost's case starts at its frame 15
    engine.set_crop_start(0.2); // frame 6
    ASSERT_TRUE(engine.scrub_read(1.2)); // 1.0 s into the case
    EXPECT_TRUE(shows(36));
    EXPECT_EQ(ghost_number(), 45);
    engine.set_playing(true);
    ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
    EXPECT_TRUE(shows(37));
    EXPECT_EQ(ghost_number(), 46);
    engine.set_speed(2.0);
    ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
    EXPECT_TRUE(shows(39));
    EXPECT_EQ(ghost_number(), 48);

    engine.set_playing(false);
    ASSERT_TRUE(engine.read_case_start());
    EXPECT_TRUE(shows(6));
    EXPECT_EQ(ghost_number(), 15);
    engine.set_speed(1.0);
    engine.set_playing(true);
    ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
    EXPECT_TRUE(shows(7));
    EXPECT_EQ(ghost_number(), 16);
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
