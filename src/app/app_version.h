#pragma once

namespace tvm {

// The version of this release: shown by the about box and reported to the crash reporter.
inline constexpr const char *VERSION = "1.0.8";

} // namespace tvm
