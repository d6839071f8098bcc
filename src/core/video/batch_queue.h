#pragma once

#include "ffmpeg_thread.h"
#include "video_tools.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

namespace tvm {

class JoinJob;

// One job of the batch queue: the chosen parts, where the joined video goes, and the
// job's work folder once its join runs.
struct BatchJob
{
    QStringList files;
    QString out_path;
    QString tmpdir;
};

// The job for `files` (dialog order): the output is "<first base name>_batch_combined.mp4"
// in the first file's folder (the current folder when the path has none).
BatchJob make_batch_job(const QStringList &files);

// Background queue of join jobs whose results are only written to disk; it never touches
// the case being timed. One job runs at a time, jobs added meanwhile wait in order.
//
// Owned by the main window. The window asks for the files (dialog "Select files for batch
// job", filter VIDEO_FILE_FILTER, starting in the remembered video folder), remembers the
// folder of the first file and calls add_to_batch_queue(files). It connects:
//   status(text)              -> the status line
//   progress(pct)             -> the progress bar (shared with the import pipeline)
//   label_changed(text)       -> batch_queue_label->setText
//   entry_added(name)         -> batch_list->addItem(name)
//   first_entry_removed()     -> delete batch_list->takeItem(0)
//   queue_visible_changed(on) -> batch_queue_label and batch_list setVisible(on)
// At close it calls cancel_workers(3000) and then remove_temp_folders().
class BatchQueue final : public QObject
{
    Q_OBJECT

public:
    static constexpr int START_DELAY_MS = 50;
    static constexpr int NEXT_JOB_DELAY_MS = 200;
    static constexpr const char *DIALOG_TITLE = "Select files for batch job";

    explicit BatchQueue(QObject *parent = nullptr);
    BatchQueue(const VideoTools &tools, QObject *parent = nullptr);
    ~BatchQueue() override;

    // Texts of the label and the status line.
    static QString processing_label(int done, int total, const QString &output_name);
    static QString processing_status(int done, int total, const QString &output_name);
    static QString converting_status(int index, int count, const QString &source_name,
                                     const std::optional<QString> &encoder);
    static QString concatenating_status(const QString &output_name);

    // Queues a job for the chosen files; does nothing for an empty list.
    void add_to_batch_queue(const QStringList &files);
    void _start_next_batch_job();
    void _on_batch_concat_finished(const QString &joined);
    void _on_batch_error(const QString &message);

    void cancel_workers(int wait_ms);
    void remove_temp_folders();

    bool batch_active() const { return batch_active_; }
    int batch_total() const { return batch_total_; }
    int batch_done() const { return batch_done_; }
    const QList<BatchJob> &batch_queue() const { return batch_queue_; }
    const std::optional<BatchJob> &current_job() const { return batch_current_job_; }
    FfmpegThread *batch_conv_thread() const;
    FfmpegThread *batch_concat_thread() const;

signals:
    void status(const QString &text);
    void progress(int percent);
    void label_changed(const QString &text);
    void entry_added(const QString &output_name);
    void first_entry_removed();
    void queue_visible_changed(bool visible);
    // Outcome of each job, after its status text (for callers that follow single jobs).
    void job_saved(const QString &out_path);
    void job_failed(const QString &message);

private:
    void end_current_job();

    VideoTools tools_;
    JoinJob *const join_;
    QList<BatchJob> batch_queue_;
    bool batch_active_ = false;
    int batch_total_ = 0;
    int batch_done_ = 0;
    std::optional<BatchJob> batch_current_job_;
};

} // namespace tvm
