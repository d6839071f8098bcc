/*
 * Runs one ffmpeg command on a worker thread and turns its output into signals while it runs. run
 * owns the QProcess and does all work on it, while cancel only sets an atomic flag. The reading
 * loop sees that flag, after which the process is stopped and run returns without a closing
 * signal. Output goes line by line through an FfmpegProgressParser, whose last lines explain a
 * failed exit.
 */
#include "ffmpeg_thread.h"

#include "child_process.h"
#include "ffmpeg_progress.h"

#include <QProcess>
#include <QRegularExpression>

namespace tvm {

namespace {

// How often the reading loop looks at the cancel flag while ffmpeg is silent.
constexpr int POLL_MS = 50;

void stop_process(QProcess &proc)
{
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.terminate();
    if (!proc.waitForFinished(FfmpegThread::TERMINATE_GRACE_MS)) {
        proc.kill();
        proc.waitForFinished(-1);
    }
}

} // namespace

FfmpegThread::FfmpegThread(const QStringList &cmd, const QString &output_path,
                           std::optional<double> total_seconds, QObject *parent)
    : QThread(parent)
    , cmd_(prepare_ffmpeg_command(cmd))
    , output_path_(output_path)
    , total_seconds_(total_seconds)
{ }

FfmpegThread::~FfmpegThread()
{
    // A QThread must not be destroyed while its thread runs, so wait returns only once run has
    // stopped ffmpeg.
    if (isRunning()) {
        cancel();
        wait();
    }
}

void FfmpegThread::cancel()
{
    cancelled_.store(true);
}

void FfmpegThread::run()
{
    if (cmd_.isEmpty()) {
        emit error(QStringLiteral("Could not start FFmpeg: empty command"));
        return;
    }
    if (cancelled_.load())
        return;

    QProcess proc;
    prepare_child_process(proc);
    proc.setStandardInputFile(QProcess::nullDevice());
    // ffmpeg writes its messages to stderr; merged with the progress lines they reach the parser's
    // history.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(cmd_.first(), cmd_.mid(1));
    if (!proc.waitForStarted(-1)) {
        emit error(QStringLiteral("Could not start FFmpeg: %1").arg(proc.errorString()));
        return;
    }

    FfmpegProgressParser parser(total_seconds_);
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    QString pending;
    auto consume = [&](bool flush) {
        pending += QString::fromUtf8(proc.readAll());
        QStringList lines = pending.split(line_break);
        // The last piece may be a line still being written, so it waits for the next read: "spe"
        // and then "ed=2x" with a line break give one line, speed=2x. The final flush hands it
        // over as it is.
        pending = flush ? QString() : lines.takeLast();
        for (const QString &line : lines) {
            const ProgressUpdate update = parser.feed(line);
            if (update.percent)
                emit progress(*update.percent);
            if (update.info)
                emit progress_info(parser.seconds(), parser.speed());
        }
    };

    QString failure;
    while (!cancelled_.load()) {
        if (proc.state() == QProcess::NotRunning)
            break;
        // A silent ffmpeg makes this time out after POLL_MS, which is no failure; the loop goes on
        // and looks at the flag again.
        if (!proc.waitForReadyRead(POLL_MS) && proc.state() != QProcess::NotRunning
            && proc.error() != QProcess::Timedout && proc.error() != QProcess::UnknownError) {
            failure = proc.errorString();
            break;
        }
        consume(false);
    }
    if (!cancelled_.load() && failure.isEmpty() && proc.state() != QProcess::NotRunning
        && !proc.waitForFinished(-1))
        failure = proc.errorString();
    consume(true);
    stop_process(proc);

    if (cancelled_.load())
        return;
    if (!failure.isEmpty()) {
        emit error(QStringLiteral("FFmpeg processing failed: %1").arg(failure));
        return;
    }
    const int status
        = proc.exitStatus() == QProcess::CrashExit ? -proc.exitCode() : proc.exitCode();
    // A crash with code 0 would have status 0 too, hence the second test.
    if (status != 0 || proc.exitStatus() == QProcess::CrashExit) {
        emit error(QStringLiteral("FFmpeg exit code %1: ").arg(status)
                   + parser.last_lines(5).join(QLatin1Char('\n')));
        return;
    }
    emit progress(100);
    emit finished(output_path_);
}

} // namespace tvm
