#pragma once

#include <QString>
#include <QStringList>

namespace tvm {

// A number in the shortest decimal form that reads back to the same double, always with a
// decimal point and never in exponent form: 12.0, 83.36666666666666, 0.00001.
QString command_number(double value);

// The ffmpeg command that cuts [crop_start, crop_end) out of `source`, re-times it to start
// at zero, drops the sound and encodes with `encoder_args` into `output`, keeping every frame
// at its own time stamp.
QStringList trim_command(const QString &ffmpeg, double crop_start, double crop_end,
                         const QString &source, const QStringList &encoder_args,
                         const QString &output);

} // namespace tvm
