// The playback engine on files like a surgeon's recordings, generated with ffmpeg into /tmp
// (kept between runs): 4K H.264 with B-frames at 40 Mbit/s, 1080p at 8 Mbit/s, 1080p with
// groups of 250 frames, a 2-hour 1080p file at a low bit rate, a variable-frame-rate file and
// 1080i MPEG-2 parts. Prints the ratios measured in this run; nothing is asserted.
//
//   playback_recordings_bench [all|4k|speeds|tick|gop|long|vfr|interlaced]...
#include "core/playback/frame_image.h"
#include "core/playback/playback_engine.h"
#include "core/playback/video_decoder.h"
#include "core/video/import_pipeline.h"
#include "core/video/video_tools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using tvm::PlaybackEngine;

// Makes the file `out` unless it is already there, and returns whether it is available. The check
// is on the name alone, so changed arguments take effect only under a new name or once the old
// file is deleted. The wait has no time limit because an encode can take minutes.
bool ffmpeg(const QStringList &args, const QString &out)
{
    if (QFile::exists(out))
        return true;
    std::printf("  generating %s ...\n", qPrintable(out));
    std::fflush(stdout);
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList {"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList {out});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

// Builds the input half of an ffmpeg command; callers append the codec options. The noise changes
// from frame to frame, which makes the picture hard to compress, so the encoder has a real use for
// the requested bit rate.
QStringList source(const QString &size, const QString &rate, double seconds)
{
    return {"-f", "lavfi",
            "-i", QStringLiteral("testsrc2=size=%1:rate=%2,noise=alls=12:allf=t").arg(size, rate),
            "-t", QString::number(seconds)};
}

// Reads one value of the first video stream through ffprobe. count adds -count_frames, which
// nb_read_frames needs and which makes ffprobe go through the whole file. If ffprobe gives no
// output the result is empty, and the callers' toInt() makes 0 of it.
QString probe(const QString &path, const QString &entries, bool count = false)
{
    QProcess p;
    QStringList args {"-v",    "error", "-select_streams", "v:0", "-show_entries",
                      entries, "-of",   "csv=p=0",         path};
    if (count)
        args.prepend("-count_frames");
    p.start(QStringLiteral("ffprobe"), args);
    p.waitForFinished(-1);
    // Keeps the first field of the first line, which drops the line break and any further fields.
    return QString::fromUtf8(p.readAllStandardOutput()).section('\n', 0, 0).section(',', 0, 0);
}

// Sorts its own copy, so callers keep their order. An empty list gives 0.0, and an even count
// gives the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The steady clock does not jump when the system time is corrected, so differences between two
// calls are true durations. The value on its own means nothing.
double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Plays `path` at `speed` for `wall` seconds as the window does: a tick every interval, each
// frame turned into the picture of a 1280x720 label. Achieved speed: video seconds per second.
double play(const QString &path, double speed, double wall, double from = 0.0)
{
    PlaybackEngine engine;
    // The clock, the position and the speed are all set before playing starts.
    engine.set_clock(PlaybackEngine::steady_clock());
    engine.open(path);
    engine.seek_read(from);
    engine.set_speed(speed);
    engine.set_playing(true);
    const double interval = engine.interval_ms() / 1000.0;
    // Measured from the first frame shown after a second of playing: how the first frames
    // come (threads and decoders starting) is not what the ratio is about.
    double start = -1, start_pos = 0, last = 0, last_pos = 0;
    double next = now();
    const double warm = next + 1.0;
    // Until the first measured frame is in, start stays negative and the time limit does not
    // apply, so the warm-up does not eat into `wall`. The loop also ends when the engine stops
    // playing.
    while (engine.is_playing() && (start < 0 || now() - start < wall)) {
        const double wait = next - now();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        // The next tick is planned from the last planned time and not from now, so delays do not
        // add up: after a slow tick, the following ones run without sleeping until the schedule is
        // met again.
        next += interval;
        if (engine.tick().status != PlaybackEngine::TickStatus::Frame)
            continue;
        (void)engine.display_image(QSize(1280, 720));
        // Taken after the picture is made, and only for ticks that gave a frame, so the end point
        // is a frame that was fully shown.
        last = now();
        last_pos = engine.position();
        if (start < 0 && last >= warm) {
            start = last;
            start_pos = last_pos;
        }
    }
    // 11.4 s of video in 12 s gives 0.95. With no second frame after the warm-up there is nothing
    // to measure and the result is 0.
    return last > start ? (last_pos - start_pos) / (last - start) : 0.0;
}

// Frames per second of a bare decode loop over the whole file (the same decoder, no
// conversion), and of back-to-back engine ticks with the picture made for a 1280x720 label.
double raw_decode_fps(const QString &path)
{
    tvm::VideoDecoder decoder;
    decoder.open(path);
    // One Frame object is reused for the whole file; only the number of frames counts here.
    tvm::VideoDecoder::Frame f;
    const double t0 = now();
    int n = 0;
    while (decoder.next(f))
        ++n;
    return n / (now() - t0);
}

// Runs the engine with no pacing: no clock is set and nothing sleeps between ticks. It stops at
// the first tick that gives no frame. Without the picture it shows the engine's own cost beside
// raw_decode_fps.
double tick_fps(const QString &path, bool picture = true)
{
    PlaybackEngine engine;
    engine.open(path);
    engine.set_playing(true);
    const double t0 = now();
    int n = 0;
    while (engine.tick().status == PlaybackEngine::TickStatus::Frame) {
        if (picture)
            (void)engine.display_image(QSize(1280, 720));
        ++n;
    }
    return n / (now() - t0);
}

// CPU time of the whole process with all its threads, decoder threads included, so it can grow
// faster than the wall clock. Only differences between two calls are of use.
double cpu_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Where a tick's time goes: frames per second and cores kept busy (process CPU time over wall
// time) of a bare decode, of ticks without a picture and of ticks with one, and the cost of
// the label's picture alone.
void tick_split(const QString &path)
{
    // Takes both clocks around one measurement. Cores divided by frames per second is CPU time per
    // frame: 2.0 cores at 200 fps make 10 ms.
    const auto run = [](const char *what, const std::function<double()> &fps) {
        const double c0 = cpu_seconds(), t0 = now();
        const double rate = fps();
        const double cores = (cpu_seconds() - c0) / (now() - t0);
        std::printf("  %-24s %6.1f fps, %.2f cores, %.2f ms CPU a frame\n", what, rate, cores,
                    cores / rate * 1000);
    };
    run("raw decode", [&] { return raw_decode_fps(path); });
    run("tick, no picture", [&] { return tick_fps(path, false); });
    run("tick + 1280x720 picture", [&] { return tick_fps(path, true); });
    PlaybackEngine engine;
    engine.open(path);
    // Puts the engine on a frame, so the loop below times only the making of the picture and no
    // decoding in between.
    engine.seek_read(5.0);
    constexpr int N = 60;
    const double c0 = cpu_seconds(), t0 = now();
    for (int i = 0; i < N; ++i)
        (void)engine.display_image(QSize(1280, 720));
    std::printf("  picture alone: %.2f ms wall, %.2f ms CPU each\n", (now() - t0) * 1000 / N,
                (cpu_seconds() - c0) * 1000 / N);
}

// Reads the kernel's high-water mark for resident memory, which is given in kB: 512000 becomes 500
// MB. It covers the process since its start, so sections that ran earlier count too; for the long
// file alone, run "long" on its own. Returns -1 where the file or the line does not exist.
long peak_rss_mb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // The import section needs the application object for its event loop, and arguments() reads
    // the command line from it.
    QCoreApplication app(argc, argv);
    // The import works in a folder of the data directory: a bench's own, not the user's.
    const QTemporaryDir data;
    // A folder already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("TAVIMORA_DATA_DIR"))
        qputenv("TAVIMORA_DATA_DIR", data.path().toUtf8());
    // The words only switch sections on. The sections run in the order of the code, whatever order
    // is given, and a word that matches none has no effect.
    QStringList what = app.arguments().mid(1);
    if (what.isEmpty() || what.contains("all"))
        what = {"4k", "speeds", "tick", "gop", "vfr", "interlaced", "long"};
    const QString k4 = "/tmp/tvm_rec_4k_bframes.mp4";
    const QString hd = "/tmp/tvm_rec_1080p.mp4";
    const QString gop = "/tmp/tvm_rec_1080p_gop250.mp4";

    if (what.contains("4k")) {
        // Up to three B-frames in a row and a key frame at least every 60 frames, so frames have
        // to be reordered between decoding and display.
        ffmpeg(source("3840x2160", "30", 20)
                   + QStringList {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "40M", "-bf",
                                  "3", "-g", "60", "-pix_fmt", "yuv420p"},
               k4);
        // Twelve seconds plus the one-second warm-up stay within the 20 s file. At 1x the achieved
        // speed is already the ratio to the requested one.
        const double achieved = play(k4, 1.0, 12.0);
        std::printf("4K 40 Mbit/s B-frames at 1x: achieved/requested %.3f (raw decode %.1f fps)\n",
                    achieved, raw_decode_fps(k4));
    }
    // Both sections use this file, so asking for either one creates it.
    if (what.contains("speeds") || what.contains("tick")) {
        ffmpeg(source("1920x1080", "30", 30)
                   + QStringList {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "8M",
                                  "-pix_fmt", "yuv420p"},
               hd);
    }
    if (what.contains("speeds")) {
        for (const double speed : {0.25, 0.5, 1.0, 1.5, 2.0}) {
            // The second limit keeps playing within the 30 s file and would apply from about 4.2x
            // upwards. The speeds listed here all get six seconds; 2x then uses about 14 s of
            // video, warm-up included.
            const double achieved = play(hd, speed, std::min(6.0, 25.0 / speed));
            std::printf("1080p at %.2fx: achieved/requested %.3f\n", speed, achieved / speed);
        }
    }
    if (what.contains("tick")) {
        // Raw decode and ticks in turn, each ratio from a pair run back to back: the machine is
        // shared, and its load changes between runs.
        std::vector<double> raws, ticks, ratios;
        for (int i = 0; i < 3; ++i) {
            raws.push_back(raw_decode_fps(hd));
            ticks.push_back(tick_fps(hd));
            // Formed within the pair, so the printed median need not equal the quotient of the two
            // median rates beside it.
            ratios.push_back(ticks.back() / raws.back());
        }
        std::printf("1080p tick %.1f fps / raw decode %.1f fps = %.3f (median of pairs; pairs",
                    median(ticks), median(raws), median(ratios));
        for (const double r : ratios)
            std::printf(" %.3f", r);
        std::printf(")\n");
        tick_split(hd);
    }
    if (what.contains("gop")) {
        // These settings pin the key frames to every 250th frame and put none at scene cuts. At 30
        // fps they fall at 0, 8.33, 16.67 and 25 s, so reaching a frame late in a group can mean
        // decoding up to 249 frames before it.
        ffmpeg(source("1920x1080", "30", 30)
                   + QStringList {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "8M",
                                  "-x264-params", "keyint=250:min-keyint=250:scenecut=0",
                                  "-pix_fmt", "yuv420p"},
               gop);
        PlaybackEngine engine;
        engine.open(gop);
        std::mt19937 random(7);
        std::vector<double> seek, back, fwd, targets;
        for (int i = 0; i < 12; ++i) {
            // The range leaves a second at each end of the 30 s file, so the steps after the seek
            // have frames on both sides. The fixed seed repeats the same targets on each run.
            const double at = std::uniform_real_distribution<double>(1.0, 29.0)(random);
            double t = now();
            // Each timing includes the picture, since the wait a user notices ends only when the
            // frame can be shown.
            engine.seek_read(at);
            (void)engine.display_image(QSize(1280, 720));
            seek.push_back(now() - t);
            t = now();
            engine.step_backward();
            (void)engine.display_image(QSize(1280, 720));
            back.push_back(now() - t);
            targets.push_back(at);
            t = now();
            engine.step_forward();
            (void)engine.display_image(QSize(1280, 720));
            // The first step forward returns to the frame that was sought and the second goes one
            // beyond it, so both a frame seen before and a new one are covered. The pair is timed
            // together and halved below.
            engine.step_forward();
            (void)engine.display_image(QSize(1280, 720));
            fwd.push_back((now() - t) / 2);
        }
        std::printf("1080p GOP 250: seek %.3f s, first step back after it %.4f s (max %.4f), "
                    "step forward %.4f s (medians)\n",
                    median(seek), median(back), *std::max_element(back.begin(), back.end()),
                    median(fwd));
        // Played for two seconds at 1x, paused, then 40 steps back right away.
        std::vector<double> paused;
        // After two seconds of playing the pauses fall near 14 and 22 s, each well inside a
        // 250-frame group, and 40 steps back (1.33 s) stay in that group.
        for (const double from : {12.0, 20.0}) {
            engine.set_clock(PlaybackEngine::steady_clock());
            engine.seek_read(from);
            engine.set_speed(1.0);
            engine.set_playing(true);
            const double end = now() + 2.0;
            while (now() < end) {
                if (engine.tick().status == PlaybackEngine::TickStatus::Frame)
                    (void)engine.display_image(QSize(1280, 720));
                // Sleeps a full interval after each tick without making up for lost time, because
                // the pace is not measured here; playing only sets up the pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(engine.interval_ms()));
            }
            engine.set_playing(false);
            // Comes between the pause and the steps and is not timed, so the first measured step
            // starts from a settled frame.
            engine.refresh_exact();
            (void)engine.display_image(QSize(1280, 720));
            for (int i = 0; i < 40; ++i) {
                const double t0 = now();
                engine.step_backward();
                (void)engine.display_image(QSize(1280, 720));
                paused.push_back(now() - t0);
            }
        }
        std::printf("  steps back after a pause: median %.4f s, max %.4f s\n", median(paused),
                    *std::max_element(paused.begin(), paused.end()));
        // back and targets grow together, one entry a round, so the index of the slowest step also
        // finds the seek before it. Times 30 turns seconds into a frame number: 12.5 s is frame
        // 375.
        const auto worst = std::max_element(back.begin(), back.end()) - back.begin();
        std::printf("  slowest first step back: after the seek to %.3f s (frame %.0f)\n",
                    targets[std::size_t(worst)], targets[std::size_t(worst)] * 30);
    }
    if (what.contains("vfr")) {
        const QString vfr = "/tmp/tvm_rec_vfr.mp4";
        // Timestamps are set in milliseconds: 33 a frame plus an offset of 0 to 12, which gives 0,
        // 40, 67 and so on. The gaps are 40 or 27 ms, so the order holds while the rate varies.
        // The comma is escaped because ffmpeg separates filters with commas, and passthrough keeps
        // it from evening the times out.
        ffmpeg(source("1920x1080", "30", 20)
                   + QStringList {"-vf", "settb=1/1000,setpts=N*33+mod(N*7\\,13)", "-fps_mode",
                                  "passthrough", "-enc_time_base", "1/1000", "-c:v", "libx264",
                                  "-preset", "veryfast", "-pix_fmt", "yuv420p"},
               vfr);
        // An independent count of the frames, to hold against the number of steps below.
        const int frames = probe(vfr, "stream=nb_read_frames", true).toInt();
        PlaybackEngine engine;
        engine.open(vfr);
        engine.seek_read(0.0);
        // Both counts start at 1 for the frame already shown. Forward matches ffprobe when
        // stepping visits each frame once; the 150 steps back end at 151.
        int forward = 1, backward = 1;
        double last = engine.position();
        bool ordered = true;
        while (engine.step_forward()) {
            // The comparison is strict, so a repeated position counts as out of order too, and one
            // failure keeps the flag false.
            ordered = ordered && engine.position() > last;
            last = engine.position();
            ++forward;
        }
        for (int i = 0; i < 150; ++i) { // back over a stretch with the frames kept and not
            engine.step_backward();
            ordered = ordered && engine.position() < last;
            last = engine.position();
            ++backward;
        }
        std::printf("VFR 1080p: %d frames (ffprobe %d), stepped forward %d, back %d, in order: "
                    "%s, average playback at 1x %.3f\n",
                    frames, frames, forward, backward, ordered ? "yes" : "NO", play(vfr, 1.0, 6.0));
    }
    if (what.contains("interlaced")) {
        tvm::VideoTools tools {"ffmpeg", "ffprobe", QStringLiteral("libx264")};
        struct Set
        {
            const char *rate, *format, *ext;
        };
        // Two kinds of recording: 25 fps in an MPEG program stream, and 29.97 fps in a transport
        // stream.
        for (const Set s : {Set {"25", "mpeg", "mpg"}, Set {"30000/1001", "mpegts", "ts"}}) {
            QStringList parts;
            int total = 0;
            for (int i = 1; i <= 3; ++i) {
                // Only the part before the slash goes into the name, because 30000/1001 would
                // otherwise be read as a folder and a file.
                const QString part = QStringLiteral("/tmp/tvm_rec_1080i_%1_%2.%3")
                                         .arg(QString(s.rate).section('/', 0, 0))
                                         .arg(i)
                                         .arg(s.ext);
                // The source runs at twice the target rate, because tinterlace weaves two pictures
                // into the two fields of one frame: 50 pictures a second become 25 interlaced
                // frames, about 200 in 8 s.
                const QString rate50 = s.rate == QStringLiteral("25") ? "50" : "60000/1001";
                ffmpeg(source("1920x1080", rate50, 8)
                           + QStringList {"-vf", "tinterlace=mode=interleave_top", "-c:v",
                                          "mpeg2video", "-flags", "+ilme+ildct", "-top", "1",
                                          "-b:v", "15M", "-f", s.format},
                       part);
                parts << part;
                // Sums the frames of the parts, so frames lost or doubled in the joined file show
                // up as a difference in the report.
                total += probe(part, "stream=nb_read_frames", true).toInt();
            }
            tvm::ImportPipeline pipeline(tools);
            // Both spies are connected before start(), so a result that comes at once is not
            // missed.
            QSignalSpy done(&pipeline, &tvm::ImportPipeline::finished);
            QSignalSpy failed(&pipeline, &tvm::ImportPipeline::error);
            const double t0 = now();
            pipeline.start(parts);
            // wait() runs the event loop that delivers the pipeline's signals. It returns early on
            // finished; an error is noticed when the current second is over.
            while (done.isEmpty() && failed.isEmpty())
                done.wait(1000);
            if (done.isEmpty()) {
                std::printf("1080i %s: import failed\n", s.rate);
                continue;
            }
            // The first argument of the first finished signal, the path of the joined file.
            const QString joined = done.at(0).at(0).toString();
            PlaybackEngine engine;
            engine.open(joined);
            std::printf("1080i %s fps, 3 %s parts: import %.1f s; frames %s of %d, field order "
                        "%s, engine counts %.0f, plays at 1x %.3f\n",
                        s.rate, s.ext, now() - t0,
                        qPrintable(probe(joined, "stream=nb_read_frames", true)), total,
                        qPrintable(probe(joined, "stream=field_order")), engine.frame_count(),
                        play(joined, 1.0, 5.0));
            // Comes after the probes and the playback, which still read the joined file.
            pipeline.remove_temp_folders();
        }
    }
    if (what.contains("long")) {
        // Ten minutes encoded once, joined twelve times over by stream copy.
        const QString piece = "/tmp/tvm_rec_1080p_10min.mp4";
        const QString two_hours = "/tmp/tvm_rec_1080p_2h.mp4";
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "600", "-c:v",
                "libx264", "-preset", "ultrafast", "-b:v", "2M", "-pix_fmt", "yuv420p"},
               piece);
        // The list file serves only the joining, so it is skipped when the long file is already
        // there.
        if (!QFile::exists(two_hours)) {
            QFile list("/tmp/tvm_rec_2h_list.txt");
            list.open(QIODevice::WriteOnly);
            // One line for each input, as ffmpeg's concat demuxer expects: twelve times ten
            // minutes make 7,200 s, or 216,000 frames at 30 fps. The list is closed before ffmpeg
            // starts, so that it is written out in full.
            for (int i = 0; i < 12; ++i)
                list.write(QStringLiteral("file '%1'\n").arg(piece).toUtf8());
            list.close();
            ffmpeg({"-f", "concat", "-safe", "0", "-i", list.fileName(), "-c", "copy"}, two_hours);
        }
        PlaybackEngine engine;
        double t = now();
        engine.open(two_hours);
        const double open = now() - t;
        t = now();
        engine.seek_read(0.0);
        const double first = now() - t;
        std::mt19937 random(11);
        std::vector<double> seeks;
        // The loop is limited by time and not by count, so a faster machine makes more seeks; the
        // report therefore prints how many there were.
        const double t_end = now() + 60.0;
        engine.set_clock(PlaybackEngine::steady_clock());
        while (now() < t_end) {
            // Stops 10 s short of the end, which leaves frames for the steps and ticks that
            // follow.
            const double at = std::uniform_real_distribution<double>(0, 7190)(random);
            t = now();
            engine.seek_read(at);
            // Only the seek is timed. The steps and the 60 ticks after it are there as load, so
            // the peak memory reflects mixed use and not seeking alone.
            seeks.push_back(now() - t);
            for (int i = 0; i < 10; ++i)
                engine.step_backward();
            for (int i = 0; i < 10; ++i)
                engine.step_forward();
            engine.set_playing(true);
            for (int i = 0; i < 60; ++i)
                engine.tick();
            engine.set_playing(false);
        }
        std::printf("2-hour 1080p (%.0f frames): open %.3f s, first frame %.3f s, seek median "
                    "%.3f s max %.3f s over %zu seeks, peak memory %ld MB\n",
                    engine.frame_count(), open, first, median(seeks),
                    *std::max_element(seeks.begin(), seeks.end()), seeks.size(), peak_rss_mb());
    }
    return 0;
}
