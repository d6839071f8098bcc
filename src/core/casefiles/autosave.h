#pragma once

#include "case_file.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace tvm {

class CaseStorage;

// Folder of the data directory holding one autosave file per video.
inline constexpr const char *AUTOSAVE_FOLDER = "autosaves";

// "<data>/autosaves/<name>.autosave" (plain name; the storage appends ".enc" while encryption
// is in force). The name is the lower-case hex SHA-256 of the UTF-8 video path; while
// encryption is in force it is a digest of the path keyed with the user's key instead, since
// a plain hash of a path that holds a patient's name or MRN is found again by hashing likely
// paths. Creates the folder.
QString autosave_path(const CaseStorage &storage, const QString &video_path);

// The autosave document: the metadata with the fields as shown, the timing state as held
// (not shifted), the annotations and the drawing and skills documents.
nlohmann::ordered_json autosave_document(const CaseSnapshot &snapshot, const QString &saved_at);

// Writes the autosave of the case on screen; does nothing without a video. A failure prints
// "Autosave failed: {error}" and is otherwise ignored. Gives the path written, if any.
QString save_case_silent(const CaseStorage &storage, const CaseSnapshot &snapshot);

} // namespace tvm
