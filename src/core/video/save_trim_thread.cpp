/*
 * Runs the smart trim on this thread and, where that declines, a full ffmpeg re-encode in an inner
 * FfmpegThread that lives on the stack of run_full(). Cancelling has to reach both: the smart trim
 * polls cancelled_, while the inner worker is reached through full_, which is set, used and
 * cleared under mutex_.
 */
#include "save_trim_thread.h"

#include "base/console.h"
#include "smart_trim.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>

namespace tvm {

SaveTrimThread::SaveTrimThread(Job job, QObject *parent)
    : QThread(parent)
    , job_(std::move(job))
{ }

SaveTrimThread::~SaveTrimThread()
{
    if (isRunning()) {
        cancel();
        wait();
    }
}

void SaveTrimThread::cancel()
{
    // The flag is set before the lock is taken. If run_full() gets the mutex first, full_ is
    // already set and is cancelled here; if it gets the mutex later, it sees the flag and returns.
    cancelled_.store(true);
    QMutexLocker lock(&mutex_);
    if (full_)
        full_->cancel();
}

QString SaveTrimThread::fallback_reason() const
{
    QMutexLocker lock(&mutex_);
    return fallback_reason_;
}

void SaveTrimThread::run()
{
    if (!job_.smart) {
        run_full();
        return;
    }
    const double length = std::max(0.01, job_.end - job_.start);
    QElapsedTimer clock;
    clock.start();
    SmartTrimHooks hooks;
    hooks.progress = [this, length, &clock](double share) {
        const double seconds = share * length;
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        // Held at 99 even for a share of 1.0, since 100 is sent only once the result is accepted.
        emit progress(std::min(99, int(share * 100.0)));
        // Speed is video time per wall time: 12 seconds of video done in 4 seconds gives 3.
        emit progress_info(seconds, elapsed > 0.0 ? seconds / elapsed : 0.0);
    };
    hooks.cancelled = [this] {
        return cancelled_.load();
    };
    const SmartTrimResult result
        = smart_trim({job_.source, job_.start, job_.end, job_.output}, hooks);
    // The flag is tested as well, for a cancel that came after the trim's last poll.
    if (result.outcome == SmartTrimResult::Outcome::Cancelled || cancelled_.load())
        return;
    if (result.outcome == SmartTrimResult::Outcome::Done) {
        method_.store(Method::Smart);
        emit progress(100);
        emit finished(job_.output);
        return;
    }
    {
        QMutexLocker lock(&mutex_);
        fallback_reason_ = result.reason;
    }
    // The reason names no file: paths may carry patient identifiers.
    print_line(QStringLiteral("Video save: re-encoding the whole range, since the video cannot "
                              "be cut by copying: %1")
                   .arg(result.reason));
    run_full();
}

void SaveTrimThread::run_full()
{
    // This thread blocks in wait() and runs no event loop, so a queued signal from the worker
    // would not be delivered; the direct connections below run the lambdas in the worker's thread
    // instead.
    FfmpegThread full(job_.full_command, job_.output, std::max(0.01, job_.end - job_.start));
    // The worker's signals are passed on from its thread; ours reach receivers queued.
    connect(
        &full, &FfmpegThread::progress, &full, [this](int p) { emit progress(p); },
        Qt::DirectConnection);
    connect(
        &full, &FfmpegThread::progress_info, &full,
        [this](double s, double v) { emit progress_info(s, v); }, Qt::DirectConnection);
    connect(
        &full, &FfmpegThread::finished, &full,
        [this](const QString &path) {
            method_.store(Method::Full);
            emit finished(path);
        },
        Qt::DirectConnection);
    connect(
        &full, &FfmpegThread::error, &full, [this](const QString &m) { emit error(m); },
        Qt::DirectConnection);
    {
        QMutexLocker lock(&mutex_);
        if (cancelled_.load())
            return;
        full_ = &full;
    }
    full.start();
    full.wait();
    QMutexLocker lock(&mutex_);
    // Cleared under the lock before the worker goes out of scope, so that cancel() cannot reach a
    // destroyed object.
    full_ = nullptr;
}

} // namespace tvm
