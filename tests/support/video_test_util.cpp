/*
 * Makes small clips by running ffmpeg and reads them back through OpenCV or ffprobe, so that a
 * test can compare a file with what was put into it. Coloured clips are recognised by their
 * channel means. Numbered clips carry each frame's index as black and white bars, which
 * frame_number() turns back into an integer. The readers share no state: each call opens the file
 * anew.
 */
#include "video_test_util.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <stdexcept>

namespace tvm::test {

QString video_test_data(const QString &name)
{
    return QDir(QStringLiteral(TVM_TEST_DATA_DIR)).filePath(name);
}

void make_color_clip(const QString &path, const QString &colour, double seconds,
                     const QString &codec)
{
    const bool ok = run_ffmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=c=%1:size=64x48:rate=25,noise=alls=20:allf=t").arg(colour), "-t",
         QString::number(seconds), "-c:v", codec, "-pix_fmt", "yuv420p", path});
    if (!ok)
        throw std::runtime_error("could not make " + path.toStdString());
}

double opencv_seconds(const QString &path)
{
    cv::VideoCapture cap(QFile::encodeName(path).toStdString());
    const double fps = cap.get(cv::CAP_PROP_FPS);
    const double frames = cap.get(cv::CAP_PROP_FRAME_COUNT);
    // 50 frames at 25 fps give 2.0; a rate of 0 gives 0.0 instead of a division by zero.
    return fps > 0 ? frames / fps : 0.0;
}

std::array<double, 3> mean_bgr_at(const QString &path, double seconds)
{
    cv::VideoCapture cap(QFile::encodeName(path).toStdString());
    cap.set(cv::CAP_PROP_POS_MSEC, seconds * 1000.0);
    cv::Mat frame;
    if (!cap.read(frame))
        throw std::runtime_error("no frame in " + path.toStdString());
    const cv::Scalar m = cv::mean(frame);
    return {m[0], m[1], m[2]};
}

QString dominant_colour_at(const QString &path, double seconds)
{
    const auto bgr = mean_bgr_at(path, seconds);
    // Red must beat both others strictly. Ties fall through, so an evenly grey frame with means
    // 90, 90, 90 is reported as "blue".
    if (bgr[2] > bgr[1] && bgr[2] > bgr[0])
        return QStringLiteral("red");
    if (bgr[1] > bgr[0])
        return QStringLiteral("green");
    return QStringLiteral("blue");
}

bool make_numbered_video(const QString &path, int frames, int fps, const QString &codec)
{
    return make_numbered_video_with(path, frames, QString::number(fps),
                                    {"-c:v", codec, "-pix_fmt", "yuv420p"});
}

// In frame 5, floor(5/1) and floor(5/4) are odd, so bars 0 and 2 get luma 235 and the other six
// 16. The source has no end of its own; -frames:v stops it.
bool make_numbered_video_with(const QString &path, int frames, const QString &rate,
                              const QStringList &output_args)
{
    // geq's N is the frame index; X / 8 the bar, and so the bit, under the pixel.
    const QString bars
        = QStringLiteral("color=c=black:size=64x48:rate=%1,format=gray,"
                         "geq=lum='if(mod(floor(N/pow(2\\,floor(X/8)))\\,2)\\,235\\,16)'")
              .arg(rate);
    QStringList args {"-f", "lavfi", "-i", bars, "-frames:v", QString::number(frames)};
    args << output_args << path;
    return run_ffmpeg(args);
}

std::vector<double> ffprobe_frame_times(const QString &path)
{
    const auto probe = [&](const QString &entries) {
        QProcess p;
        p.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                 "csv=p=0", path});
        p.waitForFinished(120000);
        return QString::fromUtf8(p.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const QStringList start = probe(QStringLiteral("stream=start_time"));
    // Some muxers add an empty field after the value ("0.540000,").
    const auto value = [](const QString &line) {
        return line.section(QLatin1Char(','), 0, 0).trimmed().toDouble();
    };
    // A stream that starts at 0.54 s and has a frame at 0.58 s gives 0.04 for it.
    const double origin = start.isEmpty() ? 0.0 : value(start.first());
    std::vector<double> times;
    for (const QString &line : probe(QStringLiteral("frame=best_effort_timestamp_time")))
        if (!line.trimmed().isEmpty())
            times.push_back(value(line) - origin);
    return times;
}

int frame_number(const cv::Mat &bgr)
{
    if (bgr.empty() || bgr.cols < 64 || bgr.rows < 8 || bgr.type() != CV_8UC3)
        return -1;
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // The middle of the bar, away from its edges that coding blurs.
        const cv::Rect inner(bit * 8 + 2, 2, 4, std::min(bgr.rows, 48) - 4);
        const double level = cv::mean(bgr(inner))[1];
        // The grey range is cut in thirds: a level between the two bounds is neither black nor
        // white, so the whole number is given up rather than guessed.
        if (level > 170)
            number |= 1 << bit;
        else if (level > 85)
            return -1;
    }
    return number;
}

} // namespace tvm::test
