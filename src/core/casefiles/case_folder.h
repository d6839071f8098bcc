#pragma once

#include <QString>

namespace tvm {

class CaseStorage;
class EncryptionHandler;

// Folder of the data directory that holds one folder per saved case.
inline constexpr const char *ANALYSES_FOLDER = "Surgery_Analyses";

// The four fields of the "Setup" tab that identify a case.
struct CaseFields
{
    QString date; // "yyyy-MM-dd"
    QString modifier;
    QString mrn;
    QString eye;

    // The same fields with surrounding white space removed.
    CaseFields trimmed() const;
    bool operator==(const CaseFields &) const = default;
};

// "[modifier] date mrn[eye]" (no brackets without a modifier) with characters that no file
// system accepts replaced by "_" and trailing dots and spaces removed. Expects trimmed fields.
QString case_folder_name(const CaseFields &fields);

// The name under which a case's folder and the files in it are stored, for its readable
// case folder name: while encryption is in force a keyed pseudonym that carries no patient
// data (the first 20 hexadecimal digits of HMAC-SHA256 of the readable name under the data
// key, so that the same case always gets the same name), otherwise the readable name itself.
QString stored_case_name(const CaseStorage &storage, const QString &readable_name);
// The pseudonym itself. Throws tvm::Error without a handler.
QString case_pseudonym(const EncryptionHandler &handler, const QString &readable_name);

// The case id written to the audit log: MRN + "_" + date + "_" + eye.
QString case_id(const CaseFields &fields);

// Absolute path of the case folder `name` inside "Surgery_Analyses", created with any missing
// parents. Throws tvm::Error when it cannot be created.
QString create_case_folder(const QString &name);

// Where a "both" save puts its video: "{name}.mp4", else the first free
// "{name} (trimmed N).mp4" for N = 1, 2, ...
QString free_video_path(const QString &folder, const QString &name);

// Where a "replace" save puts its video: the source itself when it already lies in the case
// folder, otherwise "{name}.mp4".
QString replace_video_path(const QString &folder, const QString &name, const QString &source);

// True when both paths name the same file after resolving symbolic links (ignoring case on
// Windows).
bool same_file_path(const QString &a, const QString &b);

// True when `file` lies directly in `folder` (same comparison as same_file_path).
bool lies_directly_in(const QString &file, const QString &folder);

// Creates a new empty file "<folder>/.trim-XXXXXX.mp4" exclusively, readable and writable by
// its owner only, and gives its path. Throws tvm::Error with the reason on failure.
QString create_staged_video(const QString &folder);

} // namespace tvm
