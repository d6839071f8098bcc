// The ffmpeg worker: command preparation, the progress parser and the thread's signals.
#include "core/video/ffmpeg_progress.h"
#include "core/video/ffmpeg_thread.h"
#include "test_support.h"
#include "video_test_util.h"

#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace tvm {
namespace {

using test::video_test_data;

TEST(PrepareFfmpegCommand, InsertsProgressAndNostdinAfterTheProgram)
{
    struct Case
    {
        QStringList in, out;
    };
    // The first command has none of the options and gains all of them. The second already has
    // -progress, so just -nostdin is added. The third has both but lacks -nostats and stays
    // unchanged: an existing -progress stops the whole progress group from being inserted.
    const Case cases[] = {
        {{"ffmpeg", "-i", "a"},
         {"ffmpeg", "-nostdin", "-progress", "pipe:1", "-nostats", "-i", "a"}},
        {{"ffmpeg", "-y", "-progress", "pipe:1", "-nostats", "o"},
         {"ffmpeg", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", "o"}},
        {{"ffmpeg", "-nostdin", "-progress", "pipe:1", "x"},
         {"ffmpeg", "-nostdin", "-progress", "pipe:1", "x"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(prepare_ffmpeg_command(c.in), c.out) << c.in.join(' ').toStdString();
}

TEST(FfmpegProgressParser, PercentIsHeldBelow100AndNeedsATotal)
{
    // The total is in seconds while ffmpeg's out_time_ms counts microseconds: 50000000 is 50 s of
    // 100 s, so 50 percent. 150 s would be 150 percent and is held at 99, leaving 100 for a
    // successful end.
    FfmpegProgressParser parser(100.0);
    EXPECT_EQ(parser.feed(u"out_time_ms=50000000").percent, 50);
    EXPECT_EQ(parser.feed(u"  out_time_ms=150000000 \r").percent, 99);
    EXPECT_EQ(parser.feed(u"out_time_ms=-5000").percent, 0);
    // An unreadable time gives no percent and leaves the stored seconds as they were.
    EXPECT_FALSE(parser.feed(u"out_time_ms=N/A").percent);
    EXPECT_DOUBLE_EQ(parser.seconds(), 0.0); // the negative value, not below 0

    // A total of zero is treated like no total, which also avoids dividing by it. Time is still
    // tracked.
    for (const std::optional<double> total : {std::optional<double>(), std::optional(0.0)}) {
        FfmpegProgressParser no_total(total);
        EXPECT_FALSE(no_total.feed(u"out_time_ms=50000000").percent);
        // The progress= line closes one block of ffmpeg's report, and it is what sets info.
        const ProgressUpdate end = no_total.feed(u"progress=continue");
        EXPECT_TRUE(end.info);
        EXPECT_DOUBLE_EQ(no_total.seconds(), 50.0);
    }
}

TEST(FfmpegProgressParser, SpeedAndKeptLines)
{
    FfmpegProgressParser parser;
    parser.feed(u"speed=1.53x");
    EXPECT_DOUBLE_EQ(parser.speed(), 1.53);
    // Unlike an unreadable time, an unreadable speed resets the value to 0.
    parser.feed(u"speed=N/A");
    EXPECT_DOUBLE_EQ(parser.speed(), 0.0);
    parser.feed(u"speed= 2.5x");
    EXPECT_DOUBLE_EQ(parser.speed(), 2.5);

    // The blank lines fed in between must not be kept, or the last five would include them.
    for (int i = 1; i <= 30; ++i) {
        parser.feed(QStringLiteral("line %1").arg(i));
        parser.feed(u"   ");
    }
    EXPECT_EQ(parser.last_lines(5),
              (QStringList {"line 26", "line 27", "line 28", "line 29", "line 30"}));
    // Asking for more than is stored returns what is there, capped at KEPT_LINES.
    EXPECT_EQ(parser.last_lines(100).size(), FfmpegProgressParser::KEPT_LINES);
}

// Runs a worker to its end; the spies see every signal it sent.
struct WorkerSignals
{
    // FfmpegThread::finished is the worker's own signal carrying the output path, not the one of
    // QThread.
    explicit WorkerSignals(FfmpegThread &worker)
        : progress(&worker, &FfmpegThread::progress)
        , info(&worker, &FfmpegThread::progress_info)
        , finished(&worker, &FfmpegThread::finished)
        , error(&worker, &FfmpegThread::error)
    { }
    QSignalSpy progress, info, finished, error;

    QList<int> percents() const
    {
        QList<int> out;
        for (const auto &args : progress)
            out << args.at(0).toInt();
        return out;
    }
};

// ASSERT needs a void function and leaves just this helper, so the calling test goes on after a
// timeout.
void run_to_end(FfmpegThread &worker)
{
    // QThread::finished is named explicitly because the worker declares its own finished. This one
    // also fires after an error.
    QSignalSpy ended(&worker, &QThread::finished);
    worker.start();
    // A worker that fails at once may finish before a wait could begin: wait on the count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 20000));
    QCoreApplication::processEvents(); // deliver the queued signals
}

TEST(FfmpegThread, ReportsProgressThenSuccess)
{
    FfmpegThread worker({video_test_data("fake_ffmpeg_worker.sh"), "progress"}, "/out.mp4", 100.0);
    WorkerSignals run(worker);
    run_to_end(worker);
    // With a total of 100 s, the times 50 s and 150 s give 50 and the held 99; success then adds
    // 100.
    EXPECT_EQ(run.percents(), (QList<int> {50, 99, 100}));
    ASSERT_EQ(run.info.size(), 2);
    // Each info signal carries the seconds done and then the speed, which is 0 in the first
    // report.
    EXPECT_DOUBLE_EQ(run.info.at(0).at(0).toDouble(), 50.0);
    EXPECT_DOUBLE_EQ(run.info.at(0).at(1).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(run.info.at(1).at(0).toDouble(), 150.0);
    EXPECT_DOUBLE_EQ(run.info.at(1).at(1).toDouble(), 1.53);
    ASSERT_EQ(run.finished.size(), 1);
    EXPECT_EQ(run.finished.at(0).at(0).toString(), "/out.mp4");
    EXPECT_TRUE(run.error.isEmpty());
}

TEST(FfmpegThread, WithoutTotalOnlyTheFinal100)
{
    FfmpegThread worker({video_test_data("fake_ffmpeg_worker.sh"), "progress"}, "/out.mp4");
    WorkerSignals run(worker);
    run_to_end(worker);
    // Without a total the reports yield no percent, yet both info signals still arrive.
    EXPECT_EQ(run.percents(), (QList<int> {100}));
    EXPECT_EQ(run.info.size(), 2);
}

TEST(FfmpegThread, CommandGainsTheInsertedOptions)
{
    FfmpegThread worker({video_test_data("fake_ffmpeg_worker.sh"), "a b", "args"}, "o");
    // The command is ready before the thread starts, and "a b" stays one argument with no
    // splitting at the space.
    EXPECT_EQ(worker.cmd(),
              (QStringList {video_test_data("fake_ffmpeg_worker.sh"), "-nostdin", "-progress",
                            "pipe:1", "-nostats", "a b", "args"}));
}

TEST(FfmpegThread, ExitStatusErrorHoldsTheLastFiveLines)
{
    FfmpegThread worker({video_test_data("fake_ffmpeg_worker.sh"), "lines30"}, "o");
    WorkerSignals run(worker);
    run_to_end(worker);
    EXPECT_TRUE(run.finished.isEmpty());
    ASSERT_EQ(run.error.size(), 1);
    // The lines are joined by line breaks after the exit code, oldest first.
    EXPECT_EQ(run.error.at(0).at(0).toString(),
              "FFmpeg exit code 1: line 26\nline 27\nline 28\nline 29\nline 30");
    EXPECT_FALSE(run.percents().contains(100));
}

TEST(FfmpegThread, MissingProgramCannotStart)
{
    FfmpegThread worker({"/nonexistent/ffmpeg", "-i", "x"}, "o");
    WorkerSignals run(worker);
    run_to_end(worker);
    // A program that cannot start still ends the thread and gives one error, worded differently
    // from an exit status.
    ASSERT_EQ(run.error.size(), 1);
    EXPECT_TRUE(run.error.at(0).at(0).toString().startsWith("Could not start FFmpeg: "));
    EXPECT_TRUE(run.finished.isEmpty());
}

// A cancelled job ends without finished or error, also when ffmpeg ignores SIGTERM and
// has to be killed.
TEST(FfmpegThread, CancelEndsSilently)
{
    QTemporaryDir dir;
    for (const char *mode : {"hang", "stubborn"}) {
        // The stand-in marks the moment it runs (and, when stubborn, ignores SIGTERM).
        const QString started = dir.filePath(QString::fromLatin1(mode));
        // Set before start(), since the child process takes its environment when it is launched.
        qputenv("TVM_FAKE_STARTED", started.toUtf8());
        FfmpegThread worker({video_test_data("fake_ffmpeg_worker.sh"), mode}, "o");
        WorkerSignals run(worker);
        QSignalSpy ended(&worker, &QThread::finished);
        worker.start();
        // Cancelling waits for the marker file, so the process is known to be running and the
        // signal handling is really exercised.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(started); }, 20000)) << mode;
        qunsetenv("TVM_FAKE_STARTED");
        worker.cancel();
        ASSERT_TRUE(ended.wait(20000)) << mode;
        // Deliver whatever is still queued first; otherwise an empty spy would not prove that
        // nothing was sent.
        QCoreApplication::processEvents();
        EXPECT_TRUE(run.finished.isEmpty()) << mode;
        EXPECT_TRUE(run.error.isEmpty()) << mode;
    }
}

TEST(FfmpegThread, RealFfmpegJobProducesItsOutput)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("in.mp4");
    const QString out = dir.filePath("out.mp4");
    test::make_color_clip(src, "blue", 1.0);
    FfmpegThread worker({"ffmpeg", "-hide_banner", "-y", "-i", src, "-c", "copy", out}, out, 1.0);
    WorkerSignals run(worker);
    run_to_end(worker);
    // Also protects last() below, which needs a non-empty list; on failure ffmpeg's own message is
    // printed.
    ASSERT_EQ(run.finished.size(), 1)
        << (run.error.isEmpty() ? "" : run.error.at(0).at(0).toString().toStdString());
    EXPECT_EQ(run.percents().last(), 100);
    EXPECT_GE(run.info.size(), 1);
    EXPECT_NEAR(test::opencv_seconds(out), 1.0, 0.1);
}

} // namespace
} // namespace tvm
