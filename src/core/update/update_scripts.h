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

// `downloaded` is the verified download, `executable` the running program's file and
// `script_path` where the script will be written. Every path is quoted for the script's shell.
UpdateScript make_update_script(UpdateSystem system, const QString &downloaded,
                                const QString &executable, const QString &script_path);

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
