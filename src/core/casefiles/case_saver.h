#pragma once

#include "case_file.h"
#include "core/video/save_trim_thread.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class QWidget;

namespace tvm {

class CaseStorage;
class FfmpegWorkFolder;
class Prompts;

// The state of a "replace" save that the main window takes over: the saved video becomes the
// loaded video, running from 0 to `length`, with the timing state on its time line.
struct SavedVideoState
{
    QString video_path;
    double length = 0.0;
    std::vector<StepRecord> records;
    double step_start = 0.0;
    std::vector<Annotation> annotations;
    AtypicalMarks atypical;
};

// What the save asks of the window that shows the case while it runs. Only the snapshot
// must be given; the rest does nothing (or gives nothing) unless the host overrides it.
class CaseSaverHost
{
public:
    virtual ~CaseSaverHost() = default;

    // The case on screen at the moment the save starts.
    virtual CaseSnapshot snapshot() const = 0;
    // The step's all-cases average ("Delta vs Avg" of the per-case table).
    virtual std::optional<double> step_average(const QString &step) const;
    // The temporary folder of the last joined import: a video there cannot be replaced.
    virtual std::optional<QString> concat_tmpdir() const;
    // Replace mode: note the playback position (ms) and release the open video.
    virtual double release_video();
    // Replace mode: the saved video became the loaded video.
    virtual void adopt_saved_video(const SavedVideoState &state);
    // Replace mode: open `path` again and show the picture at `position_ms`.
    virtual void reopen_video(const QString &path, double position_ms);
    // Vitreoretinal mode: tie the drawing to the written case file, name its PNG and give
    // its bytes. Without a path (empty) the PNG goes beside the case file.
    virtual void set_retinal_case_context(const QString &case_file);
    virtual QString retinal_export_path() const;
    virtual QByteArray drawing_png() const;
    // The ffmpeg encoder arguments; hw_encode_args() by default. Throws tvm::Error when no
    // H.264 encoder works.
    virtual QStringList encoder_args() const;
};

// Saves the case on screen (the main window's "save case"): checks, the video save mode,
// the case folder, the per-case table and the master-table row (asking before it overwrites
// a duplicate), then the trimmed video on a worker (copying what need not be re-encoded, or
// else the ffmpeg re-encode) and, once it is done, the case
// file and the drawing. Every question and message goes through Prompts. Owned by the main
// window, which connects the signals to its progress bar, status line, enabled state,
// statistics, audit log and analysis view.
class CaseSaver final : public QObject
{
    Q_OBJECT

public:
    static constexpr int STATUS_INTERVAL_MS = 1000;

    // `host` must outlive the saver.
    CaseSaver(CaseStorage &storage, Prompts &prompts, QWidget *dialog_parent, CaseSaverHost &host,
              QObject *parent = nullptr);
    ~CaseSaver() override;

    void save_case();
    // "replace", "both", or nothing when cancelled.
    std::optional<QString> _choose_video_save_mode(const QString &source);

    bool is_trimming() const;
    // The running trim worker (null when none); the window cancels it at close.
    SaveTrimThread *trim_thread() const { return trim_thread_; }
    // Cancels a running trim; neither the finishing nor the failing steps run.
    void cancel();

    void _on_trim_progress_info(double seconds, double speed);
    void _update_trim_status();
    void _on_trim_error(const QString &message);
    void _on_save_complete(const QString &table, const QString &video, const QString &case_file);

signals:
    void progress_range_changed(int minimum, int maximum);
    void progress_changed(int value);
    void status_changed(const QString &text, const QString &tooltip);
    // The window is to be disabled while the trim runs and enabled afterwards.
    void window_enabled_changed(bool enabled);
    // The case's table is now the master case table: reload the statistics.
    void master_table_changed(const QString &table);
    // The audit event of a new case (log_create with the user's name and this id).
    void case_created(const QString &case_id);
    // The whole save succeeded: refresh the analysis view and show its tab.
    void save_completed(const QString &table, const QString &video, const QString &case_file);
    // The save ended, successfully or not, after the trim began.
    void trim_ended();

private:
    // Everything the finishing steps need, kept from the moment the trim starts.
    struct PendingSave
    {
        QString mode;
        QString source;
        QString folder;
        QString name;
        QString video_path;
        QString per_case_table;
        QString case_file_path;
        QString staged_path;
        // Where ffmpeg runs; removed (with anything left in it) when the save is over.
        std::shared_ptr<FfmpegWorkFolder> work;
        double crop_start = 0.0;
        double crop_end = 0.0;
        CaseSnapshot snapshot;
        nlohmann::ordered_json document;
    };

    bool write_rows(const CaseSnapshot &snapshot, const CaseFields &fields, const QString &folder,
                    const QString &name, QString &per_case_written, QString &table);
    void start_trim(PendingSave pending, const QStringList &cmd);
    void on_trim_finished();
    void on_trim_failed(const QString &message);
    void finish(PendingSave &p);
    double now_seconds() const;
    void set_status(const QString &text, const QString &tooltip = {});
    void set_progress_range(int minimum, int maximum);

    CaseStorage &storage_;
    Prompts &prompts_;
    QWidget *dialog_parent_ = nullptr; // the main window, which outlives this
    CaseSaverHost &host_;

    QPointer<SaveTrimThread> trim_thread_;
    QTimer *trim_status_timer_ = nullptr;
    QElapsedTimer clock_;
    double trim_started_at_ = 0.0;
    double trim_last_update_ = 0.0;
    double trim_encoded_seconds_ = 0.0;
    double trim_speed_ = 0.0;
    double trim_duration_ = 0.0;
    std::optional<PendingSave> pending_;
};

} // namespace tvm
