/*
 * Builds the one-line progress text shown while a video is being trimmed. trim_status_text chooses
 * the wording and uses trim_clock_text and trim_percent for its numbers; the functions keep no
 * state, so a line depends on the values passed in alone.
 */
#include "save_status.h"

#include <algorithm>
#include <cmath>

namespace tvm {

namespace {

const QChar EM_DASH(0x2014);
const QChar MIDDLE_DOT(0x00B7);
const QChar TIMES(0x00D7);

QString dot()
{
    return QStringLiteral(" ") + MIDDLE_DOT + QStringLiteral(" ");
}

} // namespace

QString trim_clock_text(double seconds)
{
    // The cast drops fractions, so 75.9 gives "1:15". NaN and infinity are caught first because
    // converting them to an integer is undefined.
    const qint64 whole = std::isfinite(seconds) ? std::max<qint64>(0, qint64(seconds)) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

int trim_percent(double encoded, double length)
{
    // Written as a negation so that a NaN length also ends here, before the division.
    if (!(length > 0.0))
        return 0;
    return int(std::min(99.0, std::floor(encoded / length * 100.0)));
}

QString trim_status_text(double encoded, double length, double elapsed, double since_update,
                         double speed)
{
    if (!(encoded > 0.0)) {
        return QStringLiteral("Preparing video ") + EM_DASH
            + QStringLiteral(" elapsed %1. Waiting for encoder progress...")
                  .arg(trim_clock_text(elapsed));
    }
    QString text = QStringLiteral("Saving video ") + EM_DASH
        + QStringLiteral(" %1%").arg(trim_percent(encoded, length)) + dot()
        + trim_clock_text(encoded) + QStringLiteral(" / ") + trim_clock_text(length) + dot()
        + QStringLiteral("elapsed ") + trim_clock_text(elapsed);
    if (since_update > TRIM_STALL_SECONDS) {
        text += dot() + QStringLiteral("Waiting for encoder update...");
    } else if (speed > 0.0) {
        // With length 120, encoded 30 and speed 2, 90 / 2 gives "0:45". An encoder past the length
        // counts as 0 remaining.
        const double remaining = std::max(0.0, length - encoded) / speed;
        text += dot()
            + QStringLiteral("about %1 remaining (%2")
                  .arg(trim_clock_text(remaining), QString::number(speed, 'f', 2))
            + TIMES + QLatin1Char(')');
    }
    return text;
}

} // namespace tvm
