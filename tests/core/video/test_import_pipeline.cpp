// The interactive import: routing, one-run join of MPG parts, conversion beside the
// source with a stream-copy join, and the error paths. Real ffmpeg on tiny clips.
#include "base/error.h"
#include "core/video/ffmpeg_jobs.h"
#include "core/video/import_pipeline.h"
#include "core/video/video_encoding.h"
#include "test_support.h"
#include "video_test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace tvm {
namespace {

using test::dominant_colour_at;
using test::make_color_clip;
using test::opencv_seconds;

VideoTools real_tools(std::optional<QString> encoder = QStringLiteral("libx264"))
{
    return {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), std::move(encoder)};
}

// Follows one import to its finished or error signal.
struct Outcome
{
    explicit Outcome(ImportPipeline &p)
        : status(&p, &ImportPipeline::status)
        , finished(&p, &ImportPipeline::finished)
        , error(&p, &ImportPipeline::error)
    { }
    bool wait()
    {
        for (int i = 0; i < 600 && finished.isEmpty() && error.isEmpty(); ++i)
            finished.wait(100);
        return !finished.isEmpty() || !error.isEmpty();
    }
    QString path() const
    {
        return finished.isEmpty() ? QString() : finished.at(0).at(0).toString();
    }
    QString message() const { return error.isEmpty() ? QString() : error.at(0).at(0).toString(); }
    QSignalSpy status, finished, error;
};

TEST(ImportRoute, ChoosesByCountAndMpgParts)
{
    using R = ImportPipeline::Route;
    struct Case
    {
        QStringList files;
        R route;
    };
    const Case cases[] = {
        {{"/v/A.MP4"}, R::OpenDirectly},
        {{"/v/a.mpeg"}, R::OpenDirectly}, // .mpeg is not an MPG part
        {{"/v/A.MPG"}, R::ConcatAndEncode},
        {{"/v/a.mpg", "/v/b.Mpg"}, R::ConcatAndEncode},
        {{"/v/rec1.ts", "/v/rec2.TS"}, R::ConcatAndEncode}, // transport stream parts too
        {{"/v/a.mp4", "/v/b.ts"}, R::ConvertAndJoin},
        {{"/v/a.mp4", "/v/b.mpg"}, R::ConvertAndJoin},
        {{"/v/a.mp4", "/v/b.mov"}, R::ConvertAndJoin},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ImportPipeline::route_for(c.files), c.route) << c.files.join(',').toStdString();
}

TEST(ConcatList, QuotesAbsolutePathsAndApostrophes)
{
    EXPECT_EQ(concat_list_text({"/v/it's here/a.mp4", "/v/b.mp4"}),
              "file '/v/it'\\''s here/a.mp4'\nfile '/v/b.mp4'\n");
    EXPECT_EQ(concat_list_text({"rel.mp4"}),
              "file '" + QDir::current().filePath("rel.mp4").toUtf8() + "'\n");
}

// A name with a line break would smuggle its own lines into the list that ffmpeg reads: the
// list names only the work folder's links, so such a part joins like any other; a name
// with a break is still refused by the list itself (where links cannot be made).
TEST(ImportPipeline, APartWhoseNameHasALineBreakNeverReachesTheConcatList)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString a = dir.filePath("a.mpg");
    // Read as a list, this name is two entries: "b.mpg" and whatever follows the break.
    const QString evil = dir.filePath("b.mpg'\nfile 'c.mpg");
    make_color_clip(a, "red", 1.0, "mpeg2video");
    make_color_clip(dir.filePath("b.mpg"), "blue", 1.0, "mpeg2video");
    make_color_clip(dir.filePath("c.mpg"), "green", 1.0, "mpeg2video");
    ASSERT_TRUE(QFile::rename(dir.filePath("b.mpg"), evil)); // as a user may have named it
    ImportPipeline pipeline(real_tools());
    Outcome out(pipeline);
    pipeline.start({a, evil});
    ASSERT_TRUE(out.wait());
    ASSERT_TRUE(out.message().isEmpty()) << out.message().toStdString();
    EXPECT_NEAR(opencv_seconds(out.path()), 2.0, 0.15); // no third entry
    EXPECT_EQ(dominant_colour_at(out.path(), 1.5), "blue");
    const QByteArray list
        = test::read_file(QDir(pipeline.concat_tmpdir()).filePath("concat_list.txt"));
    EXPECT_EQ(list.count('\n'), 2) << list.toStdString();
    EXPECT_FALSE(list.contains("b.mpg")) << list.toStdString();
    EXPECT_THROW(concat_list_text({a, "/v/b\r.mpg"}), Error);
    EXPECT_THROW(concat_list_text({a, "/v/b\n.mpg"}), Error);
    pipeline.remove_temp_folders();
}

TEST(ImportPipeline, SetupCompleteNeedsProcedureAndVideo)
{
    EXPECT_TRUE(ImportPipeline::_setup_complete(" Phaco ", true));
    EXPECT_FALSE(ImportPipeline::_setup_complete("  ", true));
    EXPECT_FALSE(ImportPipeline::_setup_complete("Phaco", false));
}

TEST(ImportPipeline, SingleNonMpgFileIsHandedBackUnchanged)
{
    test::ScopedDataDir data;
    ImportPipeline pipeline(real_tools());
    Outcome out(pipeline);
    pipeline.start({"/v/A.MP4"});
    ASSERT_TRUE(out.wait());
    EXPECT_EQ(out.path(), "/v/A.MP4");
    EXPECT_EQ(out.status.at(0).at(0).toString(), "loading video...");
    EXPECT_TRUE(pipeline.concat_tmpdir().isEmpty());
}

// Two MPG parts: one ffmpeg run joins and encodes them into combined.mp4 in a new work
// folder of the data directory; nothing is converted beside the sources.
TEST(ImportPipeline, AllMpgPartsJoinInOneRun)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString a = dir.filePath("a.mpg"), b = dir.filePath("b.MPG");
    make_color_clip(a, "red", 1.0, "mpeg2video");
    make_color_clip(b, "blue", 2.0, "mpeg2video");
    ImportPipeline pipeline(real_tools());
    Outcome out(pipeline);
    QSignalSpy progress(&pipeline, &ImportPipeline::progress);
    pipeline.start({a, b});
    ASSERT_TRUE(out.wait());
    ASSERT_TRUE(out.message().isEmpty()) << out.message().toStdString();
    EXPECT_EQ(out.status.at(0).at(0).toString(), "converting... [encoder: libx264]");
    EXPECT_EQ(out.path(), QDir(pipeline.concat_tmpdir()).filePath("combined.mp4"));
    EXPECT_EQ(QFileInfo(pipeline.concat_tmpdir()).absolutePath(), data.file(".tavimora-work"));
    EXPECT_NEAR(opencv_seconds(out.path()), 3.0, 0.15);
    EXPECT_EQ(dominant_colour_at(out.path(), 0.5), "red");
    EXPECT_EQ(dominant_colour_at(out.path(), 2.5), "blue");
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
    EXPECT_EQ(pipeline.conv_thread(), nullptr);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no conversion beside

    const QString tmp = pipeline.concat_tmpdir();
    EXPECT_TRUE(QFile::exists(QDir(tmp).filePath("concat_list.txt")));
    pipeline.remove_temp_folders();
    EXPECT_FALSE(QFileInfo::exists(tmp));
}

// A recorder's interlaced parts (field order top first, 25 and 29.97 frames/s, program and
// transport stream): joined and converted, the result has every frame of the parts, at their
// rate, still coded as fields so that the player can blend them for display only.
TEST(ImportPipeline, InterlacedRecorderPartsKeepTheirFramesAndFields)
{
    test::ScopedDataDir data;
    const auto probe = [](const QString &path, const QString &entries) {
        QProcess p;
        p.start("ffprobe",
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", entries,
                 "-of", "csv=p=0", path});
        p.waitForFinished(120000);
        return QString::fromUtf8(p.readAllStandardOutput())
            .section('\n', 0, 0)
            .section(',', 0, 0)
            .trimmed();
    };
    struct Case
    {
        const char *rate, *format, *ext, *fps;
    };
    for (const Case c :
         {Case {"25", "mpeg", "mpg", "25/1"}, Case {"30000/1001", "mpegts", "ts", "30000/1001"}}) {
        SCOPED_TRACE(c.format);
        QTemporaryDir dir;
        QStringList parts;
        for (const int frames : {40, 26}) {
            parts << dir.filePath(QStringLiteral("part%1.%2").arg(parts.size() + 1).arg(c.ext));
            ASSERT_TRUE(test::run_ffmpeg(
                {"-f", "lavfi", "-i",
                 QStringLiteral("testsrc2=size=320x240:rate=%1,noise=alls=20:allf=t").arg(c.rate),
                 "-frames:v", QString::number(frames), "-c:v", "mpeg2video", "-flags",
                 "+ilme+ildct", "-top", "1", "-b:v", "4M", "-f", c.format, parts.last()}));
            ASSERT_EQ(probe(parts.last(), "stream=field_order"), "tt");
        }
        ImportPipeline pipeline(real_tools());
        Outcome out(pipeline);
        pipeline.start(parts);
        ASSERT_TRUE(out.wait());
        ASSERT_TRUE(out.message().isEmpty()) << out.message().toStdString();
        EXPECT_EQ(probe(out.path(), "stream=nb_read_frames"), "66");
        EXPECT_EQ(probe(out.path(), "stream=avg_frame_rate"), c.fps);
        EXPECT_EQ(probe(out.path(), "stream=field_order"), "tt");
        pipeline.remove_temp_folders();
    }
    // Progressive sources and encoders that cannot code fields get no field flags.
    EXPECT_EQ(interlaced_encoding_args("libx264", "bb"),
              QStringList({"-flags", "+ildct+ilme", "-top", "0"}));
    EXPECT_TRUE(interlaced_encoding_args("libx264", "progressive").isEmpty());
    EXPECT_TRUE(interlaced_encoding_args("h264_nvenc", "tt").isEmpty());
}

// MP4 then MPG: the MPG part is converted to an MP4 of the same name beside it, then both
// are joined by stream copy in the chosen order.
TEST(ImportPipeline, MixedPartsConvertBesideTheSourceThenCopyJoin)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString a = dir.filePath("a.mp4"), b = dir.filePath("b.mpg");
    make_color_clip(a, "blue", 1.0);
    make_color_clip(b, "red", 1.0, "mpeg2video");
    ImportPipeline pipeline(real_tools());
    Outcome out(pipeline);
    pipeline.start({a, b});
    ASSERT_TRUE(out.wait());
    ASSERT_TRUE(out.message().isEmpty()) << out.message().toStdString();
    EXPECT_EQ(out.status.at(0).at(0).toString(), "converting/concatenating...");
    EXPECT_TRUE(QFile::exists(dir.filePath("b.mp4")));
    EXPECT_NEAR(opencv_seconds(out.path()), 2.0, 0.15);
    EXPECT_EQ(dominant_colour_at(out.path(), 0.5), "blue");
    EXPECT_EQ(dominant_colour_at(out.path(), 1.5), "red");
    ASSERT_NE(pipeline.concat_thread(), nullptr);
    EXPECT_TRUE(pipeline.concat_thread()->cmd().join(' ').contains("-c copy"));
    pipeline.remove_temp_folders();
}

// A chosen MP4 with the name the MPG part's conversion would get must not be overwritten.
TEST(ImportPipeline, ConversionNeverOverwritesAChosenPart)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString mp4 = dir.filePath("clip.mp4"), mpg = dir.filePath("clip.mpg");
    make_color_clip(mp4, "blue", 1.0);
    make_color_clip(mpg, "red", 1.0, "mpeg2video");
    const QByteArray original = test::read_file(mp4);
    ImportPipeline pipeline(real_tools());
    Outcome out(pipeline);
    pipeline.start({mpg, mp4});
    ASSERT_TRUE(out.wait());
    ASSERT_TRUE(out.message().isEmpty()) << out.message().toStdString();
    EXPECT_EQ(test::read_file(mp4), original);
    EXPECT_TRUE(QFile::exists(dir.filePath("clip_2.mp4")));
    EXPECT_EQ(dominant_colour_at(out.path(), 0.5), "red");
    EXPECT_EQ(dominant_colour_at(out.path(), 1.5), "blue");
    pipeline.remove_temp_folders();
}

// Three MP4 parts, one in a folder with an apostrophe: joined by stream copy, without an
// encoder and without any conversion.
TEST(ImportPipeline, Mp4PartsJoinByStreamCopyEvenWithoutEncoder)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("it's here");
    const QString a = dir.filePath("it's here/a.mp4"), b = dir.filePath("b.mp4"),
                  c = dir.filePath("c.mp4");
    make_color_clip(a, "red", 1.0);
    make_color_clip(b, "green", 1.0);
    make_color_clip(c, "blue", 1.0);
    ImportPipeline pipeline(real_tools(std::nullopt));
    Outcome out(pipeline);
    pipeline.start({a, b, c});
    ASSERT_TRUE(out.wait());
    ASSERT_TRUE(out.message().isEmpty()) << out.message().toStdString();
    EXPECT_NEAR(opencv_seconds(out.path()), 3.0, 0.15);
    EXPECT_EQ(dominant_colour_at(out.path(), 0.5), "red");
    EXPECT_EQ(dominant_colour_at(out.path(), 1.5), "green");
    EXPECT_EQ(dominant_colour_at(out.path(), 2.5), "blue");
    EXPECT_EQ(pipeline.conv_thread(), nullptr);
    pipeline.remove_temp_folders();
}

TEST(ImportPipeline, NoEncoderFailsEveryStepThatNeedsOne)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString mpg = dir.filePath("a.mpg"), mp4 = dir.filePath("b.mp4");
    make_color_clip(mpg, "red", 0.5, "mpeg2video");
    make_color_clip(mp4, "red", 0.5);
    for (const QStringList &files : {QStringList {mpg}, QStringList {mp4, mpg}}) {
        ImportPipeline pipeline(real_tools(std::nullopt));
        Outcome out(pipeline);
        pipeline.start(files);
        ASSERT_TRUE(out.wait());
        EXPECT_EQ(out.message(), QString::fromLatin1(NO_ENCODER_MESSAGE));
        EXPECT_TRUE(out.finished.isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath("a.mp4")));
    }
    ImportPipeline pipeline(real_tools(std::nullopt));
    Outcome out(pipeline);
    pipeline.start({mpg});
    EXPECT_EQ(out.status.at(0).at(0).toString(), "converting... [encoder: None]");
    out.wait();
}

TEST(ImportPipeline, FfmpegFailureIsReportedOnce)
{
    test::ScopedDataDir data;
    QTemporaryDir dir;
    const QString good = dir.filePath("good.mp4"), bad = dir.filePath("missing.mp4");
    make_color_clip(good, "red", 0.5);
    ImportPipeline pipeline(real_tools());
    Outcome out(pipeline);
    pipeline.start({bad, good});
    ASSERT_TRUE(out.wait());
    QCoreApplication::processEvents();
    EXPECT_TRUE(out.message().startsWith("FFmpeg exit code ")) << out.message().toStdString();
    EXPECT_EQ(out.error.size(), 1);
    EXPECT_TRUE(out.finished.isEmpty());
    pipeline.remove_temp_folders();
}

} // namespace
} // namespace tvm
