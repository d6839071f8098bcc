// The session lock on the real window: a lock in the middle of playback and background work,
// left through "Exit" in the lock dialog, ends the program's work as a close does.
#include "window_probe.h"
#include "window_video_fixture.h"

#include "core/security/authentication_manager.h"
#include "core/video/ffmpeg_thread.h"
#include "ui/security/login_dialog.h"
#include "ui/security/security_session.h"
#include "ui/timing/case_timing_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tvm;

TEST_F(WindowVideoTest, ExitFromTheLockDialogStopsPlaybackWorkersAndTemporaryFiles)
{
    // A joined import (its parts live in a temporary folder), playing.
    const QString first = video("part1.mpg", 1.0, "mpeg2video");
    const QString second = video("part2.mpg", 1.0, "mpeg2video");
    auto window = make_window();
    ASSERT_TRUE(load(*window, *prompts, {first, second}));
    ASSERT_TRUE(probe(window).concat_tmpdir_);
    const QString import_tmpdir = *probe(window).concat_tmpdir_;
    ASSERT_TRUE(QFileInfo(import_tmpdir).isDir());
    run_action(window, timing_action::TOGGLE_PLAY);
    ASSERT_TRUE(probe(window).timing().frametimer().isActive());

    // A batch job joining long MPG parts in the background, re-encoded (large enough frames
    // that the join is still running when the lock comes).
    const QString long_a = videos_.filePath("long_a.mpg");
    const QString long_b = videos_.filePath("long_b.mpg");
    for (const QString &path : {long_a, long_b})
        ASSERT_TRUE(test::make_test_video(path, 30.0, 30, "mpeg2video", 1280, 720));
    prompts->push(QStringList {long_a, long_b});
    run_action(window, window_action::ADD_TO_BATCH_QUEUE);
    BatchQueue &batch = probe(window).batch_queue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch.batch_concat_thread() != nullptr; }, 30000));
    const QPointer<FfmpegThread> worker = batch.batch_concat_thread();
    ASSERT_TRUE(batch.current_job());
    const QString batch_tmpdir = batch.current_job()->tmpdir;
    const QString batch_out = batch.current_job()->out_path;
    ASSERT_TRUE(QFileInfo(batch_tmpdir).isDir());

    // Locked: the window is hidden and the video waits; the user leaves through "Exit".
    bool playing_while_locked = true;
    bool visible_while_locked = true;
    prompts->push_dialog([&](QDialog &d) {
        playing_while_locked = probe(window).timing().frametimer().isActive()
            || probe(window).timing().engine().is_playing();
        visible_while_locked = window->isVisible();
        dynamic_cast<LoginDialog &>(d).exit_button()->click();
        return d.result();
    });
    run_action(window, security_action::LOCK);

    EXPECT_FALSE(playing_while_locked);
    EXPECT_FALSE(visible_while_locked);
    EXPECT_TRUE(probe(window).is_closing());
    EXPECT_FALSE(probe(window).timing().frametimer().isActive());
    EXPECT_FALSE(probe(window).timing().engine().has_capture());
    EXPECT_TRUE(worker.isNull() || !worker->isRunning());
    EXPECT_FALSE(QFileInfo::exists(import_tmpdir));
    EXPECT_FALSE(QFileInfo::exists(batch_tmpdir));
    EXPECT_FALSE(QFileInfo::exists(batch_out));
    EXPECT_FALSE(probe(window).security().auth_manager().is_authenticated());
}
