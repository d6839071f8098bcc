#pragma once

#include "core/cases/case_table.h"
#include "scripted_prompts.h"
#include "test_support.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/trim_slider.h"
#include "video_test_util.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tvm {

const QString STEP_A = QStringLiteral("Main wound");
const QString STEP_B = QStringLiteral("Rhexis");
const QString STEP_C = QStringLiteral("Hydro");

// The Timer tab's widgets around a controller, with a 3 s, 30 fps video whose frames carry
// their index (frame n at n/30 s), and a master case table in which Main wound has avg 1.0 /
// best 0.5, Rhexis avg 0.8 / best 0.2 and Hydro nothing.
class ControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        video_ = dir_->filePath(QStringLiteral("case.mp4"));
        ASSERT_TRUE(test::make_numbered_video(video_, 90, 30));
        master_ = dir_->filePath(QStringLiteral("all_cases.csv"));
        test::write_file(master_,
                         "Name,Main wound,Rhexis,Hydro,Total time\n"
                         "a,0.5,0.2,,100\n"
                         "b,1.5,1.4,,200\n");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override
    {
        video_label.resize(320, 240);
        window.show();
        video_label.setParent(&window);
        video_label.show();
        auto *overlay = new PlaybackControlOverlay(&video_label);
        TimerWidgets w;
        w.window = &window;
        w.steps_table = &table;
        w.video_label = &video_label;
        w.seek_slider = &slider;
        w.playback_overlay = overlay;
        w.time_label = &time_label;
        w.digital_label = &digital;
        w.avg_total_label = &avg_total;
        w.previous_segment_label = &prev_segment;
        w.previous_delta_label = &prev_delta;
        w.handoff_label = &handoff;
        w.status = &status;
        CaseContext ctx;
        ctx.date = [] {
            return QStringLiteral("2024-05-01");
        };
        ctx.eye = [] {
            return QStringLiteral("OD");
        };
        ctx.modifier = [] {
            return QString();
        };
        ctx.dark_mode = [this] {
            return dark;
        };
        controller = std::make_unique<CaseTimingController>(w, ctx, prompts);
        controller->session().set_steps({STEP_A, STEP_B, STEP_C});
        controller->populate_steps_list();
        controller->load_stats(master_, [](const QString &p) -> std::optional<CaseTable> {
            return CaseTable::parse(test::read_file(p));
        });
    }

    // Opens the video: frame 0 is on screen.
    void open() { controller->_on_concat_finished(video_); }
    // The index of the frame last drawn (a reset forgets it: then the engine's).
    int on_screen()
    {
        const cv::Mat &drawn = controller->reference_frame();
        return test::frame_number(drawn.empty() ? controller->engine().display_frame() : drawn);
    }
    // Plays `ticks` frames at 1x from where the video is: the frame after the one on screen
    // first.
    void play(int ticks)
    {
        if (!controller->engine().is_playing())
            controller->toggle_play();
        for (int i = 0; i < ticks; ++i)
            controller->_display_frame();
    }
    QTreeWidgetItem *row(int i) { return table.topLevelItem(i); }
    QColor fg(int r, int c) { return row(r)->foreground(c).color(); }

    static inline QTemporaryDir *dir_ = nullptr;
    static inline QString video_;
    static inline QString master_;

    QWidget window;
    ReorderableStepsTree table;
    QLabel video_label;
    TrimSlider slider;
    QLabel time_label, digital, avg_total, prev_segment, prev_delta, handoff, status;
    test::ScriptedPrompts prompts;
    bool dark = true;
    std::unique_ptr<CaseTimingController> controller;
};

} // namespace tvm
