#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Local date-times as the account store and the audit log write them: ISO 8601 without a
// time zone, with a six-digit fraction of a second that is left out when it is zero
// ("2025-03-01T14:05:09.123456", "2025-03-01T14:05:09").
namespace tvm::iso_time {

// The current local time with microseconds.
QString now();

// `t` in the form above (milliseconds become the first three of six digits).
QString format(const QDateTime &t);

// Reads an ISO date-time (any fraction length, date only allowed); nullopt when malformed.
std::optional<QDateTime> parse(const QString &text);

// The same text as microseconds since the epoch (local time), keeping all six digits of the
// fraction that `parse` cuts to milliseconds; nullopt when malformed.
std::optional<qint64> parse_micros(const QString &text);

// Microseconds since the epoch in the form above.
QString from_micros(qint64 micros);

} // namespace tvm::iso_time
