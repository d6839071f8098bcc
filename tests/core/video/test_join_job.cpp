// The join job shared by the import pipeline and the batch queue: what one object reused for
// run after run reports, and what a failed run leaves behind. Real ffmpeg on tiny clips.
#include "core/video/join_job.h"
#include "test_support.h"
#include "video_test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace tvm {
namespace {

using test::dominant_colour_at;
using test::make_color_clip;
using test::opencv_seconds;

// Everything a run reports, in order, as "signal argument" lines.
struct Events
{
    explicit Events(JoinJob &job)
    {
        QObject::connect(&job, &JoinJob::converting, &job,
                         [this](int number, int count, const QString &source) {
                             log << QStringLiteral("converting %1/%2 %3")
                                        .arg(number)
                                        .arg(count)
                                        .arg(QFileInfo(source).fileName());
                         });
        QObject::connect(&job, &JoinJob::folder_made, &job,
                         [this](const QString &) { log << QStringLiteral("folder_made"); });
        QObject::connect(&job, &JoinJob::joining, &job,
                         [this] { log << QStringLiteral("joining"); });
        QObject::connect(&job, &JoinJob::finished, &job, [this](const QString &joined) {
            log << QStringLiteral("finished");
            result = joined;
            done = true;
        });
        QObject::connect(&job, &JoinJob::error, &job, [this](const QString &message) {
            log << QStringLiteral("error");
            failure = message;
            done = true;
        });
    }
    bool wait()
    {
        return QTest::qWaitFor([this] { return done; }, test::PATIENCE_MS);
    }

    QStringList log;
    QString result, failure;
    bool done = false;
};

TEST(JoinJob, AFailedConversionLeavesNoFolderAndTheNextRunStartsAfresh)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString red = dir.filePath("red.mpg"), blue = dir.filePath("blue.mp4"),
                  junk = dir.filePath("junk.ts"), green = dir.filePath("green.ts");
    make_color_clip(red, "red", 1.0, "mpeg2video");
    make_color_clip(blue, "blue", 1.0);
    make_color_clip(green, "green", 1.0, "mpeg2video");
    test::write_file(junk, "not a transport stream");
    JoinJob job({QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), QStringLiteral("libx264")});

    // The second conversion fails: the run ends there, before any folder or list.
    Events failed(job);
    job.start({{red, dir.filePath("red_conv.mp4")},
               {junk, dir.filePath("junk_conv.mp4")},
               {blue, QString()}});
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(failed.log,
              QStringList({"converting 1/2 red.mpg", "converting 2/2 junk.ts", "error"}));
    EXPECT_FALSE(failed.failure.isEmpty());
    EXPECT_TRUE(job.folder().isEmpty());
    EXPECT_TRUE(QDir(data.file(".tavimora-work")).isEmpty());
    QObject::disconnect(&job, nullptr, &job, nullptr);

    // The same object, another selection: nothing of the failed run is converted or joined.
    Events joined(job);
    job.start({{blue, QString()}, {green, dir.filePath("green_conv.mp4")}});
    ASSERT_TRUE(joined.wait());
    ASSERT_TRUE(joined.failure.isEmpty()) << joined.failure.toStdString();
    EXPECT_EQ(joined.log,
              QStringList({"converting 1/1 green.ts", "folder_made", "joining", "finished"}));
    EXPECT_EQ(joined.result, QDir(job.folder()).filePath("combined.mp4"));
    EXPECT_EQ(dominant_colour_at(joined.result, 0.5), "blue");
    EXPECT_EQ(dominant_colour_at(joined.result, 1.5), "green");
    EXPECT_NEAR(opencv_seconds(joined.result), 2.0, 0.15); // no part of the failed run
    QDir(job.folder()).removeRecursively();
}

} // namespace
} // namespace tvm
