/*
 * Runs queued join jobs one after another through a single JoinJob and reports their course by
 * signals. Adding a job to an idle queue starts a timer, whose slot makes the first entry the
 * current job and starts the join. The join's finished or error signal leads to end_current_job,
 * which clears the current job and schedules the next start. The run is over only when such a
 * start finds the queue empty, so the active flag stays set in the pauses between jobs.
 */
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
    // On Windows the conversion turns "/" into a backslash, so a path written with either
    // separator counts as having a folder.
    const bool has_folder = first.contains(QLatin1Char('/'))
        || QDir::toNativeSeparators(first).contains(QDir::separator());
    const QString folder = has_folder ? QFileInfo(first).path() : QDir::currentPath();
    // Only the last suffix is dropped: "clip.01.mpg" gives "clip.01_batch_combined.mp4".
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
    // The job learns its work folder only from this signal; until then the path is empty and the
    // cleanup has nothing to remove.
    connect(join_, &JoinJob::folder_made, this, [this](const QString &folder) {
        if (batch_current_job_)
            batch_current_job_->tmpdir = folder;
    });
    connect(join_, &JoinJob::joining, this, [this] {
        if (batch_current_job_)
            emit status(concatenating_status(file_name(batch_current_job_->out_path)));
    });
    connect(join_, &JoinJob::progress, this, &BatchQueue::progress);
    connect(join_, &JoinJob::finished, this, &BatchQueue::_on_batch_concat_finished);
    connect(join_, &JoinJob::error, this, &BatchQueue::_on_batch_error);
}

BatchQueue::~BatchQueue()
{
    // The cancel has to happen here, while join_ still exists: as a child object it is deleted
    // later, by QObject's destructor.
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
    // Both texts go into one arg() call. Chained calls would put the encoder's name into a source
    // name that itself contains "%4".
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
    // The counters restart only with a new run. Two jobs added while the first one runs raise the
    // total to 3, so the next label reads "job 2 of 3".
    if (!batch_active_) {
        batch_total_ = 0;
        batch_done_ = 0;
    }
    ++batch_total_;
    batch_queue_.append(job);
    emit entry_added(file_name(job.out_path));
    emit queue_visible_changed(true);
    // The flag is set before the delay, so a second job added within it does not schedule another
    // start.
    if (!batch_active_) {
        batch_active_ = true;
        QTimer::singleShot(START_DELAY_MS, this, &BatchQueue::_start_next_batch_job);
    }
}

void BatchQueue::_start_next_batch_job()
{
    if (batch_queue_.isEmpty()) {
        batch_active_ = false;
        emit status(QStringLiteral("ready"));
        emit queue_visible_changed(false);
        return;
    }
    // The running job schedules the next start when it ends, so the waiting entries are not
    // forgotten.
    if (batch_current_job_)
        return;

    batch_current_job_ = batch_queue_.takeFirst();
    emit first_entry_removed();
    // Counts jobs started, including the current one, so the first job is shown as 1 and failed
    // jobs count too.
    ++batch_done_;
    const QString name = file_name(batch_current_job_->out_path);
    emit label_changed(processing_label(batch_done_, batch_total_, name));
    emit status(processing_status(batch_done_, batch_total_, name));

    // The parts are converted and joined in the job's work folder (JoinJob), where no name
    // the user chose reaches ffmpeg's command line or its concat list.
    QList<JoinPart> parts;
    for (const QString &file : std::as_const(batch_current_job_->files))
        parts << JoinPart {file, QString(), is_mpg_part(file)};
    join_->start(parts);
}

void BatchQueue::_on_batch_concat_finished(const QString &joined)
{
    if (!batch_current_job_)
        return;
    // Copied because end_current_job resets the job before the outcome signal needs the path.
    const QString out_path = batch_current_job_->out_path;
    bool saved = false;
    QString failure;
    try {
        // The move must come before end_current_job, which deletes the work folder holding the
        // joined file.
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

// A failed join does not stop the queue: ending the job schedules the next one just as a success
// does.
void BatchQueue::_on_batch_error(const QString &message)
{
    std::printf("[BATCH ERROR] %s\n", message.toLocal8Bit().constData());
    std::fflush(stdout);
    emit status(QStringLiteral("batch error: %1").arg(message));
    end_current_job();
    emit job_failed(message);
}

// Expects the job's result to have been moved out already. It leaves the active flag alone; the
// start scheduled here either takes the next entry or ends the run.
void BatchQueue::end_current_job()
{
    if (batch_current_job_)
        remove_folder(batch_current_job_->tmpdir);
    batch_current_job_.reset();
    emit progress(0);
    QTimer::singleShot(NEXT_JOB_DELAY_MS, this, &BatchQueue::_start_next_batch_job);
}

// Neither the waiting entries nor the current job are changed here, so remove_temp_folders can be
// called afterwards.
void BatchQueue::cancel_workers(int wait_ms)
{
    join_->cancel(wait_ms);
}

void BatchQueue::remove_temp_folders()
{
    if (batch_current_job_)
        remove_folder(batch_current_job_->tmpdir);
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
