#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>

namespace tvm {

// One ffmpeg job run as a child process on its own worker thread. The caller that starts
// the job owns the object (usually as a QObject child) and keeps it until the thread has
// ended; destroying a running worker cancels it and waits for the thread.
//
// Signals arrive queued on the receiver's (GUI) thread. A job emits exactly one of
// `finished(path)` and `error(message)`, or neither once cancelled. Note that
// `finished(QString)` is this worker's success signal; the thread's own end-of-run signal
// stays reachable as `&QThread::finished`.
class FfmpegThread final : public QThread
{
    Q_OBJECT

public:
    // How long a terminated ffmpeg gets before it is killed.
    static constexpr int TERMINATE_GRACE_MS = 2000;

    FfmpegThread(const QStringList &cmd, const QString &output_path,
                 std::optional<double> total_seconds = std::nullopt, QObject *parent = nullptr);
    ~FfmpegThread() override;

    const QStringList &cmd() const { return cmd_; }
    const QString &output_path() const { return output_path_; }

    // Callable from any thread: ffmpeg is asked to terminate (and killed after
    // TERMINATE_GRACE_MS); no finished/error signal follows.
    void cancel();
    bool is_cancelled() const { return cancelled_.load(); }

signals:
    void progress(int percent);
    void progress_info(double seconds, double speed);
    void finished(const QString &output_path);
    void error(const QString &message);

protected:
    void run() override;

private:
    QStringList cmd_;
    QString output_path_;
    std::optional<double> total_seconds_;
    std::atomic<bool> cancelled_ {false};
};

} // namespace tvm
