#include "import_pipeline.h"

#include "base/error.h"
#include "ffmpeg_jobs.h"
#include "video_encoding.h"
#include "video_probe.h"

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
{ }

ImportPipeline::~ImportPipeline()
{
    cancel_workers(-1);
}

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
    switch (route_for(files)) {
    case Route::OpenDirectly: {
        emit status(QStringLiteral("loading video..."));
        const QString path = files.first();
        QTimer::singleShot(START_DELAY_MS, this, [this, path] { emit finished(path); });
        return;
    }
    case Route::ConcatAndEncode:
        emit status(converting_status(tools_.hw_encoder));
        QTimer::singleShot(START_DELAY_MS, this, [this, files] { _concat_and_encode(files); });
        return;
    case Route::ConvertAndJoin:
        break;
    }

    emit status(QStringLiteral("converting/concatenating..."));
    _to_convert.clear();
    _converted.clear();
    _original_file_order.clear();
    _conv_index = 0;
    QStringList taken = files;
    for (const QString &file : files) {
        if (is_mpg_part(file)) {
            const QString output = conversion_output(file, taken);
            taken << output;
            _to_convert.append({file, output});
            _original_file_order << output;
        } else {
            _converted << file;
            _original_file_order << file;
        }
    }
    if (!_to_convert.isEmpty())
        _start_next_conversion();
    else
        QTimer::singleShot(START_DELAY_MS, this,
                           [this, order = _original_file_order] { _concat_converted(order); });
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

FfmpegThread *ImportPipeline::launch(const QStringList &cmd, const QString &output,
                                     double total_seconds)
{
    auto *worker = new FfmpegThread(cmd, output, total_seconds, this);
    connect(worker, &FfmpegThread::progress, this, &ImportPipeline::progress);
    connect(worker, &FfmpegThread::error, this, &ImportPipeline::error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    return worker;
}

void ImportPipeline::_concat_and_encode(const QStringList &files)
{
    begin_join(files, true);
}

void ImportPipeline::_concat_converted(const QStringList &files)
{
    begin_join(files, false);
}

void ImportPipeline::begin_join(const QStringList &files, bool reencode)
{
    try {
        QStringList encoder;
        if (reencode)
            encoder = encoder_args(tools_.hw_encoder)
                + interlaced_encoding_args(tools_.hw_encoder.value_or(QString()),
                                           ffprobe_field_order(files.value(0), tools_.ffprobe));
        if (!_concat_tmpdir.isEmpty())
            earlier_tmpdirs_ << _concat_tmpdir;
        _concat_tmpdir = make_temp_folder();
        const QString list = write_concat_list(_concat_tmpdir, files);
        const QString joined = QDir(_concat_tmpdir).filePath(QString::fromLatin1(JOINED_FILE_NAME));
        double total = 0.0;
        for (const QString &file : files)
            total += ffprobe_duration(file, tools_.ffprobe);
        const QStringList cmd = reencode
            ? join_reencode_command(tools_.ffmpeg, list, encoder, joined)
            : join_copy_command(tools_.ffmpeg, list, joined);
        _concat_thread = launch(cmd, joined, total);
        connect(_concat_thread, &FfmpegThread::finished, this, &ImportPipeline::finished);
        _concat_thread->start();
    } catch (const Error &e) {
        emit error(e.message());
    }
}

void ImportPipeline::_start_next_conversion()
{
    if (_conv_index < 0 || _conv_index >= _to_convert.size())
        return;
    const auto [source, output] = _to_convert.at(_conv_index);
    try {
        const QStringList encoder = encoder_args(tools_.hw_encoder)
            + interlaced_encoding_args(tools_.hw_encoder.value_or(QString()),
                                       ffprobe_field_order(source, tools_.ffprobe));
        const double total = ffprobe_duration(source, tools_.ffprobe);
        _conv_thread
            = launch(convert_command(tools_.ffmpeg, source, encoder, output), output, total);
        connect(_conv_thread, &FfmpegThread::finished, this, &ImportPipeline::_on_conv_finished);
        _conv_thread->start();
    } catch (const Error &e) {
        emit error(e.message());
    }
}

void ImportPipeline::_on_conv_finished(const QString &output)
{
    emit progress(0);
    _converted << output;
    ++_conv_index;
    if (_conv_index < _to_convert.size())
        _start_next_conversion();
    else
        _concat_converted(_original_file_order);
}

void ImportPipeline::cancel_workers(int wait_ms)
{
    for (FfmpegThread *worker : {_conv_thread.data(), _concat_thread.data()}) {
        if (worker && worker->isRunning()) {
            worker->cancel();
            worker->wait(wait_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                     : QDeadlineTimer(wait_ms));
        }
    }
}

void ImportPipeline::remove_temp_folders()
{
    for (const QString &folder : std::as_const(earlier_tmpdirs_))
        remove_folder(folder);
    earlier_tmpdirs_.clear();
    remove_folder(_concat_tmpdir);
    _concat_tmpdir.clear();
}

bool ImportPipeline::is_running() const
{
    return (_conv_thread && _conv_thread->isRunning())
        || (_concat_thread && _concat_thread->isRunning());
}

} // namespace tvm
