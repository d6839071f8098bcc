#pragma once

#include <QString>

namespace tvm {

// Seconds after which a silent encoder is flagged in the status line.
inline constexpr double TRIM_STALL_SECONDS = 15.0;

// m:ss of the whole seconds, not below 0; minutes are not limited (75:03).
QString trim_clock_text(double seconds);

// min(99, whole part of encoded / length x 100); 0 for a length not above 0.
int trim_percent(double encoded, double length);

// The status line of a running trim: "Preparing video — ..." until something is encoded,
// then "Saving video — p% · encoded / length · elapsed e" with either the stall note (last
// report more than 15 s ago) or the remaining time at the encoder's speed.
QString trim_status_text(double encoded, double length, double elapsed, double since_update,
                         double speed);

} // namespace tvm
