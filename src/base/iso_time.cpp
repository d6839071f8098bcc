/*
 * Converts between points in time and ISO text in local time, without a zone offset, so a text
 * means the same moment only where the zone is the same. Both writing paths end in with_fraction,
 * which leaves out a zero fraction and otherwise writes six digits. parse keeps milliseconds, and
 * parse_micros builds on it to recover the microseconds.
 */
#include "iso_time.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>

namespace tvm::iso_time {

namespace {

QString with_fraction(const QDateTime &whole_seconds, qint64 micros)
{
    QString out = whole_seconds.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (micros != 0)
        out += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return out;
}

} // namespace

QString now()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return from_micros(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

QString from_micros(qint64 micros)
{
    // Rounds down, since division truncates towards zero: -1 gives second -1 and fraction 999999,
    // where plain division would give second 0 and a negative fraction.
    const qint64 secs = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
    return with_fraction(QDateTime::fromSecsSinceEpoch(secs), micros - secs * 1000000);
}

QString format(const QDateTime &t)
{
    const QDateTime local = t.toLocalTime();
    const int ms = local.time().msec();
    return with_fraction(local.addMSecs(-ms), ms * 1000);
}

std::optional<QDateTime> parse(const QString &text)
{
    // Qt reads at most milliseconds: cut longer fractions before parsing.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(?:\.(\d+))?)?$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks digits only; a date such as 2023-02-30 is turned away here.
    const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (m.hasCaptured(2)) {
        const QString hms = m.captured(2);
        time = QTime::fromString(
            hms, hms.size() == 5 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
        if (!time.isValid())
            return std::nullopt;
        if (m.hasCaptured(3)) {
            // Pads or cuts to three digits: "5" becomes 500 ms, "123456" becomes 123 ms.
            const QString ms = (m.captured(3) + QStringLiteral("00")).left(3);
            time = time.addMSecs(ms.toInt());
        }
    }
    return QDateTime(date, time);
}

std::optional<qint64> parse_micros(const QString &text)
{
    const auto t = parse(text);
    if (!t)
        return std::nullopt;
    // `parse` kept the milliseconds; add the fraction's fourth to sixth digits.
    static const QRegularExpression fraction(QStringLiteral(R"(\.(\d+)$)"));
    const auto m = fraction.match(text.trimmed());
    // Padding makes mid(3, 3) valid for short fractions: "123456" adds 456, "5" adds 0, and digits
    // after the sixth are dropped.
    const int below_ms
        = m.hasMatch() ? (m.captured(1) + QStringLiteral("000000")).mid(3, 3).toInt() : 0;
    return t->toMSecsSinceEpoch() * 1000 + below_ms;
}

} // namespace tvm::iso_time
