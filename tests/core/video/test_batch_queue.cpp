// The batch queue: job records, texts, jobs queued while one runs, failures that do not
// stop the queue, unique names for converted parts, and the final move.
#include "base/error.h"
#include "core/video/batch_queue.h"
#include "core/video/ffmpeg_jobs.h"
#include "core/video/video_encoding.h"
#include "test_support.h"
#include "video_test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace tvm {
namespace {

using test::dominant_colour_at;
using test::make_color_clip;
using test::opencv_seconds;

// Bare program names mean ffmpeg and ffprobe must be on the PATH of the machine that runs the
// tests. Passing std::nullopt sets up a queue with no encoder, while leaving the argument out
// means libx264.
VideoTools real_tools(std::optional<QString> encoder = QStringLiteral("libx264"))
{
    return {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), std::move(encoder)};
}

// Takes the first argument of each recorded emission, oldest first, so it fits signals that lead
// with a string.
QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy)
        out << args.at(0).toString();
    return out;
}

// Records everything the queue tells the window.
struct QueueSignals
{
    // The spies connect here, so build this before the first add_to_batch_queue call; emissions
    // sent earlier are not recorded.
    explicit QueueSignals(BatchQueue &q)
        : status(&q, &BatchQueue::status)
        , label(&q, &BatchQueue::label_changed)
        , added(&q, &BatchQueue::entry_added)
        , removed(&q, &BatchQueue::first_entry_removed)
        , visible(&q, &BatchQueue::queue_visible_changed)
        , saved(&q, &BatchQueue::job_saved)
        , failed(&q, &BatchQueue::job_failed)
    { }
    // Waits until the queue reports "ready" (it went idle).
    bool wait_idle()
    {
        // At most 900 waits of 100 ms, about 90 s in all. A status signal ends its wait early, so
        // a chatty queue uses up the turns sooner. The recorded list is tested before each wait,
        // and it is not cleared, so a second call after "ready" returns at once.
        for (int i = 0; i < 900 && !texts(status).contains("ready"); ++i)
            status.wait(100);
        return texts(status).contains("ready");
    }
    // Tests read visible by its bool and removed by its count; the others go through texts().
    QSignalSpy status, label, added, removed, visible, saved, failed;
};

TEST(BatchJob, OutputBesideTheFirstFile)
{
    // Folder and name both come from the first file; /w plays no part. Only the last suffix is
    // cut, so clip.part.mpg gives clip.part.
    EXPECT_EQ(make_batch_job({"/v/day 1/clip.part.mpg", "/w/b.mp4"}).out_path,
              "/v/day 1/clip.part_batch_combined.mp4");
    // An upper-case suffix is cut as well, and a relative path is resolved against the current
    // directory.
    EXPECT_EQ(make_batch_job({"clip.MPG"}).out_path,
              QDir::current().filePath("clip_batch_combined.mp4"));
    // A new job record has no work folder yet.
    EXPECT_TRUE(make_batch_job({"/v/a.mp4"}).tmpdir.isEmpty());
}

TEST(BatchQueue, Texts)
{
    // The numbers are the job's position, then the total.
    EXPECT_EQ(BatchQueue::processing_label(2, 3, "x_batch_combined.mp4"),
              "processing job 2 of 3: x_batch_combined.mp4");
    EXPECT_EQ(BatchQueue::processing_status(2, 3, "x.mp4"), "batch processing (2/3): x.mp4");
    EXPECT_EQ(BatchQueue::converting_status(1, 2, "a.mpg", QStringLiteral("libx264")),
              "batch converting (1/2): a.mpg  [encoder: libx264]");
    // A missing encoder is shown as the word None instead of being left out.
    EXPECT_EQ(BatchQueue::converting_status(1, 1, "a.mpg", std::nullopt),
              "batch converting (1/1): a.mpg  [encoder: None]");
    EXPECT_EQ(BatchQueue::concatenating_status("x.mp4"), "batch concatenating: x.mp4");
}

// Jobs added while the first runs wait in order and raise the total; every kind of job
// (all MPG, mixed, no MPG) ends in its output file.
TEST(BatchQueue, JobsQueuedWhileOneRunsRunInOrder)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString a = dir.filePath("a.mpg"), b = dir.filePath("b.mpg"), c = dir.filePath("c.mp4"),
                  d = dir.filePath("d.mp4");
    // Each part gets its own colour, so the order of the parts can be read back from the joined
    // video.
    make_color_clip(a, "red", 1.0, "mpeg2video");
    make_color_clip(b, "blue", 1.0, "mpeg2video");
    make_color_clip(c, "green", 1.0);
    make_color_clip(d, "blue", 1.0);

    BatchQueue queue(real_tools());
    QueueSignals sig(queue);
    queue.add_to_batch_queue({a, b});
    // The queue counts as active as soon as the call returns, before the event loop has run.
    EXPECT_TRUE(queue.batch_active());
    // Wait for the first label before adding more jobs, so that it is announced with a total of 1.
    ASSERT_TRUE(sig.label.wait(tvm::test::PATIENCE_MS));
    EXPECT_EQ(texts(sig.label), QStringList {"processing job 1 of 1: a_batch_combined.mp4"});
    // Both jobs go in without returning to the event loop, so the total is already 3 when job 2 is
    // announced. The first job's label is not sent again with the new total.
    queue.add_to_batch_queue({c, b});
    queue.add_to_batch_queue({d, c});
    ASSERT_TRUE(sig.wait_idle());

    EXPECT_EQ(texts(sig.label),
              (QStringList {"processing job 1 of 1: a_batch_combined.mp4",
                            "processing job 2 of 3: c_batch_combined.mp4",
                            "processing job 3 of 3: d_batch_combined.mp4"}));
    EXPECT_EQ(
        texts(sig.added),
        (QStringList {"a_batch_combined.mp4", "c_batch_combined.mp4", "d_batch_combined.mp4"}));
    EXPECT_EQ(sig.removed.size(), 3);
    EXPECT_EQ(sig.visible.first().at(0).toBool(), true);
    EXPECT_EQ(sig.visible.last().at(0).toBool(), false);
    EXPECT_FALSE(queue.batch_active());
    // The counters keep their final values once the queue is idle; they are not set back to 0.
    EXPECT_EQ(queue.batch_done(), 3);
    EXPECT_EQ(queue.batch_total(), 3);

    // The two fractions count different things: c with b is job 2 of 3, but b.mpg is the one part
    // in it that needs converting, hence 1/1.
    const QStringList status = texts(sig.status);
    for (const QString &expected :
         {QStringLiteral("batch processing (2/3): c_batch_combined.mp4"),
          QStringLiteral("batch converting (1/1): b.mpg  [encoder: libx264]"),
          QStringLiteral("batch concatenating: d_batch_combined.mp4"),
          QStringLiteral("batch saved: ") + dir.filePath("a_batch_combined.mp4")})
        EXPECT_TRUE(status.contains(expected)) << expected.toStdString();
    EXPECT_EQ(status.last(), "ready");

    ASSERT_EQ(
        texts(sig.saved),
        (QStringList {dir.filePath("a_batch_combined.mp4"), dir.filePath("c_batch_combined.mp4"),
                      dir.filePath("d_batch_combined.mp4")}));
    const QString ab = dir.filePath("a_batch_combined.mp4");
    // Two clips of 1 s each give about 2 s. The samples at 0.5 s and 1.5 s fall in the middle of
    // each part, away from the join.
    EXPECT_NEAR(opencv_seconds(ab), 2.0, 0.15);
    EXPECT_EQ(dominant_colour_at(ab, 0.5), "red");
    EXPECT_EQ(dominant_colour_at(ab, 1.5), "blue");
    const QString cb = dir.filePath("c_batch_combined.mp4");
    EXPECT_EQ(dominant_colour_at(cb, 0.5), "green");
    EXPECT_EQ(dominant_colour_at(cb, 1.5), "blue");
    EXPECT_NEAR(opencv_seconds(dir.filePath("d_batch_combined.mp4")), 2.0, 0.15);
    // Nothing was converted beside the sources.
    EXPECT_FALSE(QFile::exists(dir.filePath("b.mp4")));
    EXPECT_FALSE(QFile::exists(dir.filePath("a.mp4")));
}

// A failing job is reported and dropped; the next one still runs. So is a job that needs
// an encoder when there is none.
TEST(BatchQueue, FailedJobsDoNotStopTheQueue)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString good = dir.filePath("good.mp4");
    make_color_clip(good, "red", 0.5);
    const QString missing = dir.filePath("missing.mp4");

    BatchQueue queue(real_tools());
    QueueSignals sig(queue);
    // The missing part comes first, so ffmpeg itself fails and the message carries its exit code.
    queue.add_to_batch_queue({missing, good});
    queue.add_to_batch_queue({good});
    ASSERT_TRUE(sig.wait_idle());
    // Stops the test here if nothing was recorded, because at(0) below needs an entry.
    ASSERT_EQ(sig.failed.size(), 1);
    const QString message = sig.failed.at(0).at(0).toString();
    EXPECT_TRUE(message.startsWith("FFmpeg exit code ")) << message.toStdString();
    // The same text goes out twice: bare in job_failed and with a prefix in status.
    EXPECT_TRUE(texts(sig.status).contains("batch error: " + message));
    EXPECT_EQ(texts(sig.saved), QStringList {dir.filePath("good_batch_combined.mp4")});

    BatchQueue no_encoder(real_tools(std::nullopt));
    QueueSignals sig2(no_encoder);
    const QString mpg = dir.filePath("x.mpg");
    make_color_clip(mpg, "red", 0.5, "mpeg2video");
    // The first two jobs contain an MPG part and fail for want of an encoder. The third has MP4
    // parts alone, which need no encoding, so it is saved. Its output path is the one the first
    // queue already wrote, so an existing result does not block a job.
    no_encoder.add_to_batch_queue({mpg});
    no_encoder.add_to_batch_queue({good, mpg});
    no_encoder.add_to_batch_queue({good, good});
    ASSERT_TRUE(sig2.wait_idle());
    EXPECT_EQ(texts(sig2.failed),
              (QStringList {QString::fromLatin1(NO_ENCODER_MESSAGE),
                            QString::fromLatin1(NO_ENCODER_MESSAGE)}));
    EXPECT_EQ(texts(sig2.saved), QStringList {dir.filePath("good_batch_combined.mp4")});
}

// Two MPG parts with the same base name from different folders are converted into the same
// job folder; each keeps its own content in the joined result.
TEST(BatchQueue, SameNamedMpgPartsDoNotOverwriteEachOther)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("one");
    QDir(dir.path()).mkpath("two");
    // The MP4 tail makes this a mixed job, so each MPG part is converted separately and both would
    // naturally become clip.mp4.
    const QString first = dir.filePath("one/clip.mpg"), second = dir.filePath("two/clip.mpg"),
                  tail = dir.filePath("tail.mp4");
    make_color_clip(first, "red", 1.0, "mpeg2video");
    make_color_clip(second, "blue", 1.0, "mpeg2video");
    make_color_clip(tail, "green", 1.0);

    BatchQueue queue(real_tools());
    QueueSignals sig(queue);
    queue.add_to_batch_queue({first, second, tail});
    ASSERT_TRUE(sig.wait_idle());
    // On failure the whole status history is printed, which shows the step that went wrong.
    ASSERT_EQ(sig.saved.size(), 1) << texts(sig.status).join('\n').toStdString();
    const QString out = dir.filePath("one/clip_batch_combined.mp4");
    // Length alone proves little: had one conversion replaced the other, the result would still
    // last 3 s. The colours at 0.5 s and 1.5 s tell the two clips apart.
    EXPECT_NEAR(opencv_seconds(out), 3.0, 0.15);
    EXPECT_EQ(dominant_colour_at(out, 0.5), "red");
    EXPECT_EQ(dominant_colour_at(out, 1.5), "blue");
    EXPECT_EQ(dominant_colour_at(out, 2.5), "green");
}

TEST(MoveReplacing, ReplacesAndCrossesFileSystems)
{
    // The target exists beforehand because a plain QFile::rename refuses to replace an existing
    // file.
    QTemporaryDir target_dir;
    const QString target = target_dir.filePath("sub/out.mp4");
    QDir().mkpath(target_dir.filePath("sub"));
    test::write_file(target, "old");

    QTemporaryDir same_fs;
    test::write_file(same_fs.filePath("j.mp4"), "joined");
    move_replacing(same_fs.filePath("j.mp4"), target);
    EXPECT_EQ(test::read_file(target), "joined");
    EXPECT_FALSE(QFile::exists(same_fs.filePath("j.mp4")));

    // The output folder is created when missing.
    test::write_file(same_fs.filePath("k.mp4"), "k");
    // Two folder levels are missing here, so creating just the last one would not be enough.
    move_replacing(same_fs.filePath("k.mp4"), target_dir.filePath("new/deeper/k.mp4"));
    EXPECT_EQ(test::read_file(target_dir.filePath("new/deeper/k.mp4")), "k");

    // /dev/shm is a separate (memory) file system on Linux.
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no second file system";
    // A rename cannot cross file systems, so the content has to be copied and the source removed
    // afterwards.
    QTemporaryDir other_fs(QStringLiteral("/dev/shm/tvm-move-XXXXXX"));
    ASSERT_TRUE(other_fs.isValid());
    test::write_file(other_fs.filePath("j.mp4"), "from another fs");
    move_replacing(other_fs.filePath("j.mp4"), target);
    EXPECT_EQ(test::read_file(target), "from another fs");
    EXPECT_FALSE(QFile::exists(other_fs.filePath("j.mp4")));
    // Hidden files are listed too, so a temporary copy left beside the target would show up.
    EXPECT_EQ(QDir(target_dir.filePath("sub")).entryList(QDir::Files | QDir::Hidden),
              QStringList {"out.mp4"});

    // A source that does not exist raises Error instead of being ignored.
    EXPECT_THROW(move_replacing(other_fs.filePath("gone.mp4"), target), Error);
}

} // namespace
} // namespace tvm
