// Saving a case through the window's own hooks: every way of keeping the video, and what the
// window shows while ffmpeg trims.
#include "core/casefiles/case_file.h"
#include "window_probe.h"
#include "window_video_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

using namespace tvm;

namespace {

// "Replace original video": the trimmed video takes the original's place in the case folder,
// the original is deleted once the case is saved, and the window goes on with the saved video.
TEST_F(WindowVideoTest, ReplaceOriginalVideoKeepsOnlyTheTrimmedCopy)
{
    const QString clip = video("replace.mp4", 1.0);
    auto window = make_window(false);
    ASSERT_TRUE(open_plain_case(*window, clip));
    run_action(window, timing_action::MARK_STEP_DONE);

    prompts->push(0, QStringLiteral("choose")); // "Replace original video"
    run_action(window, window_action::SAVE_CASE);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->isEnabled() && ui(window).tabs->currentIndex() == 0; }, 60000))
        << ui(window).status->text().toStdString();
    const auto &asked = prompts->asked();
    const auto box = std::find_if(asked.begin(), asked.end(),
                                  [](const auto &a) { return a.title == "Save Trimmed Video"; });
    ASSERT_NE(box, asked.end());
    EXPECT_TRUE(box->disabled.isEmpty()); // a single file: "Replace" can be chosen

    EXPECT_FALSE(QFileInfo::exists(clip));
    const QString saved = probe(window).timing().video_path();
    EXPECT_TRUE(QFileInfo::exists(saved)) << saved.toStdString();
    const QString analyses = QDir(data_.path()).filePath(QStringLiteral("Surgery_Analyses"));
    EXPECT_TRUE(
        QFileInfo(saved).absoluteFilePath().startsWith(QFileInfo(analyses).absoluteFilePath()))
        << saved.toStdString();
    EXPECT_TRUE(probe(window).timing().engine().has_capture());
}

// Any user of the machine can read the command lines of running processes. While a case is
// saved, ffmpeg's shows neither the MRN of the case folder nor the source's own name: it works
// on neutral names in a private folder that is gone once the save is over. The command line is
// taken from /proc, as a process list shows it, by a stand-in that then runs the real ffmpeg.
TEST_F(WindowVideoTest, FfmpegsCommandLineDuringASaveNamesNoPatient)
{
    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("cmdlines.txt"));
    const QString stand_in = bin.filePath(QStringLiteral("ffmpeg"));
    test::write_file(stand_in,
                     QStringLiteral("#!/bin/sh\ntr '\\000' ' ' < /proc/$$/cmdline >> '%1'\n"
                                    "echo >> '%1'\nexec ffmpeg \"$@\"\n")
                         .arg(log)
                         .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(stand_in, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    set_video_tools({stand_in, QStringLiteral("ffprobe"), QStringLiteral("libx264")});

    // MPEG-4 Part 2 cannot be cut by copying: the save runs ffmpeg's full re-encode (the
    // smart trim of H.264 works inside the program and shows no command line).
    const QString clip = video("MRN4711 theatre.mp4", 1.0, "mpeg4");
    auto window = make_window(false);
    ui(window).name_input->setText(QStringLiteral("MRN4711"));
    ASSERT_TRUE(load(*window, *prompts, {clip}));
    run_action(window, timing_action::MARK_STEP_DONE);
    prompts->push(1, QStringLiteral("choose")); // "Save both"
    run_action(window, window_action::SAVE_CASE);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->isEnabled() && ui(window).tabs->currentIndex() == 0; }, 60000))
        << ui(window).status->text().toStdString();

    const QByteArray lines = test::read_file(log);
    EXPECT_TRUE(lines.contains(" -i ")) << lines.toStdString();
    EXPECT_FALSE(lines.contains("MRN4711")) << lines.toStdString();
    EXPECT_FALSE(lines.contains("Surgery_Analyses")) << lines.toStdString();
    const QString saved = QDir(data_.path()).filePath(QStringLiteral("Surgery_Analyses"));
    QDirIterator videos(saved, {QStringLiteral("*.mp4")}, QDir::Files,
                        QDirIterator::Subdirectories);
    ASSERT_TRUE(videos.hasNext());
    EXPECT_GT(QFileInfo(videos.next()).size(), 0);
    EXPECT_TRUE(QDir(data_.file(QStringLiteral(".tavimora-work")))
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A joined import keeps its source clips: "Replace" is shown but greyed out.
TEST_F(WindowVideoTest, JoinedImportCannotReplaceItsSources)
{
    const QString a = video("part_a.mpg", 1.0, "mpeg2video");
    const QString b = video("part_b.mpg", 1.0, "mpeg2video");
    auto window = make_window(false);
    probe(window).security().security_config().set({"security", "encrypt_patient_data"}, false);
    ui(window).mod_input->setEditText(QStringLiteral("CC"));
    ui(window).name_input->setText(QStringLiteral("MRN42"));
    ASSERT_TRUE(load(*window, *prompts, {a, b}));
    ASSERT_TRUE(probe(window).timing().engine().has_capture());
    run_action(window, timing_action::MARK_STEP_DONE);
    prompts->push(-1, QStringLiteral("choose")); // closed: nothing is saved
    run_action(window, window_action::SAVE_CASE);
    ASSERT_FALSE(prompts->asked().empty());
    const auto &box = prompts->asked().back();
    EXPECT_EQ(box.title, "Save Trimmed Video");
    EXPECT_EQ(box.disabled, QList<int> {0});
    EXPECT_TRUE(window->isEnabled());
}

// While ffmpeg trims, the progress bar moves and the status line is rewritten every second
// with the elapsed time. ffmpeg reads its input at the video's own rate here (-re), so the
// trim of a 4 s clip lasts at least 4 s however fast the machine encodes.
TEST_F(WindowVideoTest, SaveShowsProgressAndAStatusLineEachSecond)
{
    const QString clip = videos_.filePath(QStringLiteral("long.mp4"));
    ASSERT_TRUE(tvm::test::make_test_video(clip, 4.0, 30, QStringLiteral("libx264"), 640, 480));
    const QString real_time_ffmpeg = videos_.filePath(QStringLiteral("ffmpeg-re"));
    tvm::test::write_file(real_time_ffmpeg, "#!/bin/sh\nexec ffmpeg -re \"$@\"\n");
    ASSERT_TRUE(QFile::setPermissions(real_time_ffmpeg,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    auto window = make_window(false);
    ASSERT_TRUE(open_plain_case(*window, clip));
    run_action(window, timing_action::MARK_STEP_DONE);
    tvm::VideoTools tools = tvm::video_tools();
    tools.ffmpeg = real_time_ffmpeg;
    tvm::set_video_tools(tools);

    QStringList statuses;
    QList<int> values;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const QString text = ui(window).status->text();
        if (text.startsWith(QStringLiteral("Saving video")) && !statuses.contains(text))
            statuses << text;
        values << ui(window).progress->value();
    });
    sample.start(50);
    ASSERT_TRUE(save_both(*window)) << ui(window).status->text().toStdString();
    sample.stop();

    ASSERT_GE(statuses.size(), 2) << statuses.join('\n').toStdString();
    EXPECT_TRUE(statuses.first().contains(QStringLiteral("elapsed 0:0")))
        << statuses.first().toStdString();
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }))
        << "no progress between 0 and 100";
}

} // namespace
