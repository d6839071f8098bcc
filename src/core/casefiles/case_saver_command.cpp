/*
 * Builds the argument list for one ffmpeg cut; nothing is run here. Both times go through the
 * number formatter, which does not depend on the locale, so finite values reach ffmpeg as plain
 * decimals.
 */
#include "case_saver_command.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tvm {

QString command_number(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // In fixed form a finite double needs at most 309 digits before the point, or some 330
    // characters for the tiniest fractions, so the conversion cannot run out of room.
    std::array<char, 400> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
    // to_chars writes a whole number without a point: 12.0 arrives as 12 and leaves as 12.0.
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QStringList trim_command(const QString &ffmpeg, double crop_start, double crop_end,
                         const QString &source, const QStringList &encoder_args,
                         const QString &output)
{
    // With -ss ahead of -i ffmpeg seeks in the input, and -t takes a length, not an end: a crop
    // from 10.0 to 25.5 gives -ss 10.0 and -t 15.5.
    QStringList cmd {ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-y"),
                     QStringLiteral("-ss"), command_number(crop_start), QStringLiteral("-i"),
                     source, QStringLiteral("-t"), command_number(crop_end - crop_start),
                     QStringLiteral("-filter:v"), QStringLiteral("setpts=PTS-STARTPTS"),
                     QStringLiteral("-an"),
                     // Every frame at its own time: a variable frame rate is neither
                     // evened out nor rounded to a frame grid.
                     QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                     QStringLiteral("-enc_time_base"), QStringLiteral("-1")};
    cmd << encoder_args << output;
    return cmd;
}

} // namespace tvm
