/*
 * Turns the records and notes of a case into three kinds of text: a phase for each video frame, an
 * EAF annotation document, and a CSV of steps with a verdict against earlier cases. The first two
 * rest on step_segments, which cuts overlapping records so that at most one step runs at any
 * moment. phases_text also needs the frame times that probe_frame_times obtains by running
 * ffprobe, and steps_csv takes its comparison figures in the form history_before returns. The
 * documents are built in memory and returned as bytes.
 */
#include "case_export.h"

#include "base/error.h"
#include "core/cases/step_columns.h"
#include "core/video/child_process.h"

#include <QBuffer>
#include <QDate>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <set>

namespace tvm {

namespace {

// Times are compared in whole microseconds: a mark taken at a frame's time must land on that
// frame even when the two were computed along different floating-point paths.
qint64 micros(double seconds)
{
    return std::llround(seconds * 1e6);
}

// Rounds to the nearest millisecond and lifts negative times to 0: a step from -0.2 to 1.5 seconds
// becomes 0 to 1500.
qint64 millis(double seconds)
{
    return std::max<qint64>(0, std::llround(seconds * 1e3));
}

// A tab or line break inside a step name would add a column or a row to the tab-separated phases
// table.
QString one_line(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

std::vector<double> from_first(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        // ffprobe prints microseconds: keep differences at that precision.
        const double first = times.front();
        for (double &t : times)
            t = double(micros(t - first)) / 1e6;
    }
    return times;
}

// Quotes a field only when it holds a comma, a quote or a line break. Inner quotes are doubled
// before the outer ones are added, so 5" becomes "5""".
QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString seconds_text(double seconds)
{
    return QString::number(seconds, 'f', 3);
}

// Judged by the file name's suffix alone, in any letter case; the content is not looked at.
QString mime_type(const QString &video_path)
{
    const QString suffix = QFileInfo(video_path).suffix().toLower();
    if (suffix == QLatin1String("mp4") || suffix == QLatin1String("m4v"))
        return QStringLiteral("video/mp4");
    if (suffix == QLatin1String("mov"))
        return QStringLiteral("video/quicktime");
    if (suffix == QLatin1String("mpg") || suffix == QLatin1String("mpeg"))
        return QStringLiteral("video/mpeg");
    if (suffix == QLatin1String("avi"))
        return QStringLiteral("video/x-msvideo");
    return QStringLiteral("video/*");
}

// One annotation of a tier, in milliseconds.
struct TimedText
{
    qint64 start = 0;
    qint64 end = 0;
    QString text;
};

// Both ends are rounded separately, so two segments sharing a boundary still share it in
// milliseconds. A segment from 1.2001 to 1.2004 has both ends at 1200 and is dropped.
std::vector<TimedText> step_annotations(const std::vector<StepRecord> &records)
{
    std::vector<TimedText> out;
    for (const StepSegment &s : step_segments(records)) {
        const qint64 start = millis(s.start);
        const qint64 end = millis(s.end);
        if (end > start) // shorter than a millisecond: nothing an annotation could show
            out.push_back({start, end, s.step});
    }
    return out;
}

// A note has a moment but no length, so it is shown for NOTE_SPAN_MS or until the next note,
// whichever is shorter. Notes without a finite time stamp have no place on the time line and are
// left out.
std::vector<TimedText> note_annotations(const std::vector<Annotation> &annotations)
{
    std::vector<TimedText> notes;
    for (const Annotation &a : annotations) {
        if (a.timestamp && std::isfinite(*a.timestamp))
            notes.push_back({millis(*a.timestamp), 0, a.text});
    }
    // The stable sort keeps notes of the same millisecond in their given order, which becomes the
    // order of their lines once merged. It also puts them side by side, so the merge need only
    // look at the last entry.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const TimedText &x, const TimedText &y) { return x.start < y.start; });
    // Notes of one moment become one annotation: annotations of a tier must not overlap.
    std::vector<TimedText> merged;
    for (const TimedText &n : notes) {
        if (!merged.empty() && merged.back().start == n.start)
            merged.back().text += QLatin1Char('\n') + n.text;
        else
            merged.push_back(n);
    }
    // After the merge the starts strictly increase, so cutting a note at the next start cannot
    // leave it empty.
    for (std::size_t i = 0; i < merged.size(); ++i) {
        qint64 end = merged[i].start + NOTE_SPAN_MS;
        if (i + 1 < merged.size())
            end = std::min(end, merged[i + 1].start);
        merged[i].end = end;
    }
    return merged;
}

// `annotation_id` is shared by reference between the tiers, which keeps ids unique across the
// document. `slot_ids` must hold the start and end of every item, because at() throws for a
// missing moment.
void write_tier(QXmlStreamWriter &xml, const QString &tier, const std::vector<TimedText> &items,
                const std::map<qint64, QString> &slot_ids, int &annotation_id)
{
    xml.writeStartElement(QStringLiteral("TIER"));
    xml.writeAttribute(QStringLiteral("LINGUISTIC_TYPE_REF"), QStringLiteral("default-lt"));
    xml.writeAttribute(QStringLiteral("TIER_ID"), tier);
    for (const TimedText &item : items) {
        xml.writeStartElement(QStringLiteral("ANNOTATION"));
        xml.writeStartElement(QStringLiteral("ALIGNABLE_ANNOTATION"));
        xml.writeAttribute(QStringLiteral("ANNOTATION_ID"),
                           QStringLiteral("a%1").arg(++annotation_id));
        xml.writeAttribute(QStringLiteral("TIME_SLOT_REF1"), slot_ids.at(item.start));
        xml.writeAttribute(QStringLiteral("TIME_SLOT_REF2"), slot_ids.at(item.end));
        xml.writeTextElement(QStringLiteral("ANNOTATION_VALUE"), item.text);
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

QByteArray run_ffprobe(const QString &ffprobe, const QStringList &args)
{
    QProcess process;
    prepare_child_process(process);
    // With the null device as input, ffprobe cannot read from the terminal or wait for it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(ffprobe, args);
    if (!process.waitForStarted(-1))
        throw Error(QStringLiteral("Cannot run %1: %2").arg(ffprobe, process.errorString()));
    // Waits without a time limit. QProcess keeps collecting output while it waits, so a long
    // listing does not fill the pipe and stall ffprobe.
    process.waitForFinished(-1);
    const QByteArray out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Only the first line of the error output is shown. Splitting empty text still gives one
        // empty string, so constFirst() is valid here and the exit code is reported instead.
        const QString detail = QString::fromUtf8(process.readAllStandardError())
                                   .trimmed()
                                   .split(QLatin1Char('\n'))
                                   .constFirst()
                                   .trimmed();
        throw Error(QStringLiteral("ffprobe could not read the video: %1")
                        .arg(detail.isEmpty()
                                 ? QStringLiteral("exit status %1").arg(process.exitCode())
                                 : detail));
    }
    return out;
}

} // namespace

std::optional<CaseExportFormat> case_export_format(const QString &name)
{
    if (name == QLatin1String("phases"))
        return CaseExportFormat::Phases;
    if (name == QLatin1String("eaf"))
        return CaseExportFormat::Eaf;
    if (name == QLatin1String("csv"))
        return CaseExportFormat::Csv;
    return std::nullopt;
}

// A step lasts until its own end or the next step's start, whichever comes first. An interrupted
// step is not resumed: A from 0 to 10 and B from 4 to 6 give A 0 to 4 and B 4 to 6, with nothing
// from 6 to 10. The result is sorted by start and free of overlaps, which phases_text relies on
// for its binary search; gaps are allowed.
std::vector<StepSegment> step_segments(const std::vector<StepRecord> &records)
{
    std::vector<const StepRecord *> running;
    for (const StepRecord &r : records) {
        // Records with a non-finite time or without a positive length in whole microseconds take
        // no part, so they cannot cut another step short either.
        if (std::isfinite(r.start) && std::isfinite(r.end) && micros(r.end) > micros(r.start))
            running.push_back(&r);
    }
    // Of two steps starting together the later mark wins, as a later start does.
    std::stable_sort(running.begin(), running.end(), [](const StepRecord *a, const StepRecord *b) {
        return micros(a->start) < micros(b->start);
    });
    std::vector<StepSegment> segments;
    for (std::size_t i = 0; i < running.size(); ++i) {
        const StepRecord &r = *running[i];
        double end = r.end;
        if (i + 1 < running.size() && micros(running[i + 1]->start) < micros(end))
            end = running[i + 1]->start;
        // Of two records with equal starts, the earlier one has just been cut to zero length and
        // drops out here.
        if (micros(end) > micros(r.start))
            segments.push_back({r.step, r.start, end});
    }
    return segments;
}

QByteArray phases_text(const std::vector<StepRecord> &records,
                       const std::vector<double> &frame_times)
{
    const std::vector<StepSegment> segments = step_segments(records);
    QByteArray out = "Frame\tPhase\n";
    const QByteArray idle = "idle";
    // Runs parallel to `segments`, converted once per segment rather than once per frame; the
    // index found below serves for both.
    std::vector<QByteArray> names;
    for (const StepSegment &s : segments)
        names.push_back(one_line(s.step).toUtf8());
    for (std::size_t frame = 0; frame < frame_times.size(); ++frame) {
        const qint64 t = micros(frame_times[frame]);
        // The last segment starting at or before t, if t lies before its end.
        const auto after = std::upper_bound(
            segments.begin(), segments.end(), t,
            [](qint64 time, const StepSegment &s) { return time < micros(s.start); });
        // Ends are exclusive: with a segment from 1.0 to 2.0, the frame at 1.0 gets the step and
        // the frame at 2.0 gets "idle" unless another segment starts there.
        const QByteArray *phase = &idle;
        if (after != segments.begin() && t < micros(std::prev(after)->end))
            phase = &names[std::size_t(std::prev(after) - segments.begin())];
        out += QByteArray::number(qulonglong(frame));
        out += '\t';
        out += *phase;
        out += '\n';
    }
    return out;
}

QByteArray eaf_document(const EafInput &input)
{
    const std::vector<TimedText> steps = step_annotations(input.records);
    const std::vector<TimedText> notes = note_annotations(input.annotations);

    // One time slot per distinct moment: adjacent steps share their boundary.
    std::set<qint64> moments;
    for (const auto *tier : {&steps, &notes}) {
        for (const TimedText &item : *tier) {
            moments.insert(item.start);
            moments.insert(item.end);
        }
    }
    // The set yields the moments in ascending order and the size is read before each insertion, so
    // 0, 1500 and 3000 become ts1, ts2 and ts3. The map keeps that order when TIME_ORDER is
    // written.
    std::map<qint64, QString> slot_ids;
    for (const qint64 m : moments)
        slot_ids.emplace(m, QStringLiteral("ts%1").arg(slot_ids.size() + 1));

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter xml(&buffer);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("ANNOTATION_DOCUMENT"));
    xml.writeAttribute(QStringLiteral("AUTHOR"), QString());
    xml.writeAttribute(QStringLiteral("DATE"), input.created.toString(Qt::ISODate));
    xml.writeAttribute(QStringLiteral("FORMAT"), QStringLiteral("3.0"));
    xml.writeAttribute(QStringLiteral("VERSION"), QStringLiteral("3.0"));
    // Declared before the attribute that uses it; otherwise the writer would make up a prefix of
    // its own.
    xml.writeNamespace(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"),
                       QStringLiteral("xsi"));
    xml.writeAttribute(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"),
                       QStringLiteral("noNamespaceSchemaLocation"),
                       QStringLiteral("http://www.mpi.nl/tools/elan/EAFv3.0.xsd"));

    xml.writeStartElement(QStringLiteral("HEADER"));
    xml.writeAttribute(QStringLiteral("MEDIA_FILE"), QString());
    xml.writeAttribute(QStringLiteral("TIME_UNITS"), QStringLiteral("milliseconds"));
    if (!input.video_path.isEmpty()) {
        const QFileInfo video(input.video_path);
        // Attributes written after writeEmptyElement belong to that element until something else
        // is written, so nothing may come between them.
        xml.writeEmptyElement(QStringLiteral("MEDIA_DESCRIPTOR"));
        xml.writeAttribute(
            QStringLiteral("MEDIA_URL"),
            QUrl::fromLocalFile(video.absoluteFilePath()).toString(QUrl::FullyEncoded));
        xml.writeAttribute(QStringLiteral("MIME_TYPE"), mime_type(input.video_path));
        // Found by annotation tools when the document is kept beside the video.
        xml.writeAttribute(QStringLiteral("RELATIVE_MEDIA_URL"),
                           QStringLiteral("./")
                               + QString::fromLatin1(QUrl::toPercentEncoding(video.fileName())));
    }
    xml.writeStartElement(QStringLiteral("PROPERTY"));
    xml.writeAttribute(QStringLiteral("NAME"), QStringLiteral("lastUsedAnnotationId"));
    // write_tier numbers every item of both tiers from 1 without gaps, so the total is also the
    // last id: five steps and two notes end at a7.
    xml.writeCharacters(QString::number(steps.size() + notes.size()));
    xml.writeEndElement();
    xml.writeEndElement(); // HEADER

    xml.writeStartElement(QStringLiteral("TIME_ORDER"));
    for (const auto &[moment, id] : slot_ids) {
        xml.writeEmptyElement(QStringLiteral("TIME_SLOT"));
        xml.writeAttribute(QStringLiteral("TIME_SLOT_ID"), id);
        xml.writeAttribute(QStringLiteral("TIME_VALUE"), QString::number(moment));
    }
    xml.writeEndElement();

    int annotation_id = 0;
    write_tier(xml, QStringLiteral("Steps"), steps, slot_ids, annotation_id);
    write_tier(xml, QStringLiteral("Notes"), notes, slot_ids, annotation_id);

    // Defines the type that both tiers name in LINGUISTIC_TYPE_REF; the two ids must stay the
    // same.
    xml.writeEmptyElement(QStringLiteral("LINGUISTIC_TYPE"));
    xml.writeAttribute(QStringLiteral("GRAPHIC_REFERENCES"), QStringLiteral("false"));
    xml.writeAttribute(QStringLiteral("LINGUISTIC_TYPE_ID"), QStringLiteral("default-lt"));
    xml.writeAttribute(QStringLiteral("TIME_ALIGNABLE"), QStringLiteral("true"));

    xml.writeEndElement(); // ANNOTATION_DOCUMENT
    xml.writeEndDocument();
    return bytes;
}

// NoComparison leaves the switch and gives an empty text, so its CSV field stays blank.
QString verdict_word(SplitVerdict verdict)
{
    switch (verdict) {
    case SplitVerdict::NoComparison:
        break;
    case SplitVerdict::NewBest:
        return QStringLiteral("new best");
    case SplitVerdict::Faster:
        return QStringLiteral("faster");
    case SplitVerdict::Slower:
        return QStringLiteral("slower");
    }
    return {};
}

// Each step in `records` gets an entry, which keeps its default values when there is nothing to
// compare with: no valid date, no Date column, no column for the step or no usable value in it.
std::map<QString, StepStats> history_before(const CaseTable &table,
                                            const std::optional<QString> &date,
                                            const std::vector<StepRecord> &records)
{
    std::map<QString, StepStats> history;
    for (const StepRecord &r : records)
        history[r.step] = {};
    const QDate before = date ? QDate::fromString(*date, QStringLiteral("yyyy-MM-dd")) : QDate();
    if (!before.isValid() || !table.has_column(QStringLiteral("Date")))
        return history;

    std::vector<int> earlier_rows;
    for (int row = 0; row < table.row_count(); ++row) {
        const QDate d = QDate::fromString(table.cell(row, QStringLiteral("Date")).text.trimmed(),
                                          QStringLiteral("yyyy-MM-dd"));
        // Strictly earlier, so cases of the same day, including a row for this case itself, do not
        // count as history.
        if (d.isValid() && d < before)
            earlier_rows.push_back(row);
    }
    for (auto &[step, stats] : history) {
        const QString column = step_to_csv_col(step);
        if (!table.has_column(column))
            continue;
        std::vector<double> values;
        for (const int row : earlier_rows) {
            // Cells without a finite number are skipped rather than counted as zero, which would
            // distort the average and the best time.
            if (const std::optional<double> v = table.cell(row, column).value();
                v && std::isfinite(*v))
                values.push_back(*v);
        }
        // An empty list has no minimum: dereferencing the result of min_element below needs at
        // least one value.
        if (values.empty())
            continue;
        stats.avg = StepStatistics::mean(values);
        stats.best = *std::min_element(values.begin(), values.end());
        stats.avg_best10 = StepStatistics::mean_of_best10(values);
    }
    return history;
}

// The verdict rests on the record's own `duration`, not on end minus start. Only the step name
// goes through csv_field, since the other fields are numbers or fixed words without commas.
QByteArray steps_csv(const std::vector<StepRecord> &records,
                     const std::map<QString, StepStats> &history, const QByteArray &line_end)
{
    QByteArray out = "step,start,end,duration,judgement" + line_end;
    for (const StepRecord &r : records) {
        const auto it = history.find(r.step);
        // A step absent from `history` is judged against default statistics.
        const StepStats stats = it == history.end() ? StepStats {} : it->second;
        const QStringList fields {csv_field(r.step), seconds_text(r.start), seconds_text(r.end),
                                  seconds_text(r.duration),
                                  verdict_word(judge_split(r.duration, stats.avg, stats.best))};
        out += fields.join(QLatin1Char(',')).toUtf8() + line_end;
    }
    return out;
}

// Reads lines of time and flags: "0.040000,K__" gives 0.04. Blank lines and packets flagged D,
// which are discarded and not shown, are skipped. A time that is not a number, such as "N/A",
// gives nullopt so that the caller can try another listing, whereas an empty listing gives an
// empty vector.
std::optional<std::vector<double>> frame_times_from_packets(const QByteArray &listing)
{
    std::vector<double> times;
    for (const QByteArray &raw : listing.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype comma = line.indexOf(',');
        const QByteArray pts = (comma < 0 ? line : line.left(comma)).trimmed();
        // Takes only the text up to the next comma, so further fields on the line are not searched
        // for a D.
        const QByteArray flags
            = comma < 0 ? QByteArray() : line.mid(comma + 1).split(',').constFirst();
        if (pts.isEmpty() || flags.contains('D'))
            continue;
        bool ok = false;
        const double t = pts.toDouble(&ok);
        if (!ok || !std::isfinite(t))
            return std::nullopt;
        times.push_back(t);
    }
    return from_first(std::move(times));
}

std::vector<double> frame_times_from_frames(const QByteArray &listing)
{
    std::vector<double> times;
    for (const QByteArray &raw : listing.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        bool ok = false;
        const double t = line.toDouble(&ok);
        // There is no other listing to fall back on here, so an unusable time is an error.
        // Skipping the frame instead would shift the number of each frame after it.
        if (!ok || !std::isfinite(t))
            throw Error(QStringLiteral("A frame of the video has no time stamp"));
        times.push_back(t);
    }
    return from_first(std::move(times));
}

// The packet listing is tried first because ffprobe can produce it without decoding. Listing
// frames means decoding the whole video, so it runs only when a packet lacks a usable time.
std::vector<double> probe_frame_times(const QString &video, const QString &ffprobe)
{
    const QStringList common {QStringLiteral("-v"), QStringLiteral("error"),
                              QStringLiteral("-select_streams"), QStringLiteral("v:0")};
    std::optional<std::vector<double>> times = frame_times_from_packets(run_ffprobe(
        ffprobe,
        common
            + QStringList {QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,flags"),
                           QStringLiteral("-of"), QStringLiteral("csv=p=0"), video}));
    if (!times) {
        times = frame_times_from_frames(run_ffprobe(
            ffprobe,
            common
                + QStringList {QStringLiteral("-show_entries"),
                               QStringLiteral("frame=best_effort_timestamp_time"),
                               QStringLiteral("-of"),
                               QStringLiteral("default=noprint_wrappers=1:nokey=1"), video}));
    }
    // Covers both listings: an empty packet listing does not start the second run but ends here.
    if (times->empty())
        throw Error(QStringLiteral("No video frames found in %1").arg(video));
    return *times;
}

} // namespace tvm
