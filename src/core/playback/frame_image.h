#pragma once

#include <QImage>
#include <QSize>

#include <opencv2/core/mat.hpp>

namespace tvm {

// The picture of a BGR frame for a label of `label_size`: scaled once, bilinear, by
// min(w / fw, h / fh) (up or down) when both label sides are positive and the sizes differ,
// then turned into an RGB image (32-bit RGB, the format a pixmap uses without converting).
// A scaled size of 0 skips the scaling.
// Scaling before the channel swap gives the same pixels as the other way round, at the cost
// of the smaller picture.
QImage frame_to_image(const cv::Mat &bgr, QSize label_size);

// The size frame_to_image scales to (the frame's own size when it does not scale).
QSize scaled_frame_size(QSize frame, QSize label);

} // namespace tvm
