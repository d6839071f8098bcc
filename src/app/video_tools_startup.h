#pragma once

namespace tvm::startup {

// Finds ffmpeg and ffprobe and chooses the H.264 encoder (trial encodes, may take seconds).
// Runs before the application object exists and before any window is shown.
void discover_video_tools();

} // namespace tvm::startup
