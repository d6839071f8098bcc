/*
 * Makes ffmpeg report its progress as key=value lines and turns these into percent, processed time
 * and speed. feed stores what a line says, and its result tells the caller what to emit. The same
 * lines fill a short history that last_lines reads for error messages.
 */
#include "ffmpeg_progress.h"

#include <algorithm>
#include <cmath>

namespace tvm {

QStringList prepare_ffmpeg_command(const QStringList &cmd)
{
    QStringList out = cmd;
    if (out.isEmpty())
        return out;
    if (!out.contains(QStringLiteral("-progress"))) {
        // Each insert at index 1 pushes the earlier ones right, so the words go in back to front.
        out.insert(1, QStringLiteral("-nostats"));
        out.insert(1, QStringLiteral("pipe:1"));
        out.insert(1, QStringLiteral("-progress"));
    }
    if (!out.contains(QStringLiteral("-nostdin")))
        out.insert(1, QStringLiteral("-nostdin"));
    return out;
}

FfmpegProgressParser::FfmpegProgressParser(std::optional<double> total_seconds)
    : total_seconds_(total_seconds)
{ }

ProgressUpdate FfmpegProgressParser::feed(QStringView raw_line)
{
    const QStringView line = raw_line.trimmed();
    ProgressUpdate update;
    if (line.isEmpty())
        return update;
    kept_.emplace_back(line.toString());
    if (kept_.size() > KEPT_LINES)
        kept_.pop_front();

    if (line.startsWith(u"out_time_ms=")) {
        bool ok = false;
        // Despite its name, out_time_ms counts microseconds. With a total of 200 s, 50000000 gives
        // 25; the cap of 99 leaves 100 to the worker, which emits it after ffmpeg has succeeded.
        const qint64 us = line.mid(12).toLongLong(&ok);
        if (ok) {
            processed_us_ = us;
            if (total_seconds_ && *total_seconds_ != 0.0) {
                const double pct = double(us) / 1e6 / *total_seconds_ * 100.0;
                update.percent = int(std::clamp(std::trunc(pct), 0.0, 99.0));
            }
        }
    } else if (line.startsWith(u"speed=")) {
        QStringView value = line.mid(6).trimmed();
        if (value.endsWith(u'x'))
            value.chop(1);
        bool ok = false;
        const double speed = value.toDouble(&ok);
        speed_ = ok && std::isfinite(speed) ? speed : 0.0;
    } else if (line.startsWith(u"progress=")) {
        update.info = true;
    }
    return update;
}

double FfmpegProgressParser::seconds() const
{
    return std::max(0.0, double(processed_us_) / 1e6);
}

QStringList FfmpegProgressParser::last_lines(int n) const
{
    QStringList out;
    const int skip = std::max(0, int(kept_.size()) - n);
    for (auto it = kept_.begin() + skip; it != kept_.end(); ++it)
        out << *it;
    return out;
}

} // namespace tvm
