/*
 * Converts a case's timing state into the JSON document of a case file, and reads step records and
 * atypical marks back from such JSON. case_file_document does the assembling: it takes copies of
 * the records and annotations moved to the cropped video's time line, adds metadata, settings and
 * drawings, and lets put_atypical append the marks last. The snapshot itself is never changed.
 * Reading is strict for step records, where a wrong shape or type throws tvm::Error, but lenient
 * for atypical marks, where unusable input simply counts as no marks.
 */
#include "case_file.h"

#include "base/error.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>

namespace tvm {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString text_of(const nlohmann::ordered_json &value, const char *what)
{
    // Nothing is converted: a number or null in a text field throws, and the message carries the
    // field's name.
    if (!value.is_string())
        throw Error(QStringLiteral("Invalid step record: %1 is not text").arg(QLatin1String(what)));
    return QString::fromStdString(value.get<std::string>());
}

double number_of(const nlohmann::ordered_json &value, const char *what)
{
    // Integers pass as well as fractions, so 12 reads as 12.0, while null or the text "12" throws.
    if (!value.is_number())
        throw Error(
            QStringLiteral("Invalid step record: %1 is not a number").arg(QLatin1String(what)));
    return value.get<double>();
}

} // namespace

QString saved_at_now()
{
    using namespace std::chrono;
    // Seconds and fraction come from a single clock reading, so they cannot fall on different
    // sides of a second: 5000042 microseconds give 5 seconds and a fraction of 42.
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const qint64 seconds = micros / 1000000;
    const qint64 fraction = micros % 1000000;
    QString text
        = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Padding to six digits keeps the place value: 42 becomes ".000042", not ".42". Readers must
    // accept text with and without this part.
    if (fraction != 0)
        text += QStringLiteral(".%1").arg(fraction, 6, 10, QLatin1Char('0'));
    return text;
}

double shift_time(double seconds, double crop_start)
{
    // With a crop start of 10, the time 25 becomes 15, and 4, which lies before the crop, becomes
    // 0.
    return std::max(0.0, seconds - crop_start);
}

nlohmann::ordered_json record_to_json(const StepRecord &record)
{
    // The values carry no keys, only positions. record_from_json reads them by index, so the order
    // here and there must change together.
    return nlohmann::ordered_json::array({utf8(record.date), utf8(record.eye),
                                          utf8(record.modifier), utf8(record.step), record.start,
                                          record.end, record.duration});
}

StepRecord record_from_json(const nlohmann::ordered_json &value)
{
    // The size is checked before any indexing, because reading past the end of a constant JSON
    // array is undefined.
    if (!value.is_array() || value.size() != 7)
        throw Error(QStringLiteral("Invalid step record: expected seven values"));
    StepRecord r;
    r.date = text_of(value[0], "date");
    r.eye = text_of(value[1], "eye");
    r.modifier = text_of(value[2], "modifier");
    r.step = text_of(value[3], "step");
    r.start = number_of(value[4], "start");
    r.end = number_of(value[5], "end");
    r.duration = number_of(value[6], "duration");
    return r;
}

std::vector<StepRecord> shifted_records(const std::vector<StepRecord> &records, double crop_start)
{
    std::vector<StepRecord> out = records;
    for (StepRecord &r : out) {
        // Start and end are clamped separately and the duration stays as measured: with a crop
        // start of 10, a record from 4 to 16 becomes 0 to 6 and keeps its duration of 12. A record
        // wholly before the crop stays in the list as 0 to 0.
        r.start = shift_time(r.start, crop_start);
        r.end = shift_time(r.end, crop_start);
    }
    return out;
}

std::vector<Annotation> shifted_annotations(const std::vector<Annotation> &annotations,
                                            double crop_start)
{
    std::vector<Annotation> out = annotations;
    for (Annotation &a : out) {
        // An annotation without a time stays without one instead of landing at 0.
        if (a.timestamp)
            a.timestamp = shift_time(*a.timestamp, crop_start);
    }
    return out;
}

nlohmann::ordered_json case_metadata(const CaseSnapshot &snapshot, const QString &saved_at,
                                     bool trim)
{
    // Date and eye are taken trimmed in either case; the flag affects only the MRN and the
    // modifier.
    const CaseFields t = snapshot.fields.trimmed();
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["date"] = utf8(t.date);
    m["name"] = utf8(trim ? t.mrn : snapshot.fields.mrn);
    m["eye"] = utf8(t.eye);
    m["surgery_mode"] = utf8(snapshot.surgery_mode);
    m["modifiers"] = utf8(trim ? t.modifier : snapshot.fields.modifier);
    m["saved_at"] = utf8(saved_at);
    return m;
}

nlohmann::ordered_json stored_drawing(const CaseSnapshot &snapshot)
{
    // A default-constructed JSON value is null, so the key still appears in the document in other
    // modes.
    return snapshot.vitreoretinal() ? snapshot.retinal_drawing : nlohmann::ordered_json();
}

nlohmann::ordered_json stored_skills(const CaseSnapshot &snapshot)
{
    return snapshot.vitreoretinal() ? snapshot.vitreoretinal_skills : nlohmann::ordered_json();
}

nlohmann::ordered_json case_file_document(const CaseSnapshot &snapshot, const QString &csv_file,
                                          const QString &video_path, const QString &saved_at)
{
    using json = nlohmann::ordered_json;
    const double crop_start = snapshot.crop_start;

    json steps = json::array();
    for (const QString &s : snapshot.steps)
        steps.push_back(utf8(s));
    json records = json::array();
    for (const StepRecord &r : shifted_records(snapshot.records, crop_start))
        records.push_back(record_to_json(r));
    json annotations = json::array();
    for (const Annotation &a : shifted_annotations(snapshot.annotations, crop_start))
        annotations.push_back(a.to_json());

    // Ordered JSON keeps insertion order, so the sequence of these assignments is the sequence of
    // keys in the file.
    json doc = json::object();
    doc["version"] = CASE_FILE_VERSION;
    doc["metadata"] = case_metadata(snapshot, saved_at, true);
    doc["procedure"] = json::object();
    doc["procedure"]["steps"] = steps;
    doc["procedure"]["csv_file"] = utf8(csv_file);
    doc["video"] = json::object();
    doc["video"]["path"] = utf8(video_path);
    doc["video"]["combined_path"] = utf8(video_path);
    // The saved video already begins at the crop, so a crop from 10 to 70 is stored as 0 to 60.
    // The records, annotations and step start are shifted by the same amount and must stay in step
    // with it.
    doc["video"]["crop_start"] = 0.0;
    doc["video"]["crop_end"] = snapshot.crop_end - crop_start;
    doc["timing"] = json::object();
    doc["timing"]["current_step"] = snapshot.current_step;
    doc["timing"]["step_start"] = shift_time(snapshot.step_start, crop_start);
    doc["timing"]["records"] = records;
    doc["playback"] = json::object();
    doc["playback"]["speed"] = snapshot.playback_speed;
    doc["annotations"] = annotations;
    doc["retinal_drawing"] = stored_drawing(snapshot);
    doc["vitreoretinal_skills"] = stored_skills(snapshot);
    put_atypical(doc, snapshot.atypical);
    return doc;
}

void put_atypical(nlohmann::ordered_json &document, const AtypicalMarks &marks)
{
    if (marks.empty())
        return;
    // Created as an object, not left null, so that a case marked only as a whole stores an empty
    // "steps" object, the type atypical_of looks for.
    nlohmann::ordered_json steps = nlohmann::ordered_json::object();
    for (auto it = marks.step_reasons.cbegin(); it != marks.step_reasons.cend(); ++it)
        steps[utf8(it.key())] = utf8(it.value());
    document["atypical"] = {{"case", utf8(marks.case_reason.trimmed())}, {"steps", steps}};
}

AtypicalMarks atypical_of(const nlohmann::ordered_json &document)
{
    if (!document.is_object())
        return {};
    const auto found = document.find("atypical");
    if (found == document.end() || !found->is_object())
        return {};
    QString case_reason;
    // The two parts are read independently: a "case" entry of the wrong type leaves the reason
    // empty, yet the step reasons still count.
    if (const auto c = found->find("case"); c != found->end() && c->is_string())
        case_reason = QString::fromStdString(c->get<std::string>());
    QString steps_cell;
    // The object is turned back into JSON text because from_cells takes the steps as the text of a
    // table cell.
    if (const auto st = found->find("steps"); st != found->end() && st->is_object())
        steps_cell = QString::fromStdString(st->dump());
    // The table's own reading rules (trimmed, empty reasons dropped) apply to the file too.
    return AtypicalMarks::from_cells(case_reason, steps_cell);
}

} // namespace tvm
