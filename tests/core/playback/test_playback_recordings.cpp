// The playback engine on files like real recordings: variable frame rate with B-frames and long
// groups, interlaced MPEG-2 in program and transport streams, and playback that keeps the
// clock. Every time is checked against ffprobe's time stamps, every picture by the number each
// frame carries.
#include "core/playback/playback_engine.h"
#include "test_support.h"
#include "video_test_util.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tvm {
namespace {

// Phone-like: durations of 21 to 45 ms, B-frames, a keyframe every 48 frames.
const QStringList VFR_ARGS {"-vf",
                            "settb=1/1000,setpts=N*33+mod(N*7\\,13)",
                            "-fps_mode",
                            "passthrough",
                            "-enc_time_base",
                            "1/1000",
                            "-c:v",
                            "libx264",
                            "-x264-params",
                            "keyint=48:min-keyint=48:scenecut=0:bframes=3",
                            "-pix_fmt",
                            "yuv420p"};

// A camera's long groups of pictures: a keyframe every 250 frames, B-frames.
const QStringList LONG_GROUP_ARGS {"-c:v",         "libx264",
                                   "-x264-params", "keyint=250:min-keyint=250:scenecut=0:bframes=3",
                                   "-pix_fmt",     "yuv420p"};

// A recorder's interlaced MPEG-2 (field order top first) in the muxer `format`. The noise
// gives frames of a real recording's proportions: each starts a packet with its own stamp.
QStringList interlaced_args(const QString &format)
{
    return {"-vf",    "noise=alls=20:allf=t",
            "-c:v",   "mpeg2video",
            "-flags", "+ilme+ildct",
            "-top",   "1",
            "-q:v",   "2",
            "-g",     "15",
            "-bf",    "2",
            "-f",     format};
}

class PlaybackRecordingsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        vfr_ = dir_->filePath(QStringLiteral("phone.mp4"));
        ASSERT_TRUE(test::make_numbered_video_with(vfr_, 120, QStringLiteral("30"), VFR_ARGS));
        vfr_times_ = test::ffprobe_frame_times(vfr_);
        ASSERT_EQ(vfr_times_.size(), 120U);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // Frame `n` of `times` is on screen and the position is its own time stamp.
    ::testing::AssertionResult shows(int n, const std::vector<double> &times)
    {
        const int number = test::frame_number(engine.display_frame());
        const double at = engine.position();
        if (number == n && std::abs(at - times.at(std::size_t(n))) < 1e-5)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "frame " << number << " on screen at " << at << " s, expected frame " << n << " at "
            << times.at(std::size_t(n)) << " s";
    }

    static inline QTemporaryDir *dir_ = nullptr;
    static inline QString vfr_;
    static inline std::vector<double> vfr_times_;
    PlaybackEngine engine;
};

// Every frame once, forwards and backwards, at its own time; with a store of a few frames the
// steps back decode again from the keyframes before them (groups of 48, B-frames).
TEST_F(PlaybackRecordingsTest, VariableFrameRateStepsVisitEveryFrameAtItsOwnTime)
{
    const std::vector<double> &t = vfr_times_;
    for (const std::size_t budget :
         {DecodedFrameStore::DEFAULT_BUDGET_BYTES, std::size_t(64 * 48 * 3 / 2 * 4)}) {
        SCOPED_TRACE(budget);
        engine.set_frame_cache_budget(budget);
        ASSERT_TRUE(engine.open(vfr_));
        EXPECT_DOUBLE_EQ(engine.frame_count(), 120.0);
        ASSERT_TRUE(engine.seek_read(0.0));
        ASSERT_TRUE(shows(0, t));
        for (int k = 1; k < 120; ++k) {
            ASSERT_TRUE(engine.step_forward()) << k;
            ASSERT_TRUE(shows(k, t));
        }
        EXPECT_FALSE(engine.step_forward());
        for (int k = 118; k >= 0; --k) {
            ASSERT_TRUE(engine.step_backward()) << k;
            ASSERT_TRUE(shows(k, t));
        }
        // Playing at 1x from a seek into the middle of a group visits the frames after it.
        ASSERT_TRUE(engine.seek_read(t[70]));
        ASSERT_TRUE(shows(70, t));
        engine.set_playing(true);
        for (int k = 71; k < 120; ++k) {
            ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
            ASSERT_TRUE(shows(k, t));
        }
        EXPECT_EQ(engine.tick().status, PlaybackEngine::TickStatus::EndOfFile);
    }
}

// A seek shows the frame on screen at that time: stamped at or before it. Times in whole
// milliseconds (the slider's) still find the frame they were taken from.
TEST_F(PlaybackRecordingsTest, VariableFrameRateSeeksShowTheFrameOnScreenAtThatTime)
{
    const std::vector<double> &t = vfr_times_;
    ASSERT_TRUE(engine.open(vfr_));
    for (const int k : {5, 100, 47, 48, 49, 0, 119, 96, 20, 21}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(engine.seek_read(t[k]));
        EXPECT_TRUE(shows(k, t));
        ASSERT_TRUE(engine.seek_read(std::floor(t[k] * 1000.0) / 1000.0));
        EXPECT_TRUE(shows(k, t));
        if (k < 119) {
            ASSERT_TRUE(engine.seek_read((t[k] + t[k + 1]) / 2));
            EXPECT_TRUE(shows(k, t));
            // The next step after a seek is the frame after it, and a step back the one before.
            ASSERT_TRUE(engine.step_forward());
            EXPECT_TRUE(shows(k + 1, t));
            ASSERT_TRUE(engine.seek_read(t[k]));
            ASSERT_TRUE(engine.step_backward());
            EXPECT_TRUE(shows(std::max(0, k - 1), t));
        }
    }
}

// A split is the difference of the time stamps of the frames marked: the trim ends and the
// positions of the frames on screen are those stamps, not index / fps.
TEST_F(PlaybackRecordingsTest, PositionsOfMarkedFramesAreTheirTimeStamps)
{
    const std::vector<double> &t = vfr_times_;
    ASSERT_TRUE(engine.open(vfr_));
    ASSERT_TRUE(engine.seek_read(t[30]));
    engine.set_crop_start(engine.position());
    for (int k = 31; k <= 90; ++k)
        ASSERT_TRUE(engine.step_forward());
    EXPECT_NEAR(engine.position() - engine.crop_start(), t[90] - t[30], 1e-6);
    // The next frame lies 30 * 33 ms further than 60 frames at the average rate would say.
    EXPECT_GT(std::abs((t[90] - t[30]) - 60 / engine.fps()), 0.0005);
    engine.set_crop_end(engine.position());
    EXPECT_FALSE(engine.step_forward()); // the trim end is the frame on screen
    ASSERT_TRUE(engine.seek_read(t[31]));
    EXPECT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(30, t));
    EXPECT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(30, t)); // never before the trim start
}

// With a clock, playback at 1x shows the frame due at the clock's time: every frame while
// the clock advances frame by frame, and the frame due after a jump (the frames before it are
// passed over, the loop filter or whole frames skipped). Paused again, steps decode exactly.
TEST_F(PlaybackRecordingsTest, PlaybackWithAClockShowsTheFrameDueAndPausesExactly)
{
    const std::vector<double> &t = vfr_times_;
    double now = 100.0;
    engine.set_clock([&now] { return now; });
    ASSERT_TRUE(engine.open(vfr_));
    ASSERT_TRUE(engine.seek_read(t[10]));
    engine.set_playing(true);
    ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
    ASSERT_TRUE(shows(11, t));
    // A tick before the next frame is due shows nothing new.
    EXPECT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Idle);
    EXPECT_TRUE(shows(11, t));
    for (int k = 12; k <= 30; ++k) {
        now = 100.0 + (t[k] - t[11]);
        ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
        ASSERT_TRUE(shows(k, t));
    }
    // Decoding fell 1.5 s behind: the next tick shows a frame due by now, never a later one,
    // and the picture is the one of its time stamp.
    for (const double jump : {1.5, 0.7}) {
        now += jump;
        const double due = t[11] + (now - 100.0);
        ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
        const int number = test::frame_number(engine.display_frame());
        ASSERT_GE(number, 0);
        EXPECT_NEAR(engine.position(), t[std::size_t(number)], 1e-5);
        EXPECT_LE(engine.position(), due + 1e-6);
        EXPECT_GT(engine.position(), due - 0.2);
    }
    engine.set_playing(false);
    engine.refresh_exact();
    const int at = test::frame_number(engine.display_frame());
    ASSERT_GE(at, 1);
    ASSERT_TRUE(shows(at, t));
    ASSERT_TRUE(engine.step_forward());
    EXPECT_TRUE(shows(at + 1, t));
    ASSERT_TRUE(engine.step_backward());
    ASSERT_TRUE(engine.step_backward());
    EXPECT_TRUE(shows(at - 1, t));
}

// Recorders' 1080i MPEG-2, here small: the frame count and every frame's time come from the
// file (25 and 29.97 frames per second, program and transport stream).
TEST_F(PlaybackRecordingsTest, InterlacedMpeg2CountsTheFilesFramesAtTheirTimes)
{
    struct Case
    {
        const char *name, *rate, *format;
        double fps;
    };
    const Case cases[] = {{"i25.mpg", "25", "mpeg", 25.0},
                          {"i2997.ts", "30000/1001", "mpegts", 30000.0 / 1001.0},
                          {"i25.ts", "25", "mpegts", 25.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_->filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::make_numbered_video_with(path, 60, QString::fromLatin1(c.rate),
                                                   interlaced_args(QString::fromLatin1(c.format))));
        const std::vector<double> t = test::ffprobe_frame_times(path);
        ASSERT_EQ(t.size(), 60U);
        ASSERT_TRUE(engine.open(path));
        EXPECT_NEAR(engine.fps(), c.fps, 1e-3);
        EXPECT_DOUBLE_EQ(engine.frame_count(), 60.0); // no count in the file: from its end
        ASSERT_TRUE(engine.seek_read(0.0));
        ASSERT_TRUE(shows(0, t));
        for (int k = 1; k < 60; ++k) {
            ASSERT_TRUE(engine.step_forward()) << k;
            ASSERT_TRUE(shows(k, t));
        }
        for (const int k : {40, 7, 33}) {
            ASSERT_TRUE(engine.seek_read(t[std::size_t(k)]));
            EXPECT_TRUE(shows(k, t));
            ASSERT_TRUE(engine.step_backward());
            EXPECT_TRUE(shows(k - 1, t));
        }
    }
}

// Fields taken at different moments comb on a still picture; the picture shown blends them,
// while the file itself keeps its two fields (ffmpeg's own decode shows the combing).
TEST_F(PlaybackRecordingsTest, InterlacedPicturesAreBlendedForDisplayOnly)
{
    const QString path = dir_->filePath(QStringLiteral("combed.mpg"));
    // At 50 pictures/s: white, black, white, ... woven into fields of 25 frames/s.
    ASSERT_TRUE(test::run_ffmpeg(
        {"-f", "lavfi", "-i",
         "color=c=black:size=64x48:rate=50,format=gray,geq=lum='if(mod(N\\,2)\\,16\\,235)'",
         "-frames:v", "20", "-vf", "tinterlace=mode=interleave_top", "-c:v", "mpeg2video", "-flags",
         "+ilme+ildct", "-top", "1", "-q:v", "2", "-f", "mpeg", path}));
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    ASSERT_EQ(raw.size(), 64 * 48);
    const auto row_mean = [&](int row) {
        double sum = 0;
        for (int x = 0; x < 64; ++x)
            sum += std::uint8_t(raw[row * 64 + x]);
        return sum / 64;
    };
    ASSERT_GT(std::abs(row_mean(20) - row_mean(21)), 120.0); // the file is combed

    ASSERT_TRUE(engine.open(path));
    ASSERT_TRUE(engine.seek_read(0.0));
    const cv::Mat &shown = engine.display_frame();
    ASSERT_EQ(shown.rows, 48);
    const double a = cv::mean(shown.row(20))[1];
    const double b = cv::mean(shown.row(21))[1];
    EXPECT_LT(std::abs(a - b), 80.0) << a << " " << b;
    // The label's picture too, also when scaled.
    for (const QSize label : {QSize(64, 48), QSize(128, 96)}) {
        const QImage image = engine.display_image(label);
        ASSERT_EQ(image.size(), label);
        const int r = label.height() * 20 / 48;
        double rows[2] = {0, 0};
        for (int i = 0; i < 2; ++i)
            for (int x = 0; x < label.width(); ++x)
                rows[i] += qGreen(image.pixel(x, r + i)) / double(label.width());
        EXPECT_LT(std::abs(rows[0] - rows[1]), 80.0) << label.width();
    }
}

// Groups of 250 frames with B-frames, as long recordings are written. On the way from the
// keyframe to a seek target the engine leaves out frames it will not show; the frame shown,
// and every step from it both ways, must still be the file's own frame at its own time.
TEST_F(PlaybackRecordingsTest, LongGroupSeeksShowTheFrameAskedForAndStepFromIt)
{
    const QString path = dir_->filePath(QStringLiteral("long_group.mp4"));
    ASSERT_TRUE(test::make_numbered_video_with(path, 256, QStringLiteral("25"), LONG_GROUP_ARGS));
    const std::vector<double> t = test::ffprobe_frame_times(path);
    ASSERT_EQ(t.size(), 256U);
    for (const std::size_t budget :
         {DecodedFrameStore::DEFAULT_BUDGET_BYTES, std::size_t(64 * 48 * 3 / 2 * 6)}) {
        SCOPED_TRACE(budget);
        engine.set_frame_cache_budget(budget);
        ASSERT_TRUE(engine.open(path));
        // Right after the keyframe, deep in the group, at its last frames, past the next key.
        for (const int k : {2, 13, 120, 201, 233, 248, 249, 250, 253}) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(engine.seek_read(t[std::size_t(k)]));
            ASSERT_TRUE(shows(k, t));
            ASSERT_TRUE(engine.step_backward());
            ASSERT_TRUE(shows(k - 1, t));
            ASSERT_TRUE(engine.step_forward());
            ASSERT_TRUE(engine.step_forward());
            ASSERT_TRUE(shows(k + 1, t));
        }
        // A long way back from a seek passes every frame once, beyond the frames decoded on
        // the way to it.
        ASSERT_TRUE(engine.seek_read(t[200]));
        for (int k = 199; k >= 140; --k) {
            ASSERT_TRUE(engine.step_backward()) << k;
            ASSERT_TRUE(shows(k, t));
        }
    }
}

// After a pause or a seek the frames before the one on screen are decoded in the background
// and taken into the store while the user steps back; a store of six frames makes the steps
// go through many such stretches, each waited for, cancelled by the next seek or cut short.
// Every step must still show the file's own frame, and a stretch of one file must never
// give a frame to the next file opened (its frames carry other numbers at the same times).
TEST_F(PlaybackRecordingsTest, StepsBackAfterAPauseOrASeekShowEveryFrameOnceWhileDecodingBehind)
{
    const QString path = dir_->filePath(QStringLiteral("long_group_behind.mp4"));
    ASSERT_TRUE(test::make_numbered_video_with(path, 256, QStringLiteral("25"), LONG_GROUP_ARGS));
    const std::vector<double> t = test::ffprobe_frame_times(path);
    ASSERT_EQ(t.size(), 256U);
    for (const std::size_t budget :
         {DecodedFrameStore::DEFAULT_BUDGET_BYTES, std::size_t(64 * 48 * 3 / 2 * 6)}) {
        SCOPED_TRACE(budget);
        engine.set_frame_cache_budget(budget);
        ASSERT_TRUE(engine.open(path));
        // Played from frame 180 to 230, paused, then back to 150 and on again.
        ASSERT_TRUE(engine.seek_read(t[180]));
        engine.set_playing(true);
        for (int k = 181; k <= 230; ++k) {
            ASSERT_EQ(engine.tick().status, PlaybackEngine::TickStatus::Frame);
            ASSERT_TRUE(shows(k, t));
        }
        engine.set_playing(false);
        for (int k = 229; k >= 150; --k) {
            ASSERT_TRUE(engine.step_backward()) << k;
            ASSERT_TRUE(shows(k, t));
        }
        for (int k = 151; k <= 160; ++k) {
            ASSERT_TRUE(engine.step_forward()) << k;
            ASSERT_TRUE(shows(k, t));
        }
        // Seeks one after another, each cutting short the stretch of the one before; the
        // keyframe of the second group has its frame before it in the first group.
        for (const int k : {40, 210, 120, 250, 251, 90}) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(engine.seek_read(t[std::size_t(k)]));
            ASSERT_TRUE(shows(k, t));
        }
        for (const int k : {250, 201, 90}) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(engine.seek_read(t[std::size_t(k)]));
            for (int back = 1; back <= 12; ++back) {
                ASSERT_TRUE(engine.step_backward());
                ASSERT_TRUE(shows(k - back, t));
            }
            ASSERT_TRUE(engine.step_forward());
            ASSERT_TRUE(shows(k - 11, t));
        }
    }

    // The same times, frames numbered from 100: opened while a stretch of the first file is
    // under way.
    const QString other = dir_->filePath(QStringLiteral("long_group_other.mp4"));
    ASSERT_TRUE(test::make_numbered_video_with(
        other, 256, QStringLiteral("25"),
        QStringList {"-vf", "trim=start_frame=100,setpts=PTS-STARTPTS"} + LONG_GROUP_ARGS));
    engine.set_frame_cache_budget(DecodedFrameStore::DEFAULT_BUDGET_BYTES);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(engine.open(path));
        ASSERT_TRUE(engine.seek_read(t[140]));
        ASSERT_TRUE(engine.open(other));
        ASSERT_TRUE(engine.seek_read(t[140]));
        for (int k = 139; k >= 100; --k) {
            ASSERT_TRUE(engine.step_backward()) << k;
            ASSERT_EQ(test::frame_number(engine.display_frame()), k + 100) << k;
            ASSERT_NEAR(engine.position(), t[std::size_t(k)], 1e-5);
        }
    }
}

// The label's picture is the frame scaled as ffmpeg's own bilinear scaler gives it, in the
// pixel layout a pixmap takes as it is: at an odd size (made in one pass) and at even sizes
// (the planes scaled first), down and up.
TEST_F(PlaybackRecordingsTest, TheLabelPictureIsTheFrameScaledAsFfmpegScalesIt)
{
    const QString path = dir_->filePath(QStringLiteral("pattern.mp4"));
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v",
                                  "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", path}));
    ASSERT_TRUE(engine.open(path));
    ASSERT_TRUE(engine.seek_read(4 / 25.0));
    struct Case
    {
        QSize label, picture;
    };
    for (const Case c :
         {Case {QSize(200, 100), QSize(133, 100)}, Case {QSize(200, 150), QSize(200, 150)},
          Case {QSize(1000, 562), QSize(749, 562)}, Case {QSize(1000, 600), QSize(800, 600)}}) {
        const int w = c.picture.width(), h = c.picture.height();
        SCOPED_TRACE(w);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-i", path, "-vf",
                      QStringLiteral("select=eq(n\\,4),scale=%1:%2:flags=bilinear").arg(w).arg(h),
                      "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        const QByteArray raw = ffmpeg.readAllStandardOutput();
        ASSERT_EQ(raw.size(), w * h * 4);

        const QImage image = engine.display_image(c.label);
        ASSERT_EQ(image.size(), c.picture);
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb p = image.pixel(x, y);
                const char *o = raw.constData() + (y * w + x) * 4; // B, G, R, A
                const int d[3] = {std::abs(qBlue(p) - std::uint8_t(o[0])),
                                  std::abs(qGreen(p) - std::uint8_t(o[1])),
                                  std::abs(qRed(p) - std::uint8_t(o[2]))};
                for (const int v : d) {
                    sum += v;
                    worst = std::max(worst, v);
                }
            }
        EXPECT_LT(sum / (w * h * 3), 1.0);
        EXPECT_LE(worst, 8);
    }
    // The full-size picture of the same frame, asked for afterwards, is still that frame.
    EXPECT_EQ(engine.display_frame().cols, 320);
    EXPECT_EQ(engine.display_frame().rows, 240);
}

} // namespace
} // namespace tvm
