#pragma once

#include "case_file.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace tvm {

class CaseStorage;

// Folder of the data directory holding one autosave file per video.
inline constexpr const char *AUTOSAVE_FOLDER = "autosaves";

// "<data>/autosaves/<sha256 of the UTF-8 video path, lower-case hex>.autosave" (plain name;
// the storage appends ".enc" while encryption is in force). Creates the folder.
QString autosave_path(const QString &video_path);

// The autosave document: the metadata with the fields as shown, the timing state as held
// (not shifted), the annotations and the drawing and skills documents.
nlohmann::ordered_json autosave_document(const CaseSnapshot &snapshot, const QString &saved_at);

// Writes the autosave of the case on screen; does nothing without a video. A failure prints
// "Autosave failed: {error}" and is otherwise ignored. Gives the path written, if any.
QString save_case_silent(const CaseStorage &storage, const CaseSnapshot &snapshot);

} // namespace tvm
