#include "batch_queue.h"

#include "base/error.h"
#include "ffmpeg_jobs.h"
#include "video_encoding.h"
#include "video_probe.h"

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
{ }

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

    try {
        _batch_current_job->tmpdir = make_temp_folder();
    } catch (const Error &e) {
        _on_batch_error(e.message());
        return;
    }

    // Converted parts are numbered by their place in the job, so two parts with the same
    // base name from different folders (or one named like the joined file) never clash.
    const QDir tmp(_batch_current_job->tmpdir);
    _batch_to_convert.clear();
    _batch_converted.clear();
    _batch_conv_index = 0;
    batch_join_order_.clear();
    const QStringList &files = _batch_current_job->files;
    for (int i = 0; i < files.size(); ++i) {
        if (is_mpg_part(files[i])) {
            const QString output = tmp.filePath(QStringLiteral("part%1_%2.mp4")
                                                    .arg(i + 1)
                                                    .arg(QFileInfo(files[i]).completeBaseName()));
            _batch_to_convert.append({files[i], output});
            batch_join_order_ << output;
        } else {
            batch_join_order_ << files[i];
        }
    }

    if (_batch_to_convert.size() == files.size()) {
        batch_reencode_ = true;
        batch_join_order_ = files;
        _batch_concat_for_current_job();
    } else if (!_batch_to_convert.isEmpty()) {
        batch_reencode_ = false;
        start_next_batch_conversion();
    } else {
        batch_reencode_ = false;
        _batch_concat_for_current_job();
    }
}

FfmpegThread *BatchQueue::launch(const QStringList &cmd, const QString &output,
                                 double total_seconds)
{
    auto *worker = new FfmpegThread(cmd, output, total_seconds, this);
    connect(worker, &FfmpegThread::progress, this, &BatchQueue::progress);
    connect(worker, &FfmpegThread::error, this, &BatchQueue::_on_batch_error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    return worker;
}

void BatchQueue::start_next_batch_conversion()
{
    const auto [source, output] = _batch_to_convert.at(_batch_conv_index);
    emit status(converting_status(_batch_conv_index + 1, int(_batch_to_convert.size()),
                                  file_name(source), tools_.hw_encoder));
    try {
        const QStringList encoder = encoder_args(tools_.hw_encoder)
            + interlaced_encoding_args(tools_.hw_encoder.value_or(QString()),
                                       ffprobe_field_order(source, tools_.ffprobe));
        const double total = ffprobe_duration(source, tools_.ffprobe);
        _batch_conv_thread
            = launch(convert_command(tools_.ffmpeg, source, encoder, output), output, total);
        connect(_batch_conv_thread, &FfmpegThread::finished, this,
                &BatchQueue::on_batch_conv_finished);
        _batch_conv_thread->start();
    } catch (const Error &e) {
        _on_batch_error(e.message());
    }
}

void BatchQueue::on_batch_conv_finished(const QString &output)
{
    emit progress(0);
    _batch_converted << output;
    ++_batch_conv_index;
    if (_batch_conv_index < _batch_to_convert.size())
        start_next_batch_conversion();
    else
        _batch_concat_for_current_job();
}

void BatchQueue::_batch_concat_for_current_job()
{
    if (!_batch_current_job)
        return;
    try {
        QStringList encoder;
        if (batch_reencode_)
            encoder = encoder_args(tools_.hw_encoder)
                + interlaced_encoding_args(
                          tools_.hw_encoder.value_or(QString()),
                          ffprobe_field_order(batch_join_order_.value(0), tools_.ffprobe));
        const QString list = write_concat_list(_batch_current_job->tmpdir, batch_join_order_);
        emit status(concatenating_status(file_name(_batch_current_job->out_path)));
        const QString joined
            = QDir(_batch_current_job->tmpdir).filePath(QString::fromLatin1(JOINED_FILE_NAME));
        double total = 0.0;
        for (const QString &part : std::as_const(batch_join_order_))
            total += ffprobe_duration(part, tools_.ffprobe);
        const QStringList cmd = batch_reencode_
            ? join_reencode_command(tools_.ffmpeg, list, encoder, joined)
            : join_copy_command(tools_.ffmpeg, list, joined);
        _batch_concat_thread = launch(cmd, joined, total);
        connect(_batch_concat_thread, &FfmpegThread::finished, this,
                &BatchQueue::_on_batch_concat_finished);
        _batch_concat_thread->start();
    } catch (const Error &e) {
        _on_batch_error(e.message());
    }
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
    for (FfmpegThread *worker : {_batch_conv_thread.data(), _batch_concat_thread.data()}) {
        if (worker && worker->isRunning()) {
            worker->cancel();
            worker->wait(wait_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                     : QDeadlineTimer(wait_ms));
        }
    }
}

void BatchQueue::remove_temp_folders()
{
    if (_batch_current_job)
        remove_folder(_batch_current_job->tmpdir);
}

} // namespace tvm
