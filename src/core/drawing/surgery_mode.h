#pragma once

#include <QString>

#include <functional>
#include <optional>

// Surgical modes, and the names and paths that tie a case's retinal drawing to the case.
namespace tvm::surgery {

inline constexpr const char *CATARACT = "cataract";
inline constexpr const char *VITREORETINAL = "vitreoretinal";
inline constexpr const char *UNNAMED_CASE = "Unnamed surgery";
inline constexpr const char *DRAWING_SUFFIX = "_retinal-drawing.png";

// "vitreoretinal" stays; every other value (stored or asked for) means cataract.
QString normalize_mode(const QString &mode);

// The four case fields as the "Setup" tab holds them, already trimmed; `date` as yyyy-MM-dd.
struct CaseKey
{
    QString date;
    QString modifier;
    QString name;
    QString eye;
    bool operator==(const CaseKey &) const = default;
};

// The case folder name: "[modifier] date name[eye]" (no brackets without a modifier),
// with characters that no file system accepts replaced by "_" and trailing dots and spaces
// removed.
QString case_folder_name(const CaseKey &key);

// A drawing path tied to a saved or loaded case, valid while the case fields still match.
struct CaseContext
{
    CaseKey key;
    QString path;
};

// The context of a case file: its name without ".enc" and ".casedata", plus the drawing
// suffix, in the case file's folder.
CaseContext context_for_case_file(const QString &case_file, const CaseKey &current);

// Where the current case's drawing goes: the context's path while its key matches,
// otherwise "<analyses_dir>/<base>/<base>_retinal-drawing.png" with "Unnamed surgery" for an
// empty name. `stored_name` gives the stored name of a case folder name (none: itself).
QString drawing_export_path(const CaseKey &current, const std::optional<CaseContext> &context,
                            const QString &analyses_dir,
                            const std::function<QString(const QString &)> &stored_name = {});

} // namespace tvm::surgery
