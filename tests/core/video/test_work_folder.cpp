// What another user of the machine sees of an import or a batch job: the command lines of
// ffmpeg and ffprobe (a process list shows them) and the concat list. The tools are run
// through a wrapper that records every argument and every list it is handed, then runs the
// real tool; the surgeon's file names (an MRN in them, a line break in one) must appear in
// none of it, while the results are what the names ask for.
#include "base/error.h"
#include "core/video/batch_queue.h"
#include "core/video/ffmpeg_work_folder.h"
#include "core/video/import_pipeline.h"
#include "test_support.h"
#include "video_test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace tvm {
namespace {

using test::dominant_colour_at;
using test::make_color_clip;
using test::opencv_seconds;

int mode_of(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// ffmpeg and ffprobe behind wrappers that append their arguments (each in brackets) and the
// content of any concat list they are given to one log.
class WorkFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid());
        for (const char *tool : {"ffmpeg", "ffprobe"}) {
            const QString real = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            ASSERT_FALSE(real.isEmpty()) << tool;
            const QString wrapper = bin.filePath(QString::fromLatin1(tool));
            test::write_file(wrapper,
                             QStringLiteral("#!/bin/sh\n"
                                            "{ printf '%1:'; for a in \"$@\"; do printf "
                                            "' [%s]' \"$a\"; done; echo; } >> '%2'\n"
                                            "for a in \"$@\"; do case \"$a\" in "
                                            "*concat_list.txt) cat \"$a\" >> '%2';; esac; "
                                            "done\n"
                                            "exec '%3' \"$@\"\n")
                                 .arg(QString::fromLatin1(tool), log(), real)
                                 .toUtf8());
            QFile::setPermissions(
                wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        tools = {bin.filePath("ffmpeg"), bin.filePath("ffprobe"), QStringLiteral("libx264")};
    }

    QString log() const { return bin.filePath("argv.log"); }
    QString seen() const { return QString::fromUtf8(test::read_file(log())); }

    test::ScopedDataDir data;
    QTemporaryDir bin, videos;
    VideoTools tools;
};

TEST_F(WorkFolderTest, AnImportShowsNoChosenNameToAnotherUser)
{
    // A folder and files named as surgeons name them; one name has a line break.
    QDir(videos.path()).mkpath("MRN4711 Smith");
    const QString a = videos.filePath("MRN4711 Smith/MRN4711 part 1.mp4");
    const QString b = videos.filePath("MRN4711 Smith/MRN4711\npart 2.mpg");
    const QString c = videos.filePath("MRN4711 Smith/MRN4711 part 3.MPG");
    make_color_clip(a, "red", 1.0);
    make_color_clip(b, "green", 1.0, "mpeg2video");
    make_color_clip(c, "blue", 1.0, "mpeg2video");

    struct Case
    {
        const char *route;
        QStringList files;
        QStringList colours;
    };
    const Case cases[] = {
        {"convert the MPG parts, then copy-join", {a, b, c}, {"red", "green", "blue"}},
        {"join and encode in one run", {c, b}, {"blue", "green"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.route);
        QFile::remove(log());
        ImportPipeline pipeline(tools);
        QSignalSpy finished(&pipeline, &ImportPipeline::finished);
        QSignalSpy error(&pipeline, &ImportPipeline::error);
        pipeline.start(k.files);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty() || !error.isEmpty(); },
                                    test::PATIENCE_MS));
        ASSERT_TRUE(error.isEmpty()) << error.at(0).at(0).toString().toStdString();
        const QString joined = finished.at(0).at(0).toString();
        for (int i = 0; i < k.colours.size(); ++i)
            EXPECT_EQ(dominant_colour_at(joined, i + 0.5), k.colours[i]) << i;
        EXPECT_NEAR(opencv_seconds(joined), double(k.colours.size()), 0.15);

        const QString argv = seen();
        EXPECT_TRUE(argv.contains("ffprobe:")) << argv.toStdString();
        EXPECT_TRUE(argv.contains("/part1.")) << argv.toStdString();
        EXPECT_FALSE(argv.contains("MRN4711")) << argv.toStdString();
        EXPECT_FALSE(argv.contains("Smith")) << argv.toStdString();
        EXPECT_TRUE(argv.contains("file '")) << "no concat list seen";
        // The joined video lies in the private work folder of the data directory.
        const QString work = pipeline.concat_tmpdir();
        EXPECT_EQ(QFileInfo(work).absolutePath(), data.file(FfmpegWorkFolder::PARENT_NAME));
        EXPECT_EQ(mode_of(work), 0700);
        EXPECT_EQ(mode_of(data.file(FfmpegWorkFolder::PARENT_NAME)), 0700);
        pipeline.remove_temp_folders();
        EXPECT_FALSE(QFileInfo::exists(work));
    }
    // The first route keeps each conversion beside its source, under the source's name.
    EXPECT_EQ(dominant_colour_at(videos.filePath("MRN4711 Smith/MRN4711\npart 2.mp4"), 0.5),
              "green");
    EXPECT_EQ(dominant_colour_at(videos.filePath("MRN4711 Smith/MRN4711 part 3.mp4"), 0.5), "blue");
}

TEST_F(WorkFolderTest, ABatchJobShowsNoChosenNameToAnotherUserNorOnTheConsole)
{
    const QString a = videos.filePath("MRN4711 a.mpg"), b = videos.filePath("MRN4711 b.mp4");
    make_color_clip(a, "red", 1.0, "mpeg2video");
    make_color_clip(b, "blue", 1.0);
    BatchQueue queue(tools);
    QSignalSpy saved(&queue, &BatchQueue::job_saved);
    QSignalSpy failed(&queue, &BatchQueue::job_failed);
    testing::internal::CaptureStdout();
    queue.add_to_batch_queue({a, b});
    queue.add_to_batch_queue({videos.filePath("MRN4711 missing.mp4"), b});
    const bool done
        = QTest::qWaitFor([&] { return saved.size() + failed.size() == 2; }, test::PATIENCE_MS);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    ASSERT_EQ(saved.size(), 1) << console;
    const QString out = videos.filePath("MRN4711 a_batch_combined.mp4");
    EXPECT_EQ(saved.at(0).at(0).toString(), out);
    EXPECT_EQ(dominant_colour_at(out, 0.5), "red");
    EXPECT_EQ(dominant_colour_at(out, 1.5), "blue");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_FALSE(failed.at(0).at(0).toString().contains("MRN4711"));
    EXPECT_NE(console.find("[BATCH ERROR]"), std::string::npos) << console;
    EXPECT_EQ(console.find("MRN4711"), std::string::npos) << console;

    const QString argv = seen();
    EXPECT_TRUE(argv.contains("/converted1.mp4")) << argv.toStdString();
    EXPECT_FALSE(argv.contains("MRN4711")) << argv.toStdString();
    // Nothing was converted beside the sources, and no work folder is left.
    EXPECT_FALSE(QFileInfo::exists(videos.filePath("MRN4711 a.mp4")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.batch_active(); }, test::PATIENCE_MS));
    EXPECT_TRUE(QDir(data.file(FfmpegWorkFolder::PARENT_NAME))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}

// Leftovers of a killed run go at the next start; a link put in the folder's place is removed,
// never followed.
TEST_F(WorkFolderTest, LeftoversOfAKilledRunAreRemovedAndALinkIsNeverFollowed)
{
    {
        FfmpegWorkFolder work;
        test::write_file(work.file_path("combined.mp4"), "half");
        EXPECT_EQ(QFileInfo(work.link_to(videos.filePath("MRN4711.mpg"), "part1")).fileName(),
                  "part1.mpg");
        EXPECT_EQ(QFileInfo(work.link_to(videos.filePath("MRN4711.m p4"), "part2")).fileName(),
                  "part2");
        QDir(work.path()).rename(work.path(), work.path() + "-left"); // as a killed run leaves it
    }
    FfmpegWorkFolder::remove_leftovers();
    EXPECT_TRUE(QDir(data.file(FfmpegWorkFolder::PARENT_NAME))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());

    // A folder left open by an earlier version is closed to its owner.
    ASSERT_TRUE(QFile::setPermissions(data.file(FfmpegWorkFolder::PARENT_NAME),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
    ASSERT_EQ(mode_of(data.file(FfmpegWorkFolder::PARENT_NAME)), 0705);
    {
        FfmpegWorkFolder work;
        EXPECT_EQ(mode_of(data.file(FfmpegWorkFolder::PARENT_NAME)), 0700);
        EXPECT_EQ(mode_of(work.path()), 0700);
    }

    QDir(data.file(FfmpegWorkFolder::PARENT_NAME)).removeRecursively();
    const QString elsewhere = videos.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    test::write_file(elsewhere + "/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(elsewhere, data.file(FfmpegWorkFolder::PARENT_NAME)));
    EXPECT_THROW(FfmpegWorkFolder(), Error);
    FfmpegWorkFolder::remove_leftovers();
    EXPECT_EQ(test::read_file(elsewhere + "/keep.txt"), "keep");
    EXPECT_FALSE(QFileInfo(data.file(FfmpegWorkFolder::PARENT_NAME)).isSymLink());
}

} // namespace
} // namespace tvm
