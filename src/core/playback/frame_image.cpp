#include "frame_image.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tvm {

QSize scaled_frame_size(QSize frame, QSize label)
{
    if (label.width() <= 0 || label.height() <= 0 || frame == label || frame.isEmpty())
        return frame;
    const double s
        = std::min(double(label.width()) / frame.width(), double(label.height()) / frame.height());
    const QSize target(int(frame.width() * s), int(frame.height() * s));
    if (target.width() <= 0 || target.height() <= 0)
        return frame;
    return target;
}

QImage frame_to_image(const cv::Mat &bgr, QSize label_size)
{
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return {};
    const QSize target = scaled_frame_size(QSize(bgr.cols, bgr.rows), label_size);
    cv::Mat scaled = bgr;
    if (target != QSize(bgr.cols, bgr.rows))
        cv::resize(bgr, scaled, cv::Size(target.width(), target.height()), 0, 0, cv::INTER_LINEAR);
    // The pixels go straight into the image's rows. On little-endian machines B, G, R, 0xff
    // in memory is QImage's RGB32, the format a pixmap keeps as it is, so no further
    // conversion pass runs on the GUI thread; elsewhere 3 bytes per pixel are used.
    const bool little_endian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    QImage image(target, little_endian ? QImage::Format_RGB32 : QImage::Format_RGB888);
    cv::Mat view(target.height(), target.width(), little_endian ? CV_8UC4 : CV_8UC3, image.bits(),
                 std::size_t(image.bytesPerLine()));
    cv::cvtColor(scaled, view, little_endian ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2RGB);
    return image;
}

} // namespace tvm
