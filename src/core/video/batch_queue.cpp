#include "batch_queue.h"

#include "base/error.h"
#include "ffmpeg_jobs.h"
#include "join_job.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace tvm {

namespace {

QString file_name(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

BatchJob make_batch_job(const QStringList &files)
{
    BatchJob job;
    job.files = files;
    if (files.isEmpty())
        return job;
    const QString first = files.first();
    const bool has_folder = first.contains(QLatin1Char('/'))
        || QDir::toNativeSeparators(first).contains(QDir::separator());
    const QString folder = has_folder ? QFileInfo(first).path() : QDir::currentPath();
    job.out_path = QDir(folder).filePath(QFileInfo(first).completeBaseName()
                                         + QStringLiteral("_batch_combined.mp4"));
    return job;
}

BatchQueue::BatchQueue(QObject *parent)
    : BatchQueue(video_tools(), parent)
{ }

BatchQueue::BatchQueue(const VideoTools &tools, QObject *parent)
    : QObject(parent)
    , tools_(tools)
    , join_(new JoinJob(tools, this))
{
    connect(join_, &JoinJob::converting, this,
            [this](int number, int count, const QString &source) {
                emit status(converting_status(number, count, file_name(source), tools_.hw_encoder));
            });
    connect(join_, &JoinJob::folder_made, this, [this](const QString &folder) {
        if (_batch_current_job)
            _batch_current_job->tmpdir = folder;
    });
    connect(join_, &JoinJob::joining, this, [this] {
        if (_batch_current_job)
            emit status(concatenating_status(file_name(_batch_current_job->out_path)));
    });
    connect(join_, &JoinJob::progress, this, &BatchQueue::progress);
    connect(join_, &JoinJob::finished, this, &BatchQueue::_on_batch_concat_finished);
    connect(join_, &JoinJob::error, this, &BatchQueue::_on_batch_error);
}

BatchQueue::~BatchQueue()
{
    cancel_workers(-1);
}

QString BatchQueue::processing_label(int done, int total, const QString &output_name)
{
    return QStringLiteral("processing job %1 of %2: %3").arg(done).arg(total).arg(output_name);
}

QString BatchQueue::processing_status(int done, int total, const QString &output_name)
{
    return QStringLiteral("batch processing (%1/%2): %3").arg(done).arg(total).arg(output_name);
}

QString BatchQueue::converting_status(int index, int count, const QString &source_name,
                                      const std::optional<QString> &encoder)
{
    return QStringLiteral("batch converting (%1/%2): %3  [encoder: %4]")
        .arg(index)
        .arg(count)
        .arg(source_name, encoder_display_name(encoder));
}

QString BatchQueue::concatenating_status(const QString &output_name)
{
    return QStringLiteral("batch concatenating: %1").arg(output_name);
}

void BatchQueue::add_to_batch_queue(const QStringList &files)
{
    if (files.isEmpty())
        return;
    const BatchJob job = make_batch_job(files);
    if (!_batch_active) {
        _batch_total = 0;
        _batch_done = 0;
    }
    ++_batch_total;
    _batch_queue.append(job);
    emit entry_added(file_name(job.out_path));
    emit queue_visible_changed(true);
    if (!_batch_active) {
        _batch_active = true;
        QTimer::singleShot(START_DELAY_MS, this, &BatchQueue::_start_next_batch_job);
    }
}

void BatchQueue::_start_next_batch_job()
{
    if (_batch_queue.isEmpty()) {
        _batch_active = false;
        emit status(QStringLiteral("ready"));
        emit queue_visible_changed(false);
        return;
    }
    if (_batch_current_job)
        return;

    _batch_current_job = _batch_queue.takeFirst();
    emit first_entry_removed();
    ++_batch_done;
    const QString name = file_name(_batch_current_job->out_path);
    emit label_changed(processing_label(_batch_done, _batch_total, name));
    emit status(processing_status(_batch_done, _batch_total, name));

    // The parts are converted and joined in the job's work folder (JoinJob), where no name
    // the user chose reaches ffmpeg's command line or its concat list.
    QList<JoinPart> parts;
    for (const QString &file : std::as_const(_batch_current_job->files))
        parts << JoinPart {file, QString(), is_mpg_part(file)};
    join_->start(parts);
}

void BatchQueue::_on_batch_concat_finished(const QString &joined)
{
    if (!_batch_current_job)
        return;
    const QString out_path = _batch_current_job->out_path;
    bool saved = false;
    QString failure;
    try {
        move_replacing(joined, out_path);
        saved = true;
        emit status(QStringLiteral("batch saved: %1").arg(out_path));
    } catch (const Error &e) {
        failure = e.message();
        emit status(QStringLiteral("batch failed: %1").arg(failure));
    }
    end_current_job();
    if (saved)
        emit job_saved(out_path);
    else
        emit job_failed(failure);
}

void BatchQueue::_on_batch_error(const QString &message)
{
    std::printf("[BATCH ERROR] %s\n", message.toLocal8Bit().constData());
    std::fflush(stdout);
    emit status(QStringLiteral("batch error: %1").arg(message));
    end_current_job();
    emit job_failed(message);
}

void BatchQueue::end_current_job()
{
    if (_batch_current_job)
        remove_folder(_batch_current_job->tmpdir);
    _batch_current_job.reset();
    emit progress(0);
    QTimer::singleShot(NEXT_JOB_DELAY_MS, this, &BatchQueue::_start_next_batch_job);
}

void BatchQueue::cancel_workers(int wait_ms)
{
    join_->cancel(wait_ms);
}

void BatchQueue::remove_temp_folders()
{
    if (_batch_current_job)
        remove_folder(_batch_current_job->tmpdir);
}

FfmpegThread *BatchQueue::batch_conv_thread() const
{
    return join_->conversion_thread();
}

FfmpegThread *BatchQueue::batch_concat_thread() const
{
    return join_->join_thread();
}

} // namespace tvm
