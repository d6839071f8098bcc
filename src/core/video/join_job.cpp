/*
 * Turns a list of video parts into one joined file by running ffmpeg workers step by step. start()
 * links the parts into a fresh work folder and picks the path: convert the parts that need it and
 * then join by copying, or join and encode everything in a single run. The conversions form a loop
 * driven by each worker's finished signal: on_conversion_finished() puts the output in its place
 * in join_order_ and either starts the next conversion or calls join(). Exceptions thrown while a
 * step is prepared and errors reported by a worker both end in fail(), which drops the folder.
 */
#include "join_job.h"

#include "base/error.h"
#include "ffmpeg_jobs.h"
#include "ffmpeg_work_folder.h"
#include "video_encoding.h"
#include "video_probe.h"

#include <QDir>

#include <algorithm>

namespace tvm {

JoinJob::JoinJob(const VideoTools &tools, QObject *parent)
    : QObject(parent)
    , tools_(tools)
{ }

JoinJob::~JoinJob()
{
    // Waits without limit, because the workers are children of this object and a QThread must not
    // be destroyed while it runs.
    cancel(-1);
}

void JoinJob::start(const QList<JoinPart> &parts)
{
    work_.reset();
    folder_.clear();
    to_convert_.clear();
    convert_links_.clear();
    convert_places_.clear();
    conversion_index_ = 0;
    join_order_.clear();
    // all_of is true for an empty list, so the emptiness test keeps a run without parts off the
    // encoding path. A single part that needs no conversion makes this false.
    reencode_ = !parts.isEmpty() && std::all_of(parts.begin(), parts.end(), [](const JoinPart &p) {
        return p.needs_conversion();
    });
    try {
        work_ = std::make_shared<FfmpegWorkFolder>();
        for (const JoinPart &part : parts) {
            const QString link
                = work_->link_to(part.source, QStringLiteral("part%1").arg(join_order_.size() + 1));
            if (!reencode_ && part.needs_conversion()) {
                to_convert_.append(part);
                convert_links_ << link;
                // join_order_ has not grown by this part yet, so its size is the part's place from
                // 0. With parts plain, MPEG, plain, the list becomes {1}, and entry 1 of
                // join_order_ is later replaced by the conversion. The three conversion lists stay
                // parallel under conversion_index_.
                convert_places_ << int(join_order_.size());
            }
            join_order_ << link;
        }
    } catch (const Error &e) {
        fail(e.message());
        return;
    }
    if (to_convert_.isEmpty())
        join();
    else
        start_next_conversion();
}

void JoinJob::fail(const QString &message)
{
    // State is cleared before the signal, so a slot called directly from it may start a new run
    // without having that run's folder dropped afterwards.
    work_.reset(); // gone unless the caller took it
    folder_.clear();
    emit error(message);
}

// Returns the worker unstarted, so that the caller can connect its own finished slot before
// anything can be emitted.
FfmpegThread *JoinJob::launch(const QStringList &cmd, const QString &output, double total_seconds)
{
    auto *worker = new FfmpegThread(cmd, output, total_seconds, this);
    connect(worker, &FfmpegThread::progress, this, &JoinJob::progress);
    connect(worker, &FfmpegThread::error, this, &JoinJob::fail);
    // QThread's own finished follows the end of run() whatever the outcome, unlike FfmpegThread's,
    // which carries the output path. After the deletion the QPointer members read as null.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    return worker;
}

QStringList JoinJob::encoder_for(const QString &source) const
{
    // The field order is probed per file, so each conversion keeps its own; a join that encodes
    // takes the arguments of its first part for the whole result.
    return encoder_args(tools_.hw_encoder)
        + interlaced_encoding_args(tools_.hw_encoder.value_or(QString()),
                                   ffprobe_field_order(source, tools_.ffprobe));
}

void JoinJob::start_next_conversion()
{
    if (conversion_index_ < 0 || conversion_index_ >= to_convert_.size())
        return;
    const JoinPart part = to_convert_.at(conversion_index_);
    const QString source = convert_links_.at(conversion_index_);
    emit converting(conversion_index_ + 1, int(to_convert_.size()), part.source);
    try {
        const QStringList encoder = encoder_for(source);
        const double total = ffprobe_duration(source, tools_.ffprobe);
        const QString output
            = work_->file_path(QStringLiteral("converted%1.mp4").arg(conversion_index_ + 1));
        conversion_thread_
            = launch(convert_command(tools_.ffmpeg, source, encoder, output), output, total);
        connect(conversion_thread_, &FfmpegThread::finished, this,
                &JoinJob::on_conversion_finished);
        conversion_thread_->start();
    } catch (const Error &e) {
        fail(e.message());
    }
}

void JoinJob::on_conversion_finished(const QString &output)
{
    emit progress(0);
    // A conversion the caller keeps moves to its place; the join reaches it by a link.
    const JoinPart part = to_convert_.at(conversion_index_);
    const int place = convert_places_.at(conversion_index_);
    try {
        if (part.converted.isEmpty()) {
            // With no place to keep it, the conversion stays in the work folder and goes with it.
            join_order_[place] = output;
        } else {
            // The move comes first, as the link must point at the final path. The link is numbered
            // by place in the join, not by conversion: place 2 gives "join3".
            move_replacing(output, part.converted);
            join_order_[place]
                = work_->link_to(part.converted, QStringLiteral("join%1").arg(place + 1));
        }
    } catch (const Error &e) {
        fail(e.message());
        return;
    }
    ++conversion_index_;
    if (conversion_index_ < to_convert_.size())
        start_next_conversion();
    else
        join();
}

void JoinJob::join()
{
    try {
        // Asked before the join is announced, so that a missing encoder leaves nothing behind.
        const QStringList encoder = reencode_ ? encoder_for(join_order_.value(0)) : QStringList();
        folder_ = work_->path();
        emit folder_made(folder_);
        const QString list = write_concat_list(folder_, join_order_);
        emit joining();
        const QString joined = work_->file_path(QString::fromLatin1(JOINED_FILE_NAME));
        double total = 0.0;
        // Measures the files actually joined, conversions included: parts of 60 and 30 seconds
        // give the worker a total of 90.
        for (const QString &part : std::as_const(join_order_))
            total += ffprobe_duration(part, tools_.ffprobe);
        const QStringList cmd = reencode_
            ? join_reencode_command(tools_.ffmpeg, list, encoder, joined)
            : join_copy_command(tools_.ffmpeg, list, joined);
        join_thread_ = launch(cmd, joined, total);
        connect(join_thread_, &FfmpegThread::finished, this, &JoinJob::finished);
        join_thread_->start();
    } catch (const Error &e) {
        fail(e.message());
    }
}

void JoinJob::cancel(int wait_ms)
{
    // Either pointer may be null, before its first launch or after its worker was deleted.
    for (FfmpegThread *worker : {conversion_thread_.data(), join_thread_.data()}) {
        if (worker && worker->isRunning()) {
            worker->cancel();
            worker->wait(wait_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                     : QDeadlineTimer(wait_ms));
        }
    }
}

bool JoinJob::is_running() const
{
    // Looks at live threads only, so it can be false for a moment between the end of one
    // conversion and the launch of the next step.
    return (conversion_thread_ && conversion_thread_->isRunning())
        || (join_thread_ && join_thread_->isRunning());
}

} // namespace tvm
