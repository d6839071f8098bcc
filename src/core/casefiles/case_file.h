#pragma once

#include "case_folder.h"
#include "core/cases/atypical_marks.h"
#include "core/timing/annotation_list.h"
#include "core/timing/timing_session.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tvm {

// Format version of case files and autosave files.
inline constexpr const char *CASE_FILE_VERSION = "1.0";

// The timing state of the case on screen, as the main window holds it at the moment of a
// save or autosave. Times are seconds on the loaded video's time line.
struct CaseSnapshot
{
    CaseFields fields; // as shown in the "Setup" tab, not trimmed
    QString surgery_mode = QStringLiteral("cataract");
    QStringList steps;
    std::vector<StepRecord> records;
    int current_step = 0;
    double step_start = 0.0;
    int handoff_count = 0;
    std::vector<Annotation> annotations;
    double playback_speed = 1.0;
    std::optional<QString> video_path; // absolute; absent when no video is loaded
    double crop_start = 0.0;
    double crop_end = 0.0;
    // The drawing and skills documents of the vitreoretinal widgets (null when none).
    nlohmann::ordered_json retinal_drawing;
    nlohmann::ordered_json vitreoretinal_skills;
    AtypicalMarks atypical; // the case's atypical marks (none when empty)

    bool vitreoretinal() const { return surgery_mode == QLatin1String("vitreoretinal"); }
};

// Local date and time as ISO 8601 without zone, with ".ffffff" microseconds unless zero.
QString saved_at_now();

// A time moved to the saved video's time line: t - crop_start, not below 0.
double shift_time(double seconds, double crop_start);

nlohmann::ordered_json record_to_json(const StepRecord &record);
// Throws tvm::Error for anything but an array of seven values of the right kinds.
StepRecord record_from_json(const nlohmann::ordered_json &value);

// Records and annotations with their times moved by shift_time.
std::vector<StepRecord> shifted_records(const std::vector<StepRecord> &records, double crop_start);
std::vector<Annotation> shifted_annotations(const std::vector<Annotation> &annotations,
                                            double crop_start);

// The case file of a case saved with video: metadata of the trimmed fields, the step list,
// the master case table `csv_file`, the saved video at `video_path` running from 0 to the
// crop length, and the timing state on that video's time line.
nlohmann::ordered_json case_file_document(const CaseSnapshot &snapshot, const QString &csv_file,
                                          const QString &video_path, const QString &saved_at);

// The "metadata" object; `trim` selects trimmed or as-shown MRN and modifier.
nlohmann::ordered_json case_metadata(const CaseSnapshot &snapshot, const QString &saved_at,
                                     bool trim);

// The drawing and skills documents as stored: the snapshot's in vitreoretinal mode, null
// otherwise.
nlohmann::ordered_json stored_drawing(const CaseSnapshot &snapshot);
nlohmann::ordered_json stored_skills(const CaseSnapshot &snapshot);

// The atypical marks in a case file: the object "atypical" with "case" (the reason for the
// whole case) and "steps" (step column -> reason), written only when something is marked, so
// that an unmarked case's file is as before. Reading gives no marks for anything else.
void put_atypical(nlohmann::ordered_json &document, const AtypicalMarks &marks);
AtypicalMarks atypical_of(const nlohmann::ordered_json &document);

} // namespace tvm
