/*
 * Takes the chosen video files, picks a route by how many of them are MPG parts, and hands the
 * work to one JoinJob. A single file of another kind needs no work and is reported as finished by
 * start itself. Otherwise start gives each MPG part a path for its converted file, and the job's
 * signals are passed on as the pipeline's own. Folders the job announces are remembered until
 * remove_temp_folders, because the joined video stays in use after the job.
 */
#include "import_pipeline.h"

#include "ffmpeg_jobs.h"
#include "ffmpeg_work_folder.h"
#include "join_job.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace tvm {

ImportPipeline::ImportPipeline(QObject *parent)
    : ImportPipeline(video_tools(), parent)
{ }

ImportPipeline::ImportPipeline(const VideoTools &tools, QObject *parent)
    : QObject(parent)
    , tools_(tools)
    , job_(new JoinJob(tools, this))
{
    connect(job_, &JoinJob::progress, this, &ImportPipeline::progress);
    connect(job_, &JoinJob::finished, this, &ImportPipeline::finished);
    connect(job_, &JoinJob::error, this, &ImportPipeline::error);
    connect(job_, &JoinJob::folder_made, this, &ImportPipeline::on_folder_made);
}

ImportPipeline::~ImportPipeline()
{
    // The workers are cancelled here, while the members that on_folder_made writes to still exist.
    cancel_workers(-1);
}

// A single MPG file also takes ConcatAndEncode, as 1 == 1. So would an empty list, as 0 == 0, but
// start returns before asking.
ImportPipeline::Route ImportPipeline::route_for(const QStringList &files)
{
    const auto mpg = std::count_if(files.begin(), files.end(), is_mpg_part);
    if (mpg == 0 && files.size() == 1)
        return Route::OpenDirectly;
    if (mpg == files.size())
        return Route::ConcatAndEncode;
    return Route::ConvertAndJoin;
}

QString ImportPipeline::converting_status(const std::optional<QString> &encoder)
{
    return QStringLiteral("converting... [encoder: %1]").arg(encoder_display_name(encoder));
}

bool ImportPipeline::_setup_complete(const QString &procedure_text, bool video_loaded)
{
    return !procedure_text.trimmed().isEmpty() && video_loaded;
}

void ImportPipeline::start(const QStringList &files)
{
    if (files.isEmpty())
        return;
    const Route route = route_for(files);
    if (route == Route::OpenDirectly) {
        emit status(QStringLiteral("loading video..."));
        const QString path = files.first();
        // The signal comes from the event loop, after start has returned. With this as context,
        // the timer does nothing if the pipeline is destroyed first.
        QTimer::singleShot(START_DELAY_MS, this, [this, path] { emit finished(path); });
        return;
    }

    QList<JoinPart> parts;
    // Holds all chosen files from the start, also those later in the list, and grows with each
    // output. So a.mpg and a.ts get a.mp4 and a_2.mp4; with a.mp4 chosen too, they get a_2.mp4 and
    // a_3.mp4.
    QStringList taken = files;
    for (const QString &file : files) {
        JoinPart part {file, QString()};
        if (is_mpg_part(file)) {
            part.converted = conversion_output(file, taken);
            taken << part.converted;
        }
        parts << part;
    }
    emit status(route == Route::ConcatAndEncode ? converting_status(tools_.hw_encoder)
                                                : QStringLiteral("converting/concatenating..."));
    // A conversion starts at once; a run that begins with the join starts a moment later.
    const bool converts_first = route == Route::ConvertAndJoin
        && std::any_of(parts.begin(), parts.end(),
                       [](const JoinPart &p) { return !p.converted.isEmpty(); });
    if (converts_first)
        job_->start(parts);
    else
        QTimer::singleShot(START_DELAY_MS, this, [this, parts] { job_->start(parts); });
}

QString ImportPipeline::conversion_output(const QString &source, const QStringList &taken)
{
    const QFileInfo info(source);
    const QDir dir = info.dir();
    const QString base = info.completeBaseName();
    // Beside the source with the same base name; a chosen part or another conversion of
    // the same selection under that name would be overwritten, so those get a number.
    QString output = dir.filePath(base + QStringLiteral(".mp4"));
    for (int n = 2; std::any_of(taken.begin(), taken.end(),
                                [&](const QString &t) { return same_path(t, output); });
         ++n)
        output = dir.filePath(QStringLiteral("%1_%2.mp4").arg(base).arg(n));
    return output;
}

void ImportPipeline::on_folder_made(const QString &folder)
{
    // A later join must not lose the folder of an earlier one, which remove_temp_folders still has
    // to delete.
    if (!concat_tmpdir_.isEmpty())
        earlier_tmpdirs_ << concat_tmpdir_;
    concat_tmpdir_ = folder;
    // The joined video lives there until the window lets it go.
    work_folders_ << job_->work_folder();
}

void ImportPipeline::cancel_workers(int wait_ms)
{
    job_->cancel(wait_ms);
}

void ImportPipeline::remove_temp_folders()
{
    for (const QString &folder : std::as_const(earlier_tmpdirs_))
        remove_folder(folder);
    earlier_tmpdirs_.clear();
    remove_folder(concat_tmpdir_);
    concat_tmpdir_.clear();
    // Gives up the pipeline's shares of the folder objects; each object goes, and its folder with
    // it, when no other share is left.
    work_folders_.clear();
}

FfmpegThread *ImportPipeline::conv_thread() const
{
    return job_->conversion_thread();
}

FfmpegThread *ImportPipeline::concat_thread() const
{
    return job_->join_thread();
}

bool ImportPipeline::is_running() const
{
    return job_->is_running();
}

} // namespace tvm
