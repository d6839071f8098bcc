#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <deque>
#include <optional>

namespace tvm {

// The command as the ffmpeg worker runs it: "-progress pipe:1 -nostats" and "-nostdin"
// inserted right after the program unless already present.
QStringList prepare_ffmpeg_command(const QStringList &cmd);

// What one output line of ffmpeg means for the worker's signals.
struct ProgressUpdate
{
    std::optional<int> percent; // emit `progress`
    bool info = false; // emit `progress_info` with seconds() and speed()
};

// Follows ffmpeg's "-progress" key=value lines and keeps the last output lines for the
// error message. Pure: no process, no signals; the worker feeds it line by line.
class FfmpegProgressParser final
{
public:
    static constexpr int KEPT_LINES = 20;

    explicit FfmpegProgressParser(std::optional<double> total_seconds = std::nullopt);

    // One line as ffmpeg wrote it (white space around it is ignored).
    ProgressUpdate feed(QStringView raw_line);

    double seconds() const; // processed time, not below 0
    double speed() const { return speed_; }
    // The last `n` kept (non-empty) lines, oldest first.
    QStringList last_lines(int n) const;

private:
    std::optional<double> total_seconds_;
    qint64 processed_us_ = 0;
    double speed_ = 0.0;
    std::deque<QString> kept_;
};

} // namespace tvm
