#pragma once

#include "core/cases/atypical_marks.h"
#include "core/timing/annotation_list.h"
#include "core/timing/timing_session.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tvm {

class EncryptionHandler;

// A case file read back: every value the main window restores, with what was missing kept
// apart from what was stored. Built by parse_case_document; applied by the window.
struct LoadedCase
{
    QString version = QStringLiteral("1.0"); // as stored (text form), "1.0" when missing
    bool no_video = false;

    // Saved with video (required there; a no-video case has none).
    QString video_path; // "video"."path" as stored
    std::optional<double> crop_start;
    std::optional<double> crop_end;

    std::optional<QStringList> steps; // only a non-empty list
    QString surgery_mode; // stored, or inferred from the documents
    std::optional<QString> date; // only a readable "yyyy-MM-dd"
    std::optional<QString> name;
    std::optional<QString> eye;
    std::optional<QString> modifiers;

    std::vector<StepRecord> records;
    int current_step = 0;
    double step_start = 0.0;
    double playback_speed = 1.0;
    std::vector<Annotation> annotations;
    nlohmann::ordered_json retinal_drawing; // null for none
    nlohmann::ordered_json vitreoretinal_skills; // null for none
    AtypicalMarks atypical;

    // Without video only.
    double total_time = 0.0;
    int handoff_count = 0;

    // The values the fields take: "" for a missing MRN or modifier, "OD" for a missing eye.
    QString name_or_empty() const { return name.value_or(QString()); }
    QString eye_or_default() const { return eye.value_or(QStringLiteral("OD")); }
    QString modifiers_or_empty() const { return modifiers.value_or(QString()); }
    bool vitreoretinal() const { return surgery_mode == QLatin1String("vitreoretinal"); }
};

// Reads a case file: a name ending in ".enc" is decrypted in memory with `handler`, any other
// is parsed as JSON text. Throws tvm::Error.
nlohmann::ordered_json read_case_document(const QString &path, const EncryptionHandler *handler);

// The stored version as text ("1.0" when missing).
QString case_version(const nlohmann::ordered_json &document);

// Takes a parsed case file apart. A case saved with video needs "metadata", "video"."path",
// "timing"."records", "current_step" and "step_start"; a no-video case needs nothing.
// Throws tvm::Error naming what is missing or malformed.
LoadedCase parse_case_document(const nlohmann::ordered_json &document);

// The video of a loaded case: the stored path when it exists, else a file of the same name
// beside the case file; absent when neither exists.
std::optional<QString> find_case_video(const QString &stored_path, const QString &case_file);

// Length of the loaded (already trimmed) video: frames / fps when the frame count is above 0,
// otherwise crop end minus crop start of the case file. Throws tvm::Error when that is needed
// and missing.
double loaded_case_length(const LoadedCase &loaded, double frame_count, double fps);

// The speed selector's entry that names `speed`: "1x", "1.5x", "0.25x", "2x".
QString speed_entry_text(double speed);

// Texts of the load messages.
QString version_mismatch_text(const QString &version);
QString case_loaded_text(const LoadedCase &loaded, int step_count);
QString no_video_case_loaded_text(const LoadedCase &loaded);

} // namespace tvm
