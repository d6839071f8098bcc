#pragma once

#include <QString>

// What the import pipeline and the batch queue learn of a part before converting or
// joining it. Kept apart from the tool discovery in video_tools.h: the duration's fallback
// opens the file with OpenCV, and programs that only need to find ffprobe (the data tool)
// must not load the video libraries for that.
namespace tvm {

// Duration of a video in seconds via ffprobe, with OpenCV as the fallback; 0.0 when
// nothing can be learned. Blocks the calling thread while ffprobe runs.
double ffprobe_duration(const QString &path);
double ffprobe_duration(const QString &path, const QString &ffprobe);
// The field order ffprobe reports for the first video stream ("progressive", "tt", ...);
// empty when it cannot tell.
QString ffprobe_field_order(const QString &path, const QString &ffprobe);

} // namespace tvm
