/*
 * Converts an OpenCV BGR frame into a QImage that fits a label, keeping the aspect ratio. An empty
 * frame or one that is not 8-bit with three channels gives a null image.
 */
#include "frame_image.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tvm {

QSize scaled_frame_size(QSize frame, QSize label)
{
    if (label.width() <= 0 || label.height() <= 0 || frame == label || frame.isEmpty())
        return frame;
    // The smaller ratio makes both sides fit: 1280x720 in a 640x480 label gives min(0.5, 0.667),
    // so 640x360.
    const double s
        = std::min(double(label.width()) / frame.width(), double(label.height()) / frame.height());
    const QSize target(int(frame.width() * s), int(frame.height() * s));
    // A very thin frame can round down to zero, as 1x1000 in 100x100 does; it keeps its own size.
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
    QImage image(target, QImage::Format_RGB888);
    // Write the RGB pixels straight into the image's rows (its stride may be padded).
    cv::Mat view(target.height(), target.width(), CV_8UC3, image.bits(),
                 std::size_t(image.bytesPerLine()));
    // The view already has the right size and type, so cvtColor fills the image's memory instead
    // of allocating a new buffer.
    cv::cvtColor(scaled, view, cv::COLOR_BGR2RGB);
    return image;
}

} // namespace tvm
