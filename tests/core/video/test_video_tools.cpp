// Encoder table and selection, tool discovery and duration queries.
#include "base/error.h"
#include "test_support.h"
#include "core/video/video_encoding.h"
#include "video_test_util.h"
#include "core/video/video_probe.h"
#include "core/video/video_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tvm {
namespace {

using test::video_test_data;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv final
{
public:
    // The initialisers read the old state before the body overwrites it, so the order matters. The
    // name is kept as a bare pointer and read again in the destructor, so it must outlive the
    // object; the string literals passed in this file do.
    ScopedEnv(const char *name, const QByteArray &value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // An unset variable and one set to nothing both read back as an empty array, so the flag
        // decides between putting the old value back and removing the variable.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

// Gives the message of the Error that fn throws, or a null string when it throws nothing, so
// comparing with a non-empty text also fails if no error came. Exceptions of other types pass
// through to the test framework.
QString message_of(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

TEST(EncoderArgs, GivesTheTableArgumentsAndRefusesEverythingElse)
{
    EXPECT_EQ(
        encoder_args(QStringLiteral("libx264")),
        (QStringList {"-c:v", "libx264", "-crf", "23", "-preset", "fast", "-pix_fmt", "yuv420p"}));
    EXPECT_EQ(encoder_args(QStringLiteral("h264_qsv")),
              (QStringList {"-c:v", "h264_qsv", "-global_quality", "23", "-preset", "fast"}));
    const QString expected = QString::fromLatin1(NO_ENCODER_MESSAGE);
    // The wording is pinned here once; the other checks compare with the constant and would follow
    // a changed text unnoticed.
    EXPECT_EQ(expected,
              "No working H.264 encoder was found. Reinstall the current Tavimora "
              "preview to restore its bundled video tools.");
    // No encoder at all and a name outside the table end in the same error.
    EXPECT_EQ(message_of([] { encoder_args(std::nullopt); }), expected);
    EXPECT_EQ(message_of([] { encoder_args(QStringLiteral("libx265")); }), expected);

    QStringList order;
    for (const auto &c : encoder_candidates())
        order << c.name;
    // This order is the order of preference in selection, and TrialEncodeArgs below relies on
    // libx264 being last.
    EXPECT_EQ(order, (QStringList {"h264_nvenc", "h264_qsv", "libopenh264", "libx264"}));
}

TEST(ParseVideoEncoders, TakesOnlyVideoEncoderLines)
{
    const QString listing = QStringLiteral(" V....D libx264   x264 (codec h264)\r\n"
                                           "V..... h264_qsv  QSV\n"
                                           " A....D aac       AAC\n"
                                           " VF     short_flags\n"
                                           "Encoders:\n");
    // The result keeps the order of the listing, not that of the table, and the first line's
    // carriage return leaves no trace. The audio line, the line with too few flags and the heading
    // are dropped.
    EXPECT_EQ(parse_video_encoders(listing), (QStringList {"libx264", "h264_qsv"}));
}

TEST(TrialEncodeArgs, FeedsOneRawFrameFromStdin)
{
    const QStringList args = trial_encode_args(encoder_candidates().back());
    // One 64x64 yuv420p frame is 64 * 64 * 3 / 2 = 6144 bytes on stdin. The candidate's own table
    // arguments sit between the frame limit and the null output, so a trial uses the same settings
    // as a real encode.
    EXPECT_EQ(args.join(' '),
              "-v error -f rawvideo -pix_fmt yuv420p -s 64x64 -r 1 -i pipe:0 "
              "-frames:v 1 -c:v libx264 -crf 23 -preset fast -pix_fmt yuv420p "
              "-an -f null -");
}

// The first listed candidate in table order whose trial passes wins, whichever way the
// trials are run; unlisted candidates (libopenh264 here) are never tried.
TEST(SelectEncoder, FirstPassingCandidateInTableOrder)
{
    const QString fake = video_test_data("fake_ffmpeg_encoders.sh");
    struct Case
    {
        QByteArray failing;
        std::optional<QString> expected;
    };
    // In the third case both hardware encoders fail; libopenh264 is next in the table but not
    // listed, so libx264 wins. The fourth shows that a failure further down does not disturb an
    // earlier pass.
    const Case cases[] = {
        {"", QStringLiteral("h264_nvenc")},
        {"h264_nvenc", QStringLiteral("h264_qsv")},
        {"h264_nvenc h264_qsv", QStringLiteral("libx264")},
        {"h264_qsv", QStringLiteral("h264_nvenc")},
        {"h264_nvenc h264_qsv libx264", std::nullopt},
    };
    for (const auto mode : {TrialMode::Sequential, TrialMode::Concurrent}) {
        for (const Case &c : cases) {
            // A new folder for each case, so the log holds only the trials of this one run.
            QTemporaryDir dir;
            const QString log = dir.filePath("trials.log");
            ScopedEnv failing("FAKE_FAILING_ENCODERS", c.failing);
            ScopedEnv trial_log("FAKE_TRIAL_LOG", log.toUtf8());
            EXPECT_EQ(select_encoder(fake, mode), c.expected)
                << "failing: " << c.failing.constData() << " mode " << int(mode);
            const QByteArray tried = QFile::exists(log) ? test::read_file(log) : QByteArray();
            EXPECT_FALSE(tried.contains("libopenh264"));
            // Only when every trial fails must all three listed candidates be tried, and only one
            // after another do they have a fixed order in the log; concurrent trials may write in
            // any order.
            if (mode == TrialMode::Sequential && !c.expected) {
                EXPECT_EQ(tried, "h264_nvenc\nh264_qsv\nlibx264\n");
            }
        }
    }
}

TEST(SelectEncoder, ListingFailuresRaiseTheQueryMessage)
{
    ScopedEnv status("FAKE_LIST_STATUS", "3");
    const QString expected = QStringLiteral("Could not query the selected FFmpeg executable");
    EXPECT_EQ(message_of([] { select_encoder(video_test_data("fake_ffmpeg_encoders.sh")); }),
              expected);
    // A program that cannot be started gives the same message as one whose listing fails.
    EXPECT_EQ(message_of([] { select_encoder(QStringLiteral("/nonexistent/ffmpeg")); }), expected);
}

TEST(DetectHwEncoder, LeavesNoEncoderWhenFfmpegCannotRun)
{
    // Detection writes its result into the shared tools, so a copy is put back at the end. The
    // checks in between are EXPECT, which carry on after a failure; an ASSERT would return before
    // the restore.
    const VideoTools saved = video_tools();
    // An encoder is set beforehand, so the check for none proves that a failed detection clears
    // the old choice.
    set_video_tools({QStringLiteral("/nonexistent/ffmpeg"), QStringLiteral("ffprobe"),
                     QStringLiteral("libx264")});
    detect_hw_encoder();
    EXPECT_FALSE(video_tools().hw_encoder.has_value());
    EXPECT_EQ(message_of([] { hw_encode_args(); }), QString::fromLatin1(NO_ENCODER_MESSAGE));
    EXPECT_EQ(encoder_display_name(video_tools().hw_encoder), "None");
    set_video_tools(saved);
}

// On these machines the hardware trials fail and the software encoder is chosen.
TEST(DetectHwEncoder, RealFfmpegPicksLibx264)
{
    const VideoTools saved = video_tools();
    set_video_tools({});
    detect_hw_encoder();
    EXPECT_EQ(video_tools().hw_encoder, QStringLiteral("libx264"));
    set_video_tools(saved);
}

class LocateBinaries : public ::testing::Test
{
protected:
    // The flag only adds the owner's execute permission; without it the file keeps the permissions
    // it was written with.
    QString folder(const QString &name, const QStringList &files, bool executable = true)
    {
        const QString dir = root_.filePath(name);
        QDir().mkpath(dir);
        for (const QString &f : files) {
            const QString path = QDir(dir).filePath(f);
            test::write_file(path, "#!/bin/sh\n");
            if (executable)
                QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        }
        return dir;
    }
    // Each test gets its own fixture object and so its own root, which lets both use a folder
    // called "res".
    QTemporaryDir root_;
};

TEST_F(LocateBinaries, FirstFolderWithBothToolsWins)
{
    BinarySearch where;
    where.installed_resource_dir = folder("res", {"ffmpeg"}); // only one tool
    where.env_dir = folder("env", {"ffmpeg"}); // only one tool: not used
    where.bundle_dir = folder("bundle", {"ffmpeg", "ffprobe"});
    where.on_search_path = [](const QString &) {
        return true;
    };
    const VideoTools found = locate_binaries(where);
    // The search path claims to have both tools, yet the complete bundle folder wins over it.
    EXPECT_EQ(found.ffmpeg, QDir(where.bundle_dir).filePath("ffmpeg"));
    EXPECT_EQ(found.ffprobe, QDir(where.bundle_dir).filePath("ffprobe"));

    where.env_dir = folder("env2", {"ffmpeg", "ffprobe"});
    // The bundle folder is still complete, so this shows that the environment folder ranks before
    // it.
    EXPECT_EQ(locate_binaries(where).ffmpeg, QDir(where.env_dir).filePath("ffmpeg"));
}

TEST_F(LocateBinaries, SingleToolsFromResourceAndProgramFolders)
{
    BinarySearch where;
    where.installed_resource_dir = folder("res", {"ffprobe"});
    where.program_dir = folder("prog", {"ffmpeg", "ffprobe"});
    // ffmpeg is on PATH and keeps its bare name; ffprobe is not and comes from the program
    // folder, which is looked at after the resource folder.
    where.on_search_path = [](const QString &name) {
        return name == "ffmpeg";
    };
    VideoTools found = locate_binaries(where);
    // The program folder holds an ffmpeg too, but it is not taken while the search path offers
    // one.
    EXPECT_EQ(found.ffmpeg, "ffmpeg");
    EXPECT_EQ(found.ffprobe, QDir(where.program_dir).filePath("ffprobe"));

    // Both on PATH: the resource folder's ffprobe stays, nothing else changes.
    where.on_search_path = [](const QString &) {
        return true;
    };
    found = locate_binaries(where);
    EXPECT_EQ(found.ffmpeg, "ffmpeg");
    EXPECT_EQ(found.ffprobe, QDir(where.installed_resource_dir).filePath("ffprobe"));

    // A program-folder file that may not be executed is not taken.
    where.installed_resource_dir.clear();
    where.program_dir = folder("prog2", {"ffmpeg"}, false);
    where.on_search_path = [](const QString &) {
        return false;
    };
    // With no usable file anywhere the bare name remains, not an empty path.
    EXPECT_EQ(locate_binaries(where).ffmpeg, "ffmpeg");
}

TEST(FindBinaries, HonoursTvmFfmpegDir)
{
    QTemporaryDir dir;
    for (const char *name : {"ffmpeg", "ffprobe"})
        test::write_file(dir.filePath(name), "#!/bin/sh\n");
    const VideoTools saved = video_tools();
    {
        // The inner block ends the override before the saved tools are put back.
        ScopedEnv env("TVM_FFMPEG_DIR", dir.path().toUtf8());
        find_binaries();
        EXPECT_EQ(video_tools().ffmpeg, dir.filePath("ffmpeg"));
        EXPECT_EQ(video_tools().ffprobe, dir.filePath("ffprobe"));
    }
    set_video_tools(saved);
}

TEST(FfprobeDuration, ReadsFfprobeAndFallsBackToOpenCv)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    test::make_color_clip(clip, "red", 2.0);
    EXPECT_NEAR(ffprobe_duration(clip, QStringLiteral("ffprobe")), 2.0, 0.05);
    // The fake's figure is far from the clip's real 2 seconds, so a match proves that the given
    // program was asked and its answer used.
    EXPECT_DOUBLE_EQ(ffprobe_duration(clip, video_test_data("fake_ffprobe.sh")), 12.345);
    // No ffprobe: OpenCV's frame count / fps.
    EXPECT_NEAR(ffprobe_duration(clip, QStringLiteral("/nonexistent/ffprobe")), 2.0, 0.05);
    // Neither can read it.
    test::write_file(dir.filePath("junk.mp4"), "not a video");
    // Zero stands for an unknown duration, whether ffprobe is absent or, as below, runs and cannot
    // read the file.
    EXPECT_EQ(ffprobe_duration(dir.filePath("junk.mp4"), QStringLiteral("/nonexistent/ffprobe")),
              0.0);
    EXPECT_EQ(ffprobe_duration(dir.filePath("junk.mp4"), QStringLiteral("ffprobe")), 0.0);
}

} // namespace
} // namespace tvm
