#include "time_format.h"

#include <cmath>
#include <cstdint>

namespace tvm {

QString format_mmss(std::optional<double> seconds, bool show_centi)
{
    if (!seconds || std::isnan(*seconds))
        return {};
    const double s = std::max(0.0, *seconds);
    // Whole hundredths, truncated. The tiny bias keeps values such as 0.29 (stored as
    // 0.28999...) from losing a hundredth to binary representation; it never lifts a value
    // that is genuinely below the next hundredth by a visible amount.
    const auto centis = static_cast<std::int64_t>(std::floor(s * 100.0 + 1e-6));
    const std::int64_t whole = centis / 100;
    const QString text
        = QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    if (!show_centi)
        return text;
    return text + QStringLiteral(".%1").arg(centis % 100, 2, 10, QLatin1Char('0'));
}

QString format_floor_mmss(double seconds)
{
    const double minutes = std::floor(seconds / 60.0);
    const double rest = std::floor(seconds - minutes * 60.0);
    return QStringLiteral("%1:%2")
        .arg(static_cast<long long>(minutes))
        .arg(static_cast<long long>(rest), 2, 10, QLatin1Char('0'));
}

QString format_delta(double difference)
{
    return QString::asprintf("%+.1fs", difference);
}

QString format_stat_cell(std::optional<double> seconds)
{
    if (!seconds)
        return QStringLiteral("-");
    return QString::asprintf("%.2fs", *seconds);
}

} // namespace tvm
