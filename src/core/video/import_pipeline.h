#pragma once

#include "ffmpeg_thread.h"
#include "video_tools.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace tvm {

class FfmpegWorkFolder;
class JoinJob;

// Turns the clips the user chose with "load video parts" into one video the main window
// can open: MPG parts are re-encoded to H.264/AAC, other parts are taken as they are, and
// everything is joined in the chosen order by ffmpeg on worker threads (a JoinJob).
//
// Owned by the main window, which connects:
//   status(text)   -> the status line
//   progress(pct)  -> the progress bar
//   finished(path) -> _on_concat_finished(path)   (also used for a single non-MPG file)
//   error(message) -> _on_load_error(message)
// and, after its own checks and _set_load_busy(true), calls start(files). At close it calls
// cancel_workers(3000) and then remove_temp_folders().
class ImportPipeline final : public QObject
{
    Q_OBJECT

public:
    static constexpr int START_DELAY_MS = 50;

    enum class Route {
        OpenDirectly, // one file, not MPG: the window opens it itself
        ConcatAndEncode, // every part MPG: one ffmpeg run joins and encodes
        ConvertAndJoin, // otherwise: convert the MPG parts beside their sources, then copy-join
    };

    // Uses the process-wide tools (video_tools()) as they are at construction.
    explicit ImportPipeline(QObject *parent = nullptr);
    ImportPipeline(const VideoTools &tools, QObject *parent = nullptr);
    ~ImportPipeline() override;

    static Route route_for(const QStringList &files);
    static QString converting_status(const std::optional<QString> &encoder);
    // The "Timer" tab is offered once a procedure is named and a video is open.
    static bool _setup_complete(const QString &procedure_text, bool video_loaded);

    // Routes a non-empty list of chosen files (dialog order): status text, then the job.
    void start(const QStringList &files);

    // Shut-down: cancel running workers and wait up to `wait_ms` for each.
    void cancel_workers(int wait_ms);
    // Shut-down: delete the temporary folders of every join this pipeline made.
    void remove_temp_folders();

    // The work folder of the last join (the joined video lives there), in the data
    // directory; empty if none.
    const QString &concat_tmpdir() const { return concat_tmpdir_; }
    FfmpegThread *conv_thread() const;
    FfmpegThread *concat_thread() const;
    bool is_running() const;

signals:
    void status(const QString &text);
    void progress(int percent);
    void finished(const QString &path);
    void error(const QString &message);

private:
    void on_folder_made(const QString &folder);
    // An output path beside `source` with the extension ".mp4" that is none of `taken`.
    static QString conversion_output(const QString &source, const QStringList &taken);

    VideoTools tools_;
    JoinJob *const job_;
    QString concat_tmpdir_;
    QStringList earlier_tmpdirs_;
    QList<std::shared_ptr<FfmpegWorkFolder>> work_folders_;
};

} // namespace tvm
