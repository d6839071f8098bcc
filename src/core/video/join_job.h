#pragma once

#include "ffmpeg_thread.h"
#include "video_tools.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace tvm {

// One part of a join: the chosen file and, for a recorder's MPEG part, the H.264 file it
// is converted to before a stream-copy join (empty: the part is joined as it is).
struct JoinPart
{
    QString source;
    QString converted;
};

// The convert-then-join run that the import pipeline and the batch queue share. When every
// part needs converting, one ffmpeg run joins and encodes the sources at once; otherwise the
// MPEG parts are converted one after another and all parts are then joined by stream copy.
// The result is JOINED_FILE_NAME in the job's folder.
//
// Owned by the import pipeline or the batch queue, which say what each step means to the
// user (status texts, where the result goes). One run at a time: start() forgets the last
// one. A run ends in exactly one of finished(joined) and error(message), or in neither once
// cancelled.
class JoinJob final : public QObject
{
    Q_OBJECT

public:
    JoinJob(const VideoTools &tools, QObject *parent = nullptr);
    ~JoinJob() override;

    // Starts a run over `parts` in join order. `folder` holds the concat list and the
    // result; when empty, a new temporary folder is made as the join begins.
    void start(const QList<JoinPart> &parts, const QString &folder = QString());

    // Cancels running workers and waits up to `wait_ms` for each (-1: no limit).
    void cancel(int wait_ms);

    const QString &folder() const { return folder_; }
    FfmpegThread *conversion_thread() const { return conversion_thread_; }
    FfmpegThread *join_thread() const { return join_thread_; }
    bool is_running() const;

signals:
    // Before the conversion of part `number` (from 1) of the `count` to convert.
    void converting(int number, int count, const QString &source);
    // A new temporary folder for the join exists (only when start() was given none).
    void folder_made(const QString &folder);
    // The concat list is written and the join is about to run.
    void joining();
    void progress(int percent);
    void finished(const QString &joined);
    void error(const QString &message);

private:
    FfmpegThread *launch(const QStringList &cmd, const QString &output, double total_seconds);
    // The encoder arguments for a source, keeping its interlacing; throws without encoder.
    QStringList encoder_for(const QString &source) const;
    void start_next_conversion();
    void on_conversion_finished(const QString &output);
    void join();

    VideoTools tools_;
    QList<JoinPart> to_convert_;
    int conversion_index_ = 0;
    QStringList join_order_; // the parts, each converted one as its conversion
    bool reencode_ = false; // every part needed converting: join and encode in one run
    QString folder_;
    QPointer<FfmpegThread> conversion_thread_;
    QPointer<FfmpegThread> join_thread_;
};

} // namespace tvm
