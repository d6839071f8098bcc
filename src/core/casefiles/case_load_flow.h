#pragma once

#include "case_loader.h"

#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

namespace tvm {

class CaseStorage;
class Prompts;

// What loading a case needs from the main window. The window implements it (directly or
// through a small adapter) and owns it.
class CaseLoadHost
{
public:
    virtual ~CaseLoadHost() = default;

    // False stops the load: unsaved step records exist and the surgeon kept them.
    virtual bool confirm_discard_unsaved_records() = 0;
    virtual QString last_video_dir() = 0;
    // The saved case to load, chosen among the data directory's cases: its case file; empty
    // when the choice was cancelled; nothing when a case file elsewhere is to be asked for
    // with the file dialog (by default, and when there is no saved case to choose).
    virtual std::optional<QString> choose_saved_case() { return std::nullopt; }
    virtual void remember_video_dir(const QString &file_path) = 0;
    // Audit event log_access with the user's name, `file_name` and "Load case access".
    virtual void log_access(const QString &file_name) = 0;
    // Restores a case saved with video from `video` (the located file): step list and
    // statistics, mode, fields, the opened video and its length (loaded_case_length), the
    // timing state, speed, annotations, drawings, slider, step table and status. Throws on
    // failure (e.g. Error("Failed to open video file")). Gives the number of steps listed.
    virtual int restore_case(const LoadedCase &loaded, const QString &video,
                             const QString &case_file)
        = 0;
    // Restores a case without video (no capture, "No video" labels, status).
    virtual void restore_no_video_case(const LoadedCase &loaded) = 0;
    // The case of `case_file` is on screen now (after either restore).
    virtual void case_restored(const QString &case_file) { Q_UNUSED(case_file); }
};

// The main window's "load saved case": asks for a case file, reads it (decrypting a ".enc"
// file in memory), warns about another version, finds a moved video beside the case file or
// asks for it, and hands the case to the host. Every message goes through Prompts.
class CaseLoader final
{
public:
    CaseLoader(const CaseStorage &storage, Prompts &prompts, QWidget *dialog_parent);

    // The whole action; true when a case was restored.
    bool load_case(CaseLoadHost &host);
    // From the chosen file on (what load_case does after the file dialog).
    bool load_file(CaseLoadHost &host, const QString &path);

private:
    bool _load_no_video_case(CaseLoadHost &host, const LoadedCase &loaded, const QString &path);
    std::optional<QString> locate_video(const QString &stored, const QString &case_file);

    const CaseStorage &storage_;
    Prompts &prompts_;
    QWidget *dialog_parent_ = nullptr; // the main window, which outlives this
};

} // namespace tvm
