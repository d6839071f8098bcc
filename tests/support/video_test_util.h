#pragma once

#include <QString>
#include <QStringList>

#include <opencv2/core/mat.hpp>

#include <array>
#include <vector>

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

// A 64x48 clip of `frames` frames (at most 256) whose every frame carries its own index: eight
// bars, 8 px wide, the lowest bit on the left, black for 0 and white for 1. The bars survive
// lossy coding, so a test can tell exactly which frame of the file is on screen.
bool make_numbered_video(const QString &path, int frames, int fps = 30,
                         const QString &codec = QStringLiteral("libx264"));

// The same numbered frames, from a source at `rate` (as ffmpeg writes it: "25", "30000/1001"),
// written with `output_args` (codec, filters, muxer) placed before the output path: variable
// frame rates, interlaced MPEG-2 and the like.
bool make_numbered_video_with(const QString &path, int frames, const QString &rate,
                              const QStringList &output_args);

// The time stamp of every frame of the first video stream, in the order shown, as ffprobe
// reads it, in seconds from the stream's start time (the file's time line of the player).
std::vector<double> ffprobe_frame_times(const QString &path);

// The index a frame of such a clip carries (read from the left 64 px, so also from a picture
// with another video joined to its right); -1 when the bars cannot be read.
int frame_number(const cv::Mat &bgr);

} // namespace tvm::test
