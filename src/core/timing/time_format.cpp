#include "time_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tvm {

namespace {

// Seconds whose hundredths still fit a 64-bit integer, with room to spare.
constexpr double LARGEST_EXACT_SECONDS = 1e15;

// Whole hundredths, truncated. The tiny bias keeps values such as 0.29 (stored as
// 0.28999...) or a total of 120 s summed to 119.99999... from losing a hundredth (and so a
// second) to binary representation; it never lifts a value that is genuinely below the next
// hundredth by a visible amount. Every clock and total goes through it.
std::int64_t whole_centis(double seconds)
{
    return static_cast<std::int64_t>(std::floor(seconds * 100.0 + 1e-6));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

QString format_mmss(std::optional<double> seconds, bool show_centi)
{
    if (!seconds || std::isnan(*seconds))
        return {};
    const double s = std::max(0.0, *seconds);
    if (!(s < LARGEST_EXACT_SECONDS)) {
        // Beyond the range of whole hundredths in 64 bits (a damaged table, an overflowing
        // sum): whole minutes as a decimal number, never a cast out of range.
        if (std::isinf(s))
            return QStringLiteral("\u221e");
        const double minutes = std::floor(s / 60.0);
        const int rest = int(std::clamp(std::floor(s - minutes * 60.0), 0.0, 59.0));
        const QString text = QStringLiteral("%1:%2")
                                 .arg(QString::number(minutes, 'f', 0))
                                 .arg(rest, 2, 10, QLatin1Char('0'));
        return show_centi ? text + QStringLiteral(".00") : text;
    }
    const std::int64_t centis = whole_centis(s);
    const std::int64_t whole = centis / 100;
    const QString text
        = QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    if (!show_centi)
        return text;
    return text + QStringLiteral(".%1").arg(centis % 100, 2, 10, QLatin1Char('0'));
}

QString format_floor_mmss(double seconds)
{
    const std::int64_t whole = floor_div(whole_centis(seconds), 100);
    const std::int64_t minutes = floor_div(whole, 60);
    return QStringLiteral("%1:%2")
        .arg(static_cast<long long>(minutes))
        .arg(static_cast<long long>(whole - minutes * 60), 2, 10, QLatin1Char('0'));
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
