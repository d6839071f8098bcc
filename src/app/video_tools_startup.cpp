#include "video_tools_startup.h"

namespace tvm::startup {

void discover_video_tools()
{
    // The video module's find_binaries() and detect_hw_encoder() are called from here, in
    // that order, once that module is part of the build.
}

} // namespace tvm::startup
