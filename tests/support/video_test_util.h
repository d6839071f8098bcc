#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace tvm::test {

// Path of a file in tests/support/data.
QString video_test_data(const QString &name);

// A small clip of one colour with some noise, 64x48 at 25 fps (without the noise, MPEG-PS
// files this small get a badly estimated duration and joins drop frames); `codec` e.g. libx264
// or mpeg2video (for ".mpg").
void make_color_clip(const QString &path, const QString &colour, double seconds,
                     const QString &codec = QStringLiteral("libx264"));

// Duration as OpenCV sees it (frame count / fps).
double opencv_seconds(const QString &path);

// Mean B, G, R of the frame at `seconds`.
std::array<double, 3> mean_bgr_at(const QString &path, double seconds);

// Which of "red", "green", "blue" the frame at `seconds` mostly is.
QString dominant_colour_at(const QString &path, double seconds);

} // namespace tvm::test
