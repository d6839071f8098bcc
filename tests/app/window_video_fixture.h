#pragma once

#include "core/security/security_config.h"
#include "core/video/video_tools.h"
#include "ui/timing/case_timing_controller.h"
#include "window_fixture.h"
#include "window_probe.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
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
        run_action(window, tvm::window_action::LOAD_VIDEO_PARTS);
        return QTest::qWaitFor(
            [&] {
                return probe(window).timing().engine().has_capture()
                    || ui(window).load_btn->isEnabled();
            },
            60000);
    }

    // Case "MRN42" of procedure "CC", kept in plain files, with `clip` open.
    bool open_plain_case(tvm::RedazivuDozev &window, const QString &clip)
    {
        probe(window).security().security_config().set({"security", "encrypt_patient_data"}, false);
        ui(window).mod_input->setEditText(QStringLiteral("CC"));
        ui(window).name_input->setText(QStringLiteral("MRN42"));
        return load(window, *prompts, {clip}) && probe(window).timing().engine().has_capture();
    }

    // "save case" kept beside the source ("Save both"); true once the window is enabled again
    // and shows the analysis tab.
    bool save_both(tvm::RedazivuDozev &window)
    {
        prompts->push(1);
        run_action(window, tvm::window_action::SAVE_CASE);
        return QTest::qWaitFor(
            [&] { return window.isEnabled() && ui(window).tabs->currentIndex() == 0; }, 60000);
    }

    QTemporaryDir videos_;
    tvm::VideoTools previous_tools_;
};
