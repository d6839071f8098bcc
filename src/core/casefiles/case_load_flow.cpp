/*
 * Takes a saved case from the choice of its file to the message that it is on screen. load_case
 * settles the path, and load_file reads and parses the document, then branches: a case without
 * video goes straight to the host, while the others first need locate_video to find the file. The
 * host does the restoring; this code fixes the order and calls case_restored only once a restore
 * has returned. Cancelling gives false, and so does an exception caught in load_file, after an
 * error box.
 */
#include "case_load_flow.h"

#include "base/error.h"
#include "base/prompts.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"

#include <QFileInfo>

#include <cstdio>

namespace tvm {

CaseLoader::CaseLoader(const CaseStorage &storage, Prompts &prompts, QWidget *dialog_parent)
    : storage_(storage)
    , prompts_(prompts)
    , dialog_parent_(dialog_parent)
{ }

bool CaseLoader::load_case(CaseLoadHost &host)
{
    // Asked before any choice of file, so a refusal ends the load with nothing else touched.
    if (!host.confirm_discard_unsaved_records())
        return false;
    QString path;
    // A present but empty path means cancelled: it skips the file dialog and stops at the
    // emptiness check below. Only an absent value opens the dialog.
    if (const std::optional<QString> chosen = host.choose_saved_case()) {
        path = *chosen;
    } else {
        path = prompts_.open_file(
            dialog_parent_, QStringLiteral("Load Case File"), host.last_video_dir(),
            QStringLiteral("Case Data Files (*.casedata *.casedata.enc);;All Files (*)"));
    }
    if (path.isEmpty())
        return false;
    // Remembered before the file is read, so the next dialog starts there even if this load fails.
    host.remember_video_dir(path);
    return load_file(host, path);
}

std::optional<QString> CaseLoader::locate_video(const QString &stored, const QString &case_file)
{
    // The user is asked only when the automatic search finds nothing.
    if (std::optional<QString> found = find_case_video(stored, case_file))
        return found;
    const bool ask = prompts_.question(
        dialog_parent_, QStringLiteral("Video Not Found"),
        QStringLiteral("Video file not found at:\n%1\n\nDo you want to locate it manually?")
            .arg(stored),
        Box::Yes);
    if (!ask)
        return std::nullopt;
    const QString chosen = prompts_.open_file(
        dialog_parent_, QStringLiteral("Locate Video File"), QFileInfo(stored).absolutePath(),
        QStringLiteral("Video Files (*.mp4 *.mov *.avi);;All Files (*)"));
    // A cancelled dialog gives an empty path; turning it into no value leaves the caller one test
    // for both ways of declining.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

bool CaseLoader::load_file(CaseLoadHost &host, const QString &path)
{
    try {
        // Logged before reading, so an attempt that then fails on reading is recorded too. Only
        // the file name is passed on, not its folder.
        host.log_access(QFileInfo(path).fileName());
        const nlohmann::ordered_json document
            = read_case_document(path, storage_.encryption_handler().get());
        const QString version = case_version(document);
        // Another version only brings up a warning; parsing goes ahead afterwards.
        if (version != QLatin1String("1.0")) {
            prompts_.warning(dialog_parent_, QStringLiteral("Version Mismatch"),
                             version_mismatch_text(version));
        }
        const LoadedCase loaded = parse_case_document(document);
        // Must come before the video search, or the user would be asked to locate a video the case
        // does not have.
        if (loaded.no_video)
            return _load_no_video_case(host, loaded, path);

        const std::optional<QString> video = locate_video(loaded.video_path, path);
        // Declining is not an error: the load ends without an error box and before the host has
        // restored anything.
        if (!video)
            return false;
        // If this throws, control jumps to the handler below, so neither case_restored nor the
        // success message follows.
        const int step_count = host.restore_case(loaded, *video, path);
        host.case_restored(path);
        prompts_.information(dialog_parent_, QStringLiteral("Case Loaded"),
                             case_loaded_text(loaded, step_count));
        return true;
    } catch (const std::exception &e) {
        // The error may name the case file or its video: while patient data is encrypted it
        // goes only to the box, not to the console (kept by desktop sessions in a journal).
        const QByteArray trace = (storage_._encryption_active()
                                      ? QStringLiteral("Load case failed (see the message box)\n")
                                      : QStringLiteral("Load case failed: %1\n").arg(error_text(e)))
                                     .toUtf8();
        std::fwrite(trace.constData(), 1, std::size_t(trace.size()), stderr);
        prompts_.critical(dialog_parent_, QStringLiteral("Load Error"),
                          QStringLiteral("Failed to load case file:\n") + error_text(e));
        return false;
    }
}

bool CaseLoader::_load_no_video_case(CaseLoadHost &host, const LoadedCase &loaded,
                                     const QString &path)
{
    // Runs inside load_file's try block, so an exception from the host is reported there and needs
    // no handling here.
    host.restore_no_video_case(loaded);
    host.case_restored(path);
    prompts_.information(dialog_parent_, QStringLiteral("Case Loaded"),
                         no_video_case_loaded_text(loaded));
    return true;
}

} // namespace tvm
