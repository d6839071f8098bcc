#include "video_test_util.h"

#include "test_support.h"

#include <QDir>
#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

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
    if (bgr[2] > bgr[1] && bgr[2] > bgr[0])
        return QStringLiteral("red");
    if (bgr[1] > bgr[0])
        return QStringLiteral("green");
    return QStringLiteral("blue");
}

} // namespace tvm::test
