#pragma once

#include <QString>

#include <optional>

namespace tvm {

// Case clock text: m:ss, or m:ss.cc with `show_centi`. Minutes are not padded and have no
// hour field; negative values show as 0; hundredths are truncated, never rounded.
// An absent (or NaN) value gives empty text.
QString format_mmss(std::optional<double> seconds, bool show_centi = false);

// m:ss with floor division on both fields and no clamping: -5 s gives -1:55. Used where a
// time before the trim start must stay visible (annotation overlays, summary totals).
QString format_floor_mmss(double seconds);

// Difference of a split from its comparison value: "+3.2s", "-12.0s", "-0.0s".
QString format_delta(double difference);

// A statistic cell: "83.20s", or "-" when absent.
QString format_stat_cell(std::optional<double> seconds);

} // namespace tvm
