#pragma once

#include "ffmpeg_thread.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace tvm {

// Makes the trimmed video of a saved case on a worker thread: the smart trim, which copies
// the whole groups of pictures it need not re-encode, and where the source does not allow
// it or its result fails the check, the full re-encode command, announced in one console
// line. Signals as FfmpegThread's, queued to the receiver's thread; exactly one of
// `finished` and `error` per run, or neither once cancelled. Owned like FfmpegThread by the
// object that starts it.
class SaveTrimThread final : public QThread
{
    Q_OBJECT

public:
    struct Job
    {
        QString source;
        double start = 0.0;
        double end = 0.0;
        // The full re-encode, program first, writing `output`.
        QStringList full_command;
        QString output;
        // False runs the full re-encode only.
        bool smart = true;
    };

    enum class Method { None, Smart, Full };

    explicit SaveTrimThread(Job job, QObject *parent = nullptr);
    ~SaveTrimThread() override;

    // Callable from any thread; no finished/error signal follows.
    void cancel();

    // After the run: how the video was made, and why the smart trim was not used.
    Method method() const { return method_.load(); }
    QString fallback_reason() const;

signals:
    void progress(int percent);
    void progress_info(double seconds, double speed);
    void finished(const QString &output_path);
    void error(const QString &message);

protected:
    void run() override;

private:
    void run_full();

    const Job job_;
    std::atomic<bool> cancelled_ {false};
    std::atomic<Method> method_ {Method::None};
    mutable QMutex mutex_;
    FfmpegThread *full_ = nullptr; // the running full re-encode, guarded by mutex_
    QString fallback_reason_; // guarded by mutex_
};

} // namespace tvm
