/*
 * Turns a saved case file into a LoadedCase and supplies the lookups and texts used around
 * loading. read_case_document gives the JSON, from an encrypted or a plain file, and
 * parse_case_document takes it apart through the small helpers at the top. Most optional values
 * that are missing or of the wrong type leave the LoadedCase default in place, while the values a
 * case with video depends on throw Error. The no-video flag is read early because it decides which
 * of the two rules holds for metadata, video and timing. The functions after the parser work on
 * their arguments alone and keep no state between calls.
 */
#include "case_loader.h"

#include "case_file.h"
#include "core/crypto/encryption_handler.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "core/timing/time_format.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace tvm {

namespace {

using json = nlohmann::ordered_json;

// The result points into `object` and is valid only as long as that JSON value lives unchanged. A
// parent that is not an object gives null like a missing key, so lookups can be chained without
// type checks. A key that holds JSON null still gives a non-null pointer.
const json *member(const json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value that is not a string comes back as its JSON text, so a stored number 12 reads as "12"
// and true as "true". Missing and null both give nothing.
std::optional<QString> text_member(const json &object, const char *key)
{
    const json *v = member(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    return QString::fromStdString(v->dump());
}

// `where` is only the dotted path for the message; the lookup uses `key`. A key holding null
// counts as present, so the caller must still check the type. The reference points into `object`.
const json &required(const json &object, const char *key, const char *where)
{
    const json *v = member(object, key);
    if (!v)
        throw Error(QStringLiteral("Missing key '%1'").arg(QLatin1String(where)));
    return *v;
}

double number(const json &value, const char *where)
{
    if (!value.is_number())
        throw Error(QStringLiteral("'%1' is not a number").arg(QLatin1String(where)));
    return value.get<double>();
}

// A count stored as any JSON number, whole part taken; absent when missing or beyond the
// range of int (converting such a number would be undefined behaviour).
std::optional<int> int_member(const json &object, const char *key)
{
    const json *v = member(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    const double d = v->get<double>();
    // The bounds lie one outside int and are excluded, because int(d) drops the fraction:
    // 2147483647.9 passes and becomes 2147483647, while 2147483648.0 is refused. Written as a
    // negation, the test also refuses NaN, for which both comparisons are false.
    if (!(d > double(std::numeric_limits<int>::min()) - 1.0
          && d < double(std::numeric_limits<int>::max()) + 1.0))
        return std::nullopt;
    return int(d);
}

// An explicit null means "no document", in line with the null that LoadedCase uses for none.
bool has_document(const json &object, const char *key)
{
    const json *v = member(object, key);
    return v && !v->is_null();
}

std::vector<StepRecord> records_of(const json &value)
{
    if (!value.is_array())
        throw Error(QStringLiteral("'timing.records' is not a list"));
    std::vector<StepRecord> out;
    for (const json &r : value)
        out.push_back(record_from_json(r));
    return out;
}

// Unlike records_of(), this takes a missing or wrongly typed list as no annotations instead of
// throwing.
std::vector<Annotation> annotations_of(const json &document)
{
    std::vector<Annotation> out;
    const json *list = member(document, "annotations");
    if (list && list->is_array()) {
        for (const json &a : *list)
            out.push_back(Annotation::from_json(a));
    }
    return out;
}

void read_metadata(const json &metadata, LoadedCase &loaded)
{
    if (const auto date = text_member(metadata, "date")) {
        // Only a real calendar day counts: "2024-02-30" has the right form but leaves `date`
        // unset. The stored text itself is kept, not a reformatted one.
        if (QDate::fromString(*date, QStringLiteral("yyyy-MM-dd")).isValid())
            loaded.date = date;
    }
    loaded.name = text_member(metadata, "name");
    loaded.eye = text_member(metadata, "eye");
    loaded.modifiers = text_member(metadata, "modifiers");
}

} // namespace

json read_case_document(const QString &path, const EncryptionHandler *handler)
{
    // The comparison is case-sensitive, so a name ending in ".ENC" is parsed as plain JSON.
    // `handler` may be null as long as the name does not end in ".enc".
    if (path.endsWith(QLatin1String(".enc"))) {
        if (!handler)
            throw Error(QStringLiteral("No encryption key is available to open %1").arg(path));
        return handler->decrypt_json(path);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    return parse_json_bytes(file.readAll());
}

QString case_version(const json &document)
{
    // A version stored as the number 1.0 also gives "1.0", through the JSON text form; an explicit
    // null gives the default.
    return text_member(document, "version").value_or(QStringLiteral("1.0"));
}

LoadedCase parse_case_document(const json &document)
{
    if (!document.is_object())
        throw Error(QStringLiteral("The case file does not hold a JSON object"));
    LoadedCase loaded;
    loaded.version = case_version(document);
    const json *video = member(document, "video");
    // Only the JSON boolean true makes a no-video case; 1 or "true" leaves it a case with video,
    // with all the required keys that brings.
    if (const json *nv = video ? member(*video, "no_video") : nullptr)
        loaded.no_video = nv->is_boolean() && nv->get<bool>();

    if (const json *proc = member(document, "procedure")) {
        if (const json *steps = member(*proc, "steps"); steps && steps->is_array()) {
            QStringList list;
            for (const json &s : *steps) {
                if (s.is_string())
                    list << QString::fromStdString(s.get<std::string>());
            }
            // Entries that are not strings were skipped above. If none is left, `steps` stays
            // unset, so a caller can tell "no usable list" from a list.
            if (!list.isEmpty())
                loaded.steps = list;
        }
    }
    loaded.annotations = annotations_of(document);
    loaded.atypical = atypical_of(document);
    if (const json *d = member(document, "retinal_drawing"))
        loaded.retinal_drawing = *d;
    if (const json *s = member(document, "vitreoretinal_skills"))
        loaded.vitreoretinal_skills = *s;

    // Stands in for a missing "metadata" or "timing" in a no-video case, so the same lookups run
    // and find nothing. Being static, it outlives the references bound to it below.
    static const json EMPTY = json::object();
    const json *metadata = member(document, "metadata");
    if (!loaded.no_video && !metadata)
        throw Error(QStringLiteral("Missing key 'metadata'"));
    read_metadata(metadata ? *metadata : EMPTY, loaded);

    // Surgical mode: stored, else inferred from the documents present.
    const std::optional<QString> mode
        = metadata ? text_member(*metadata, "surgery_mode") : std::nullopt;
    const bool has_drawing = has_document(document, "retinal_drawing");
    const bool has_skills = has_document(document, "vitreoretinal_skills");
    if (mode) {
        loaded.surgery_mode = *mode;
    } else {
        // Skills count towards the guess only without video: a video case that holds skills but no
        // drawing, and no stored mode, becomes "cataract".
        const bool vr = loaded.no_video ? (has_drawing || has_skills) : has_drawing;
        loaded.surgery_mode = vr ? QStringLiteral("vitreoretinal") : QStringLiteral("cataract");
    }

    if (const json *playback = member(document, "playback")) {
        if (const json *speed = member(*playback, "speed"); speed && speed->is_number())
            loaded.playback_speed = speed->get<double>();
    }

    const json *timing = member(document, "timing");
    if (loaded.no_video) {
        // Missing keys keep the LoadedCase defaults here, but a "records" value that is present
        // and not a list still throws.
        const json &t = timing ? *timing : EMPTY;
        if (const json *r = member(t, "records"))
            loaded.records = records_of(*r);
        if (const auto c = int_member(t, "current_step"))
            loaded.current_step = *c;
        if (const auto h = int_member(t, "handoff_count"))
            loaded.handoff_count = *h;
        if (const json *total = member(t, "total_time"); total && total->is_number())
            loaded.total_time = total->get<double>();
        // Fixed values for a case without video; the speed set here overrides whatever "playback"
        // gave above.
        loaded.step_start = 0.0;
        loaded.playback_speed = 1.0;
        return loaded;
    }

    if (!video)
        throw Error(QStringLiteral("Missing key 'video'"));
    const json &path = required(*video, "path", "video.path");
    if (!path.is_string())
        throw Error(QStringLiteral("'video.path' is not text"));
    loaded.video_path = QString::fromStdString(path.get<std::string>());
    // The crop bounds may be absent at this point. loaded_case_length() asks for them only when
    // the frame count or rate cannot give the length.
    if (const json *c = member(*video, "crop_start"); c && c->is_number())
        loaded.crop_start = c->get<double>();
    if (const json *c = member(*video, "crop_end"); c && c->is_number())
        loaded.crop_end = c->get<double>();

    if (!timing)
        throw Error(QStringLiteral("Missing key 'timing'"));
    loaded.records = records_of(required(*timing, "records", "timing.records"));
    const json &current = required(*timing, "current_step", "timing.current_step");
    // Stricter than int_member() in the no-video branch: 3 is accepted here, while 3.0 is a
    // floating-point JSON number and throws.
    if (!current.is_number_integer())
        throw Error(QStringLiteral("'timing.current_step' is not a whole number"));
    loaded.current_step = current.get<int>();
    loaded.step_start
        = number(required(*timing, "step_start", "timing.step_start"), "timing.step_start");
    return loaded;
}

std::optional<QString> find_case_video(const QString &stored_path, const QString &case_file)
{
    if (!stored_path.isEmpty() && QFileInfo(stored_path).isFile())
        return stored_path;
    // Only the last part of the stored path is kept, so a case folder moved together with its
    // video is still found: "/old/a.mp4" is looked for as "a.mp4" beside the case file. A path
    // without a file name ends the search.
    const QString name = QFileInfo(stored_path).fileName();
    if (name.isEmpty())
        return std::nullopt;
    const QString beside = QFileInfo(case_file).absoluteDir().filePath(name);
    if (QFileInfo(beside).isFile())
        return beside;
    return std::nullopt;
}

double loaded_case_length(const LoadedCase &loaded, double frame_count, double fps)
{
    // Both values must be above 0, which also avoids dividing by a zero rate: 300 frames at 30 fps
    // give 10 seconds. Otherwise crop bounds of 12.5 and 72.5 give 60.
    if (frame_count > 0.0 && fps > 0.0)
        return frame_count / fps;
    if (!loaded.crop_start || !loaded.crop_end)
        throw Error(QStringLiteral("Missing key 'video.crop_start' or 'video.crop_end'"));
    return *loaded.crop_end - *loaded.crop_start;
}

QString speed_entry_text(double speed)
{
    // The 'g' format drops trailing zeros, so 1.0 gives "1x" and 1.5 gives "1.5x". Fifteen digits
    // hide binary rounding: 0.30000000000000004 still reads "0.3x".
    return QString::number(speed, 'g', 15) + QLatin1Char('x');
}

QString version_mismatch_text(const QString &version)
{
    return QStringLiteral("This case file is version %1. Current version is 1.0.\n"
                          "Attempting to load anyway...")
        .arg(version);
}

// The completed count is the number of records, so three records with a `step_count` of 5 show
// "3/5". Only an unset value shows "N/A"; a stored empty text stays empty.
QString case_loaded_text(const LoadedCase &loaded, int step_count)
{
    const QString na = QStringLiteral("N/A");
    return QStringLiteral("Case loaded successfully:\n\nName: %1\nDate: %2\nEye: %3\n"
                          "Steps completed: %4/%5")
        .arg(loaded.name.value_or(na), loaded.date.value_or(na), loaded.eye.value_or(na))
        .arg(loaded.records.size())
        .arg(step_count);
}

// The loaded `name` is what appears under "MRN". Any mode other than "vitreoretinal" is shown as
// "Cataract".
QString no_video_case_loaded_text(const LoadedCase &loaded)
{
    return QStringLiteral("No-video case loaded successfully.\n\nMRN: %1\nMode: %2\nTotal time: %3")
        .arg(loaded.name.value_or(QStringLiteral("N/A")),
             loaded.vitreoretinal() ? QStringLiteral("Vitreoretinal") : QStringLiteral("Cataract"),
             format_mmss(loaded.total_time));
}

} // namespace tvm
