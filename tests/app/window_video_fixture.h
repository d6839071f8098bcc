#pragma once

#include "case_timing_controller.h"
#include "video_tools.h"
#include "window_fixture.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// A main window test with real generated videos and the system ffmpeg.
class WindowVideoTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        previous_tools_ = tvm::video_tools();
        tvm::set_video_tools(
            {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"), QStringLiteral("libx264")});
    }
    void TearDown() override
    {
        tvm::set_video_tools(previous_tools_);
        WindowTest::TearDown();
    }

    QString video(const QString &name, double seconds, const QString &codec = "libx264")
    {
        const QString path = videos_.filePath(name);
        EXPECT_TRUE(tvm::test::make_test_video(path, seconds, 30, codec));
        return path;
    }

    // "load video parts" with `files` chosen; waits until a video is open or the load failed.
    static bool load(tvm::RedazivuDozev &window, tvm::test::ScriptedPrompts &prompts,
                     const QStringList &files)
    {
        prompts.push(files);
        window.load_videos();
        return QTest::qWaitFor(
            [&] { return window.timing().engine().has_capture() || window.load_btn->isEnabled(); },
            60000);
    }

    QTemporaryDir videos_;
    tvm::VideoTools previous_tools_;
};
