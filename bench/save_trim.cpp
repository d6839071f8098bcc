// Saving a case's video: the smart trim (copying the groups of pictures it need not
// re-encode) against the full re-encode, and a way to run the save's trim from outside.
//
//   save_trim
//       generates two 10-minute 1080p30 H.264 files (groups of 60 and of 250 frames,
//       B-frames) into the temporary folder, trims 0:37.4 to 9:12.7 both ways and prints the
//       times and their ratio
//   save_trim --groups N
//       the same for the file with groups of N frames only (60 or 250)
//   save_trim SOURCE START END OUT
//       trims SOURCE (START and END in seconds) into OUT through the save's own worker and
//       command, printing the time
#include "core/casefiles/case_saver_command.h"
#include "core/video/save_trim_thread.h"
#include "core/video/video_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QProcess>

#include <cstdio>

using namespace tvm;

namespace {

constexpr double BENCH_START = 37.4;
constexpr double BENCH_END = 552.7;

struct Outcome
{
    bool ok = false;
    double seconds = 0.0;
    QString message;
    SaveTrimThread::Method method = SaveTrimThread::Method::None;
};

// One save's trim, as the save runs it: the full re-encode command of the save, and the
// worker that tries the smart trim first (unless `smart` is false).
Outcome trim(const QString &source, double start, double end, const QString &out, bool smart)
{
    QFile::remove(out);
    const QStringList cmd
        = trim_command(video_tools().ffmpeg, start, end, source, hw_encode_args(), out);
    SaveTrimThread worker({source, start, end, cmd, out, smart});
    Outcome outcome;
    QObject::connect(
        &worker, &SaveTrimThread::finished, &worker,
        [&outcome](const QString &) { outcome.ok = true; }, Qt::DirectConnection);
    QObject::connect(
        &worker, &SaveTrimThread::error, &worker,
        [&outcome](const QString &m) { outcome.message = m; }, Qt::DirectConnection);
    QElapsedTimer clock;
    clock.start();
    worker.start();
    worker.wait();
    outcome.seconds = double(clock.nsecsElapsed()) / 1e9;
    outcome.method = worker.method();
    if (outcome.ok && outcome.method == SaveTrimThread::Method::Full && smart)
        outcome.message = worker.fallback_reason();
    return outcome;
}

const char *method_name(SaveTrimThread::Method method)
{
    switch (method) {
    case SaveTrimThread::Method::Smart:
        return "smart trim";
    case SaveTrimThread::Method::Full:
        return "full re-encode";
    case SaveTrimThread::Method::None:
        break;
    }
    return "failed";
}

bool generate(const QString &path, int group)
{
    if (QFileInfo::exists(path))
        return true;
    std::printf("generating %s (10 min 1080p30, groups of %d, B-frames)...\n", qPrintable(path),
                group);
    std::fflush(stdout);
    const QString partial = path + ".part.mp4";
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(video_tools().ffmpeg,
            {"-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=size=1920x1080:rate=30",
             "-t",
             "600",
             "-c:v",
             "libx264",
             "-preset",
             "veryfast",
             "-b:v",
             "8M",
             "-x264-params",
             QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:bframes=3").arg(group),
             "-pix_fmt",
             "yuv420p",
             partial});
    p.waitForFinished(-1);
    return p.exitCode() == 0 && QFile::rename(partial, path);
}

int benchmark(const QList<int> &groups)
{
    const QString folder = QDir::temp().filePath("tavimora_save_trim_bench");
    QDir().mkpath(folder);
    std::printf("trim %.1f s to %.1f s of 10-minute 1080p30 H.264 (files kept in %s)\n",
                BENCH_START, BENCH_END, qPrintable(folder));
    for (int group : groups) {
        const QString source = QDir(folder).filePath(QStringLiteral("gop%1.mp4").arg(group));
        if (!generate(source, group)) {
            std::printf("could not generate %s\n", qPrintable(source));
            return 1;
        }
        const QString out = QDir(folder).filePath("out.mp4");
        const Outcome smart = trim(source, BENCH_START, BENCH_END, out, true);
        const Outcome full = trim(source, BENCH_START, BENCH_END, out, false);
        std::printf("groups of %3d: smart %.2f s (%s%s%s), full %.2f s (%s); smart / full = %.4f\n",
                    group, smart.seconds, method_name(smart.method),
                    smart.message.isEmpty() ? "" : ": ", qPrintable(smart.message), full.seconds,
                    method_name(full.method),
                    full.seconds > 0 ? smart.seconds / full.seconds : 0.0);
        std::fflush(stdout);
        QFile::remove(out);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    find_binaries();
    detect_hw_encoder();
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return benchmark({60, 250});
    if (args.size() == 2 && args[0] == QLatin1String("--groups")) {
        const int group = args[1].toInt();
        if (group == 60 || group == 250)
            return benchmark({group});
    }
    bool start_ok = false;
    bool end_ok = false;
    const double start = args.size() == 4 ? args[1].toDouble(&start_ok) : 0.0;
    const double end = args.size() == 4 ? args[2].toDouble(&end_ok) : 0.0;
    if (args.size() != 4 || !start_ok || !end_ok || !(end > start)) {
        std::fprintf(stderr, "usage: save_trim [--groups 60|250 | SOURCE START END OUT]\n");
        return 2;
    }
    const Outcome outcome = trim(QFileInfo(args[0]).absoluteFilePath(), start, end,
                                 QFileInfo(args[3]).absoluteFilePath(), true);
    std::printf("%s in %.2f s (%s%s%s)\n", outcome.ok ? "saved" : "failed", outcome.seconds,
                method_name(outcome.method), outcome.message.isEmpty() ? "" : ": ",
                qPrintable(outcome.message));
    return outcome.ok ? 0 : 1;
}
