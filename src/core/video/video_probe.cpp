/*
 * Reads a video's duration and field order by running ffprobe as a child process and parsing the
 * text it prints. The one-argument ffprobe_duration takes the executable from video_tools and
 * forwards to the two-argument form, which turns to opencv_duration when ffprobe gives no usable
 * number. Failures come back as 0.0 or an empty string, and each call starts its own process, so
 * nothing is shared between calls.
 */
#include "video_probe.h"

#include "child_process.h"
#include "video_tools.h"

#include <QFile>
#include <QProcess>

#include <opencv2/videoio.hpp>

namespace tvm {

namespace {

double opencv_duration(const QString &path)
{
    try {
        // FFmpeg only, as everywhere else: with any backend allowed, OpenCV also goes
        // looking for cameras on the USB bus for each file (and leaks what it finds).
        cv::VideoCapture cap(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG);
        double fps = cap.get(cv::CAP_PROP_FPS);
        double frames = cap.get(cv::CAP_PROP_FRAME_COUNT);
        cap.release();
        // A missing rate is taken as 30 frames per second, so 900 frames give 30 seconds. A count
        // that is not positive, or a negative rate, gives 0.0.
        if (fps == 0.0)
            fps = 30.0;
        if (!(frames > 0.0))
            frames = 0.0;
        return fps > 0.0 ? frames / fps : 0.0;
    } catch (const std::exception &) {
        return 0.0;
    }
}

} // namespace

double ffprobe_duration(const QString &path)
{
    return ffprobe_duration(path, video_tools().ffprobe);
}

QString ffprobe_field_order(const QString &path, const QString &ffprobe)
{
    QProcess process;
    prepare_child_process(process);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(ffprobe,
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=field_order"), QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), path});
    // The waits have no time limit. An executable that cannot start, a crash or a nonzero exit
    // code all end in the empty result.
    if (process.waitForStarted(-1) && process.waitForFinished(-1)
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString::fromUtf8(process.readAllStandardOutput())
            .section(QLatin1Char('\n'), 0, 0)
            .section(QLatin1Char(','), 0, 0)
            .trimmed();
    return {};
}

double ffprobe_duration(const QString &path, const QString &ffprobe)
{
    QProcess process;
    prepare_child_process(process);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(ffprobe,
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("format=duration"), QStringLiteral("-of"),
                   QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    if (process.waitForStarted(-1) && process.waitForFinished(-1)
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        bool ok = false;
        const double seconds
            = QString::fromUtf8(process.readAllStandardOutput()).trimmed().toDouble(&ok);
        // Empty output or text such as "N/A" does not parse, and then the fallback below runs even
        // though ffprobe itself succeeded.
        if (ok)
            return seconds;
    }
    return opencv_duration(path);
}

} // namespace tvm
