#pragma once

#include <QString>
#include <QStringList>

namespace tvm {

// The small scripts that replace the installed program after the application has quit.
// Pure text builders, so every system's script can be checked on any system.

enum class UpdateSystem { Windows, MacOS, Linux };

// The system this program was built for; every system other than Windows and macOS
// updates the Linux way.
UpdateSystem current_update_system();

// One apply script: its file name in the staging folder, its text, and how it is started
// (`program` with `arguments`, where the script's own path is the last argument).
struct UpdateScript
{
    QString file_name;
    QByteArray text;
    QString program;
    QStringList arguments;
};

// What an apply script works on. Every path is quoted for the script's shell.
struct ApplyTarget
{
    QString downloaded; // the verified download
    QString executable; // the running program's file, started again after the update
    QString script_path; // where the script will be written

    // The self-contained installation: its folder and the manifest that marks it (relative to
    // install_root). Windows and macOS refuse to run without that manifest; Linux replaces
    // the files it lists one by one.
    QString install_root;
    QString manifest;
    QString work_dir; // scratch folder for the unpacked archive and the backup
    QString state_file; // the script appends "result=installed" or "result=failed" and
                        // "message=..." here, for the next start to report
    qint64 pid = 0; // the program that must have ended before anything is replaced
};

UpdateScript make_update_script(UpdateSystem system, const ApplyTarget &target);

// How long the Linux script waits for the program to end before it gives up, untouched.
inline constexpr int APPLY_WAIT_FOR_QUIT_SECONDS = 60;

// The script's file name on `system` ("_update.bat" or "_update.sh").
QString update_script_name(UpdateSystem system);

// The application bundle of a macOS executable: the first folder upwards whose name ends in
// ".app", or the executable itself when there is none.
QString mac_bundle_of(const QString &executable);

// A word for bash: the text in single quotes, each inner quote written as '\''.
QString bash_quote(const QString &text);
// A word for a Windows batch file: the text in double quotes with each % doubled.
QString batch_quote(const QString &text);

} // namespace tvm
