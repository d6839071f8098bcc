#pragma once

#include "ffmpeg_thread.h"
#include "video_tools.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace tvm {

class FfmpegWorkFolder;

// One part of a join: the chosen file and, for a recorder's MPEG part, where the H.264 file
// it is converted to before a stream-copy join is kept (empty: the part is joined as it is,
// unless `convert` asks for a conversion that lives only in the job's work folder).
struct JoinPart
{
    QString source;
    QString converted;
    bool convert = false;

    bool needs_conversion() const { return convert || !converted.isEmpty(); }
};

// The convert-then-join run that the import pipeline and the batch queue share. When every
// part needs converting, one ffmpeg run joins and encodes the sources at once; otherwise the
// MPEG parts are converted one after another and all parts are then joined by stream copy.
// The result is JOINED_FILE_NAME in the job's folder.
//
// ffmpeg and ffprobe see only neutral names in a private work folder of the data directory
// (FfmpegWorkFolder): the sources as links "partN", the parts of the join as links "joinN",
// conversions written as "convertedN.mp4" and then moved to where they are kept. Their
// command lines, which any user of the machine can read, name no patient, and the concat
// list holds no name the user chose.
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

    // Starts a run over `parts` in join order, in a new work folder that holds the links,
    // the concat list and the result (the last run's folder goes, unless taken).
    void start(const QList<JoinPart> &parts);
    // The work folder of the last run, for a caller that keeps its result; the folder is
    // removed when the last holder lets it go.
    std::shared_ptr<FfmpegWorkFolder> work_folder() const { return work_; }

    // Cancels running workers and waits up to `wait_ms` for each (-1: no limit).
    void cancel(int wait_ms);

    const QString &folder() const { return folder_; }
    FfmpegThread *conversion_thread() const { return conversion_thread_; }
    FfmpegThread *join_thread() const { return join_thread_; }
    bool is_running() const;

signals:
    // Before the conversion of part `number` (from 1) of the `count` to convert.
    void converting(int number, int count, const QString &source);
    // The join is about to be written into the run's work folder.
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
    void fail(const QString &message);

    VideoTools tools_;
    std::shared_ptr<FfmpegWorkFolder> work_;
    QList<JoinPart> to_convert_;
    QStringList convert_links_; // the link to each part to convert
    QList<int> convert_places_; // where each conversion goes in join_order_
    int conversion_index_ = 0;
    QStringList join_order_; // the parts, each converted one as its conversion
    bool reencode_ = false; // every part needed converting: join and encode in one run
    QString folder_;
    QPointer<FfmpegThread> conversion_thread_;
    QPointer<FfmpegThread> join_thread_;
};

} // namespace tvm
