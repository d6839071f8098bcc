// The smart trim of a saved case's video, checked from outside: ffprobe's frames and time
// stamps, the decoded pictures of source and result, ffmpeg's strict decode and OpenCV's
// capture. The expected frames come from the source as ffprobe lists it, never from the
// trim's own arithmetic.
#include "core/video/save_trim_thread.h"
#include "core/video/smart_trim.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <map>

namespace tvm {
namespace {

struct Outcome
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Outcome run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

std::vector<double> numbers(const QByteArray &text)
{
    std::vector<double> values;
    // A frame with side data gets extra, empty fields: only the first one counts.
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray value = line.split(',').first().trimmed();
        if (!value.isEmpty())
            values.push_back(value.toDouble());
    }
    return values;
}

// Presentation times of every frame, in display order, as ffprobe decodes them.
std::vector<double> frame_times(const QString &path)
{
    return numbers(run("ffprobe",
                       {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                        "-of", "csv=p=0", path})
                       .out);
}

// Presentation times of the key frames, from the packets (no decoding).
std::vector<double> key_times(const QString &path)
{
    std::vector<double> keys;
    const QByteArray out = run("ffprobe",
                               {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                "packet=pts_time,flags", "-of", "csv=p=0", path})
                               .out;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> cells = line.trimmed().split(',');
        if (cells.size() >= 2 && cells[1].startsWith('K'))
            keys.push_back(cells[0].toDouble());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

QString probe(const QString &path, const QString &entries)
{
    return QString::fromUtf8(
               run("ffprobe", {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", path})
                   .out)
        .trimmed();
}

// Every decoded frame as raw 4:2:0 bytes, each frame kept (no frame-rate conversion).
std::vector<QByteArray> raw_frames(const QString &path, int width, int height)
{
    const QByteArray all = run("ffmpeg",
                               {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"})
                               .out;
    const qsizetype size = qsizetype(width) * height * 3 / 2;
    std::vector<QByteArray> frames;
    for (qsizetype pos = 0; pos + size <= all.size(); pos += size)
        frames.push_back(all.mid(pos, size));
    return frames;
}

double psnr(const QByteArray &a, const QByteArray &b)
{
    double sum = 0.0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(quint8(a[i])) - double(quint8(b[i]));
        sum += d * d;
    }
    if (sum == 0.0)
        return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

struct Source
{
    QString name;
    QStringList args; // ffmpeg arguments that write the file (output appended)
    QString extension;
    int width = 320;
    int height = 240;
};

// Sources of several kinds: fixed groups with and without B-frames, an irregular layout in
// Matroska, a transport stream (start codes, parameter sets in-band, a start time not at 0),
// and a variable frame rate.
const std::vector<Source> &sources()
{
    static const std::vector<Source> all = {
        {"gop30_b3",
         {"-f",           "lavfi",
          "-i",           "testsrc2=size=320x240:rate=30,noise=alls=6:allf=t",
          "-f",           "lavfi",
          "-i",           "sine=frequency=440",
          "-t",           "6",
          "-c:v",         "libx264",
          "-preset",      "veryfast",
          "-x264-params", "keyint=30:min-keyint=30:scenecut=0:bframes=3",
          "-pix_fmt",     "yuv420p",
          "-c:a",         "aac"},
         "mp4"},
        {"gop25_nob",
         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "6", "-c:v", "libx264",
          "-profile:v", "main", "-x264-params", "keyint=25:min-keyint=25:scenecut=0:bframes=0",
          "-pix_fmt", "yuv420p"},
         "mp4"},
        {"irregular_mkv",
         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "6", "-c:v", "libx264",
          "-x264-params", "keyint=1000:scenecut=0:bframes=2", "-force_key_frames",
          "0,0.72,1.92,2.32,3.6,4.4,5.2", "-pix_fmt", "yuv420p"},
         "mkv"},
        {"ts_b3",
         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "6", "-c:v", "libx264",
          "-x264-params", "keyint=30:min-keyint=30:scenecut=0:bframes=3", "-pix_fmt", "yuv420p",
          "-f", "mpegts"},
         "ts"},
        {"vfr",
         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "6", "-vf",
          "settb=1/1000,setpts=N*33+mod(N*7\\,13)", "-fps_mode", "passthrough", "-enc_time_base",
          "1/1000", "-c:v", "libx264", "-x264-params",
          "keyint=20:min-keyint=20:scenecut=0:bframes=3", "-pix_fmt", "yuv420p"},
         "mp4"},
    };
    return all;
}

class SmartTrim : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { dir_ = new QTemporaryDir; }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // The file of source `name`, written on first use: each test process makes only the
    // sources its cases read.
    static QString path(const QString &name)
    {
        for (const Source &s : sources()) {
            if (s.name != name)
                continue;
            const QString file = dir_->filePath(name + "." + s.extension);
            if (!QFileInfo::exists(file)) {
                QStringList args {"-v", "error", "-y"};
                args << s.args << file;
                EXPECT_EQ(run("ffmpeg", args).status, 0) << s.name.toStdString();
            }
            return file;
        }
        return dir_->filePath(name);
    }

    // Checks the output contract of a trim of [start, end) of `source` written to `out`:
    // the frames ffmpeg's -ss/-t keep (the first frame at or after start, then end - start
    // seconds from it), at their times less the first one's; copied groups bit-identical,
    // re-encoded frames at 40 dB or better; a clean strict decode; OpenCV reads every frame;
    // one H.264 stream; the right duration. Gives the number of frames expected copied.
    static int expect_contract(const QString &source, double start, double end, const QString &out)
    {
        const double origin = probe(source, "format=start_time").toDouble();
        const std::vector<double> src = frame_times(source);
        std::vector<double> keys = key_times(source);
        std::vector<std::size_t> kept;
        std::optional<double> first;
        for (std::size_t i = 0; i < src.size(); ++i) {
            const double t = src[i] - origin;
            if (t >= start - 1e-9 && (!first || t < *first))
                first = t;
        }
        EXPECT_TRUE(first);
        if (!first)
            return 0;
        for (std::size_t i = 0; i < src.size(); ++i) {
            const double t = src[i] - origin;
            if (t >= *first - 1e-9 && t < *first + (end - start) - 1e-9)
                kept.push_back(i);
        }

        // One H.264 video stream, starting at 0, and nothing else.
        EXPECT_EQ(probe(out, "stream=codec_type,codec_name"), "h264,video");
        EXPECT_NEAR(probe(out, "format=start_time").toDouble(), 0.0, 1e-6);

        // Frames and times.
        const std::vector<double> got = frame_times(out);
        EXPECT_EQ(got.size(), kept.size());
        for (std::size_t i = 0; i < std::min(got.size(), kept.size()); ++i) {
            EXPECT_NEAR(got[i], src[kept[i]] - origin - *first, 2e-6) << "frame " << i;
        }
        // Duration: to the source's next frame after the last kept one.
        if (!kept.empty() && kept.back() + 1 < src.size()) {
            EXPECT_NEAR(probe(out, "format=duration").toDouble(),
                        src[kept.back() + 1] - origin - *first, 0.0015);
        }

        // Groups entirely inside the range (two or more in a row) are copied.
        std::vector<bool> copied(src.size(), false);
        int whole_groups = 0;
        int copied_frames = 0;
        // Group k runs from its key frame to the next; it is whole when the range holds all of it.
        const auto group_from = [&](std::size_t k) {
            return keys[k] - origin;
        };
        const auto group_to = [&](std::size_t k) {
            return k + 1 < keys.size() ? keys[k + 1] - origin : INFINITY;
        };
        const auto whole_group = [&](std::size_t k) {
            const double to = group_to(k);
            return group_from(k) >= *first - 1e-9
                && (to < *first + (end - start) + 1e-9
                    || (std::isinf(to) && src.back() - origin < *first + (end - start)));
        };
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (whole_group(k))
                ++whole_groups;
        }
        if (whole_groups >= MIN_COPIED_GROUPS) {
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const bool whole = whole_group(k);
                const double from = group_from(k);
                const double to = group_to(k);
                for (std::size_t i = 0; whole && i < src.size(); ++i) {
                    const double t = src[i] - origin;
                    if (t >= from - 1e-9 && t < to - 1e-9) {
                        copied[i] = true;
                        ++copied_frames;
                    }
                }
            }
        }

        // Pictures.
        const QString w = probe(source, "stream=width").section('\n', 0, 0);
        const QString h = probe(source, "stream=height").section('\n', 0, 0);
        const std::vector<QByteArray> a = raw_frames(source, w.toInt(), h.toInt());
        const std::vector<QByteArray> b = raw_frames(out, w.toInt(), h.toInt());
        EXPECT_EQ(b.size(), kept.size());
        EXPECT_EQ(a.size(), src.size());
        for (std::size_t i = 0; i < std::min(b.size(), kept.size()); ++i) {
            if (kept[i] >= a.size())
                break;
            if (copied[kept[i]])
                EXPECT_TRUE(a[kept[i]] == b[i]) << "copied frame " << i << " differs";
            else
                EXPECT_GE(psnr(a[kept[i]], b[i]), 40.0) << "re-encoded frame " << i;
        }

        // ffmpeg's strict decode is silent, OpenCV reads every frame.
        const Outcome strict = run("ffmpeg", {"-v", "error", "-i", out, "-f", "null", "-"});
        EXPECT_EQ(strict.status, 0);
        EXPECT_EQ(strict.err, QByteArray());
        cv::VideoCapture capture(out.toStdString(), cv::CAP_FFMPEG);
        cv::Mat frame;
        std::size_t read = 0;
        while (capture.read(frame))
            ++read;
        EXPECT_EQ(read, kept.size());
        return copied_frames;
    }

    static QTemporaryDir *dir_;
};

QTemporaryDir *SmartTrim::dir_ = nullptr;

struct RangeCase
{
    const char *name; // the test's name
    const char *source;
    double start, end;
    bool copies; // whole groups lie inside the range
};

// One test per range, so that each runs in its own process beside the others.
class SmartTrimRange : public SmartTrim, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(SmartTrimRange, KeepsTheFramesOfTheRangeCopyingWholeGroups)
{
    const RangeCase &c = GetParam();
    const QString out = dir_->filePath(QStringLiteral("out_%1.mp4").arg(QLatin1String(c.name)));
    const SmartTrimResult result = smart_trim({path(c.source), c.start, c.end, out});
    ASSERT_EQ(result.outcome, SmartTrimResult::Outcome::Done) << result.reason.toStdString();
    const int copied = expect_contract(path(c.source), c.start, c.end, out);
    EXPECT_EQ(copied > 0, c.copies);
    EXPECT_EQ(result.copied_frames, copied);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SmartTrimRange,
    ::testing::Values(
        RangeCase {"StartAndEndOnKeyFrames", "gop30_b3", 1.0, 5.0, true},
        RangeCase {"StartJustAfterAKeyFrameEndJustBeforeOne", "gop30_b3", 1.017, 4.99, true},
        RangeCase {"StartJustBeforeAKeyFrameEndJustAfterOne", "gop30_b3", 0.95, 4.02, true},
        RangeCase {"TheWholeFile", "gop30_b3", 0.0, 6.0, true},
        RangeCase {"ARangeInsideOneGroup", "gop30_b3", 2.2, 2.7, false},
        RangeCase {"FewerThanTwoWholeGroups", "gop30_b3", 1.5, 3.2, false},
        RangeCase {"NoBFrames", "gop25_nob", 0.5, 5.5, true},
        RangeCase {"NoBFramesStartJustAfterAKeyFrame", "gop25_nob", 0.84, 5.0, true},
        RangeCase {"IrregularGroupsInMatroska", "irregular_mkv", 0.3, 4.9, true},
        RangeCase {"TransportStream", "ts_b3", 0.5, 5.2, true},
        RangeCase {"VariableFrameRate", "vfr", 0.41, 5.3, true}),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return std::string(info.param.name); });

// The full re-encode of the save is the reference for which frames a range holds: the smart
// trim keeps exactly the frames ffmpeg's own cut keeps.
TEST_F(SmartTrim, KeepsTheSameFramesAsFfmpegsOwnCut)
{
    const QString source = path("gop30_b3");
    for (const auto &[start, end] : std::vector<std::pair<double, double>> {
             {1.0, 5.0}, {1.017, 4.99}, {0.4833333, 3.9666667}}) {
        SCOPED_TRACE(start);
        const QString smart = dir_->filePath("same_smart.mp4");
        const QString full = dir_->filePath("same_full.mp4");
        ASSERT_EQ(smart_trim({source, start, end, smart}).outcome, SmartTrimResult::Outcome::Done);
        ASSERT_EQ(
            run("ffmpeg",
                {"-v", "error", "-y", "-ss", QString::number(start, 'g', 17), "-i", source, "-t",
                 QString::number(end - start, 'g', 17), "-filter:v", "setpts=PTS-STARTPTS", "-an",
                 "-c:v", "libx264", "-crf", "23", "-preset", "ultrafast", full})
                .status,
            0);
        const std::vector<double> a = frame_times(smart);
        const std::vector<double> b = frame_times(full);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-4) << i;
    }
}

TEST_F(SmartTrim, DeclinesSourcesItCannotCopySafely)
{
    struct Case
    {
        const char *name;
        QStringList args;
        const char *reason; // part of the reason given
    };
    const Case cases[] = {
        {"mpeg2.mpg",
         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "mpeg2video"},
         "not H.264"},
        {"open_gop.mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "4", "-c:v", "libx264",
          "-x264-params", "keyint=30:min-keyint=30:scenecut=0:bframes=3:open-gop=1", "-pix_fmt",
          "yuv420p"},
         "open groups"},
        // A phone's picture turned by its display matrix (set when copying, in this ffmpeg).
        {"rotated.mp4",
         {"-i", path("gop30_b3"), "-map", "0:v", "-c", "copy", "-metadata:s:v:0", "rotate=90"},
         "rotated"},
        {"yuv444.mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "4", "-c:v", "libx264",
          "-pix_fmt", "yuv444p"},
         "pixel format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = dir_->filePath(c.name);
        QStringList args {"-v", "error", "-y"};
        args << c.args << source;
        ASSERT_EQ(run("ffmpeg", args).status, 0);
        const SmartTrimResult result
            = smart_trim({source, 0.5, 3.5, dir_->filePath("declined.mp4")});
        EXPECT_EQ(result.outcome, SmartTrimResult::Outcome::Declined);
        EXPECT_TRUE(result.reason.contains(c.reason)) << result.reason.toStdString();
    }
}

TEST_F(SmartTrim, CancelledWorkEndsWithoutResult)
{
    int calls = 0;
    SmartTrimHooks hooks;
    hooks.cancelled = [&calls] {
        return ++calls > 3;
    };
    const SmartTrimResult result
        = smart_trim({path("gop30_b3"), 0.5, 5.5, dir_->filePath("cancelled.mp4")}, hooks);
    EXPECT_EQ(result.outcome, SmartTrimResult::Outcome::Cancelled);
}

// The save's worker: the smart trim when it can, else the full re-encode command; progress
// ends at 100 and exactly one of finished and error follows.
TEST_F(SmartTrim, SaveWorkerFallsBackToTheFullReencode)
{
    const QString mpeg2 = dir_->filePath("fallback.mpg");
    ASSERT_EQ(run("ffmpeg",
                  {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t",
                   "4", "-c:v", "mpeg2video", mpeg2})
                  .status,
              0);
    struct Case
    {
        QString source;
        bool smart;
        SaveTrimThread::Method method;
    };
    const Case cases[] = {
        {path("gop30_b3"), true, SaveTrimThread::Method::Smart},
        {mpeg2, true, SaveTrimThread::Method::Full},
        {path("gop30_b3"), false, SaveTrimThread::Method::Full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QString out = dir_->filePath("worker.mp4");
        QFile::remove(out);
        const QStringList full {"ffmpeg",
                                "-hide_banner",
                                "-y",
                                "-ss",
                                "0.5",
                                "-i",
                                c.source,
                                "-t",
                                "3.0",
                                "-filter:v",
                                "setpts=PTS-STARTPTS",
                                "-an",
                                "-c:v",
                                "libx264",
                                "-crf",
                                "23",
                                "-preset",
                                "ultrafast",
                                "-pix_fmt",
                                "yuv420p",
                                out};
        SaveTrimThread worker({c.source, 0.5, 3.5, full, out, c.smart});
        QSignalSpy finished(&worker, &SaveTrimThread::finished);
        QSignalSpy failed(&worker, &SaveTrimThread::error);
        QSignalSpy progress(&worker, &SaveTrimThread::progress);
        worker.start();
        ASSERT_TRUE(finished.wait(120000));
        EXPECT_TRUE(failed.isEmpty());
        EXPECT_EQ(finished.first().first().toString(), out);
        EXPECT_EQ(progress.last().first().toInt(), 100);
        EXPECT_EQ(worker.method(), c.method);
        EXPECT_EQ(worker.fallback_reason().isEmpty(),
                  c.method == SaveTrimThread::Method::Smart || !c.smart);
        EXPECT_EQ(frame_times(out).size(), c.source == mpeg2 ? 75u : 90u);
    }
}

} // namespace
} // namespace tvm
