/*
 * Locates the video binaries first, then detects the hardware encoder.
 */
#include "video_tools_startup.h"

#include "core/video/video_tools.h"

namespace tvm::startup {

void discover_video_tools()
{
    find_binaries();
    detect_hw_encoder();
}

} // namespace tvm::startup
