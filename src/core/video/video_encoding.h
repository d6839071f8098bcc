#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tvm {

// Message of every step that needs an H.264 encoder when none works on this machine.
inline constexpr const char *NO_ENCODER_MESSAGE
    = "No working H.264 encoder was found. Reinstall the current Tavimora preview to restore "
      "its bundled video tools.";
inline constexpr const char *QUERY_FAILED_MESSAGE
    = "Could not query the selected FFmpeg executable";

// Limit for the encoder listing and for each trial encode.
inline constexpr int ENCODER_PROBE_TIMEOUT_MS = 10000;

// One H.264 encoder we know how to drive, with the arguments inserted after the inputs.
struct EncoderCandidate
{
    QString name;
    QStringList args;
};

// The candidates in order of preference: hardware first, then the software encoders.
const std::vector<EncoderCandidate> &encoder_candidates();

// Names of the video encoders in the output of "ffmpeg -hide_banner -encoders".
QStringList parse_video_encoders(const QString &listing);

// The ffmpeg arguments of the trial encode of one black 64x64 frame read from stdin.
QStringList trial_encode_args(const EncoderCandidate &candidate);

// How the trial encodes are run. Concurrent gives the same answer as Sequential (the first
// candidate in table order whose trial passes) but lets failing trials overlap.
enum class TrialMode { Sequential, Concurrent };

// The first candidate that `ffmpeg` lists and that really encodes a frame; nullopt when
// none does. Throws Error(QUERY_FAILED_MESSAGE) when ffmpeg cannot list its encoders.
std::optional<QString> select_encoder(const QString &ffmpeg,
                                      TrialMode mode = TrialMode::Concurrent);

// The argument list of `encoder`; throws Error(NO_ENCODER_MESSAGE) for nullopt or a name
// not in the table.
QStringList encoder_args(const std::optional<QString> &encoder);

} // namespace tvm
