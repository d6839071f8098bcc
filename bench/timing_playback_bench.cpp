// Plays a generated 1920x1080 30 fps H.264 file through the timing controller's real playback
// tick (offscreen widgets, the real frame timer) at every speed, and compares it with a raw
// OpenCV read loop; then measures frame-step latency on a file with a long keyframe interval.
//
//   timing_playback_bench [seconds-of-video (default 16)]
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/common/widget_prompts.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/trim_slider.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool make_video(const QString &path, int seconds, int gop)
{
    if (QFile::exists(path))
        return true;
    QStringList args {
        QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
        QStringLiteral("error"),        QStringLiteral("-y"),
        QStringLiteral("-f"),           QStringLiteral("lavfi"),
        QStringLiteral("-i"),           QStringLiteral("testsrc2=size=1920x1080:rate=30"),
        QStringLiteral("-vf"),          QStringLiteral("noise=alls=30:allf=t"),
        QStringLiteral("-t"),           QString::number(seconds),
        QStringLiteral("-c:v"),         QStringLiteral("libx264"),
        QStringLiteral("-preset"),      QStringLiteral("veryfast"),
        QStringLiteral("-b:v"),         QStringLiteral("8M"),
        QStringLiteral("-pix_fmt"),     QStringLiteral("yuv420p")};
    if (gop > 0)
        args << QStringLiteral("-g") << QString::number(gop) << QStringLiteral("-keyint_min")
             << QString::number(gop) << QStringLiteral("-sc_threshold") << QStringLiteral("0");
    args << path;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(600000) && p.exitCode() == 0;
}

// Frames per second of a plain capture loop: read() decodes and converts each frame, grab()
// only decodes.
double raw_fps(const QString &path, bool grab_only)
{
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    QElapsedTimer t;
    t.start();
    int n = 0;
    while (grab_only ? cap.grab() : cap.read(frame))
        ++n;
    return n / (t.nsecsElapsed() / 1e9);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The Timer tab's widgets, offscreen, around one controller.
struct Rig
{
    QWidget window;
    tvm::ReorderableStepsTree table;
    QLabel video_label {&window};
    tvm::TrimSlider slider;
    QLabel labels[7];
    tvm::WidgetPrompts prompts;
    tvm::PlaybackControlOverlay *overlay = nullptr;
    std::unique_ptr<tvm::CaseTimingController> controller;

    Rig()
    {
        window.resize(1300, 760);
        video_label.setGeometry(0, 0, 1280, 720);
        window.show();
        overlay = new tvm::PlaybackControlOverlay(&video_label);
        tvm::TimerWidgets w {&window,    &table,     &video_label, &slider,    overlay,
                             &labels[0], &labels[1], &labels[2],   &labels[3], &labels[4],
                             &labels[5], &labels[6], nullptr};
        controller = std::make_unique<tvm::CaseTimingController>(w, tvm::CaseContext {}, prompts);
        controller->populate_steps_list();
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 16;
    const QString video = QStringLiteral("/tmp/tvm_bench_1080p_%1s.mp4").arg(seconds);
    const QString long_gop = QStringLiteral("/tmp/tvm_bench_1080p_gop250.mp4");
    std::printf("generating test files (1920x1080, 30 fps, 8 Mbit/s, noise) ...\n");
    std::fflush(stdout);
    if (!make_video(video, seconds, 0) || !make_video(long_gop, 10, 250)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    Rig rig;
    tvm::CaseTimingController &c = *rig.controller;

    // 1. Decode throughput: the raw read loop against back-to-back ticks at 1x.
    const double raw
        = median({raw_fps(video, false), raw_fps(video, false), raw_fps(video, false)});
    const double raw_grab
        = median({raw_fps(video, true), raw_fps(video, true), raw_fps(video, true)});
    std::vector<double> app_runs;
    for (int run = 0; run < 3; ++run) {
        c._on_concat_finished(video);
        c.toggle_play();
        c.frametimer().stop(); // ticks driven directly, as fast as they go
        QElapsedTimer t;
        t.start();
        int frames = 0;
        while (c.engine().is_playing()) {
            c._display_frame();
            ++frames;
        }
        app_runs.push_back((frames - 1) / (t.nsecsElapsed() / 1e9));
    }
    const double app_fps = median(app_runs);
    std::vector<double> engine_runs;
    for (int run = 0; run < 3; ++run) {
        tvm::PlaybackEngine engine;
        engine.open(video);
        engine.set_playing(true);
        QElapsedTimer t;
        t.start();
        int frames = 0;
        while (engine.tick().status == tvm::PlaybackEngine::TickStatus::Frame)
            ++frames;
        engine_runs.push_back(frames / (t.nsecsElapsed() / 1e9));
    }
    const double engine_fps = median(engine_runs);
    std::printf("\nraw VideoCapture::read loop : %7.1f frames/s\n", raw);
    std::printf("raw VideoCapture::grab loop : %7.1f frames/s\n", raw_grab);
    std::printf("engine tick only (decode)    : %7.1f frames/s   ratio %.3f\n", engine_fps,
                engine_fps / raw);
    std::printf(
        "playback tick (1x, no timer) : %7.1f frames/s   ratio %.3f  (tick overhead %.1f %%)\n",
        app_fps, app_fps / raw, (raw / app_fps - 1.0) * 100.0);

    // 2. Every speed through the real frame timer: video seconds advanced per wall second,
    // from the first tick to the last. The frame timer drives the real tick; a wrapper records
    // how long each tick takes and when and where the first and last ticks were.
    QObject::disconnect(&c.frametimer(), &QTimer::timeout, &c, nullptr);
    double tick_seconds = 0.0;
    QElapsedTimer clock;
    clock.start();
    double first_at = -1.0, first_pos = 0.0, last_at = 0.0, last_pos = 0.0;
    QObject::connect(&c.frametimer(), &QTimer::timeout, &c, [&] {
        QElapsedTimer t;
        t.start();
        c._display_frame();
        tick_seconds += t.nsecsElapsed() / 1e9;
        last_at = clock.nsecsElapsed() / 1e9;
        last_pos = c.engine().position();
        if (first_at < 0) {
            first_at = last_at;
            first_pos = last_pos;
        }
    });
    // "designed x": the speed the timer interval and the skipped frames aim at (from 2x up
    // both apply); "decode x": the most that raw grab and read loops allow with the same
    // skipping; "reached": achieved / the lower of the two.
    std::printf("\n%-6s %9s %10s %10s %10s %10s %8s %9s %8s\n", "speed", "interval", "achieved x",
                "designed x", "decode x", "ratio", "reached", "frames/s", "tick ms");
    QComboBox *box = rig.overlay->speed_box();
    for (const QString &speed : tvm::PlaybackEngine::SPEEDS) {
        c._on_concat_finished(video);
        box->setCurrentText(speed);
        c.change_speed();
        const double requested = tvm::PlaybackEngine::parse_speed(speed);
        // Enough wall time for a steady figure, never more video than the file holds.
        const int wall_ms = int(std::min(3000.0, (seconds - 1.0) / requested * 1000.0));
        tick_seconds = 0.0;
        first_at = -1.0;
        const int shown0 = c.engine().displayed_frame_count();
        QElapsedTimer t;
        t.start();
        c.toggle_play();
        QEventLoop loop;
        QTimer::singleShot(wall_ms, &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = t.nsecsElapsed() / 1e9;
        if (c.engine().is_playing())
            c.toggle_play();
        const double achieved
            = last_at > first_at ? (last_pos - first_pos) / (last_at - first_at) : 0.0;
        const int shown = c.engine().displayed_frame_count() - shown0;
        const int per_tick = tvm::PlaybackEngine::frames_to_skip(requested) + 1;
        const double fps = c.engine().fps();
        const double designed = 1000.0 / c.engine().interval_ms() * per_tick / fps;
        const double decode
            = per_tick / ((per_tick - 1) / raw_grab + 1.0 / raw) / fps; // ticks/s x frames/tick
        std::printf("%-6s %7d ms %10.3f %10.3f %10.3f %10.3f %8.3f %9.1f %8.1f\n",
                    qPrintable(speed), c.engine().interval_ms(), achieved, designed, decode,
                    achieved / requested, achieved / std::min(designed, decode), shown / wall,
                    shown > 0 ? tick_seconds * 1000.0 / shown : 0.0);
    }

    // 3. Frame-step latency in the middle of a GOP of 250 frames. The first step back after a
    // seek decodes forward from the keyframe (and keeps the frames on the way); the following
    // steps back show kept frames.
    c._on_concat_finished(long_gop);
    std::vector<double> fwd, back_first, back_next;
    for (int i = 0; i < 5; ++i) {
        c._seek_and_show(5.0 + 0.2 * i); // frames 150..180: far from the keyframes at 0 and 250
        QElapsedTimer t;
        t.start();
        c.step_forward_frame();
        fwd.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        c.step_backward_frame();
        back_first.push_back(t.nsecsElapsed() / 1e6);
        for (int k = 0; k < 20; ++k) {
            t.restart();
            c.step_backward_frame();
            back_next.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    std::printf("\nframe step, GOP 250, 1080p (medians): forward %.1f ms, first step back after "
                "a seek %.1f ms, further steps back %.1f ms (max %.1f ms)\n",
                median(fwd), median(back_first), median(back_next),
                *std::max_element(back_next.begin(), back_next.end()));
    return 0;
}
