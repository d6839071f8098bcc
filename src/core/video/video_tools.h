#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tvm {

// The video tools of this run: set once at start-up (find_binaries, detect_hw_encoder)
// before any window exists, then only read from the GUI thread.
struct VideoTools
{
    QString ffmpeg = QStringLiteral("ffmpeg"); // full path, or bare name looked up on PATH
    QString ffprobe = QStringLiteral("ffprobe"); // likewise
    std::optional<QString> hw_encoder; // chosen H.264 encoder; nullopt when none works
};

// The process-wide values.
const VideoTools &video_tools();
// Replaces them (start-up, and tests that point the pipeline at another ffmpeg).
void set_video_tools(const VideoTools &tools);

// The places tool discovery looks in, in its order.
struct BinarySearch
{
    QString installed_resource_dir; // empty when the program runs from its build/source tree
    QString env_dir; // TVM_FFMPEG_DIR
    QString bundle_dir; // <program dir>/.ship-dependencies/minimal-video/bin
    QString program_dir; // folder of the program's own executable
    // Whether a bare tool name (with the executable suffix) is found on PATH.
    std::function<bool(const QString &)> on_search_path;
};

// The places of this process: environment, executable location, installation layout.
BinarySearch default_binary_search();

// The ffmpeg and ffprobe to run, starting from the bare names.
VideoTools locate_binaries(const BinarySearch &where);

// Start-up: sets the process-wide ffmpeg and ffprobe (default_binary_search).
void find_binaries();
// Start-up, after find_binaries: runs the encoder trials and stores the chosen encoder
// (nullopt when ffmpeg cannot be run or listed, or no encoder works). Shows nothing.
void detect_hw_encoder();
// encoder_args of the chosen encoder; throws Error(NO_ENCODER_MESSAGE) when there is none.
QStringList hw_encode_args();
// The chosen encoder's name as shown in status texts: "None" when there is none.
QString encoder_display_name(const std::optional<QString> &encoder);

} // namespace tvm
