#include "update_scripts.h"

#include <QFileInfo>

namespace tvm {

namespace {

// Backslashes whatever system writes the script.
QString windows_path(const QString &path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QByteArray bash_lines(const QStringList &lines)
{
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// Windows replaces the executable file itself: wait until the program has quit, copy the
// download over it, start it again.
UpdateScript windows_script(const QString &downloaded, const QString &executable,
                            const QString &script_path)
{
    const QString exe = batch_quote(windows_path(executable));
    const QString download = batch_quote(windows_path(downloaded));
    const QString script = batch_quote(windows_path(script_path));
    const QStringList lines = {
        QStringLiteral("@echo off"),
        // The paths below are written in UTF-8.
        QStringLiteral("chcp 65001 > nul"),
        QStringLiteral("timeout /t 2 /nobreak > nul"),
        QStringLiteral("copy /y %1 %2 > nul").arg(download, exe),
        QStringLiteral("if errorlevel 1 ("),
        QStringLiteral("    echo Update failed. Press any key to exit."),
        QStringLiteral("    pause > nul"),
        QStringLiteral("    exit 1"),
        QStringLiteral(")"),
        QStringLiteral("start \"\" %1").arg(exe),
        QStringLiteral("del %1").arg(download),
        QStringLiteral("del %1").arg(script),
    };
    // cmd.exe reads batch files with CR LF line ends.
    const QByteArray text = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    return {update_script_name(UpdateSystem::Windows),
            text,
            QStringLiteral("cmd.exe"),
            {QStringLiteral("/c"), windows_path(script_path)}};
}

// macOS replaces the application bundle with the one in the ZIP archive. The old bundle is
// moved aside rather than deleted, so that a failed unpack can put it back.
UpdateScript mac_script(const QString &downloaded, const QString &executable,
                        const QString &script_path)
{
    const QString bundle_path = mac_bundle_of(executable);
    const QString bundle = bash_quote(bundle_path);
    const QString backup = bash_quote(bundle_path + QStringLiteral("_backup"));
    const QString parent = bash_quote(QFileInfo(bundle_path).absolutePath());
    const QString archive = bash_quote(downloaded);
    const QStringList lines = {
        QStringLiteral("#!/bin/bash"),
        QStringLiteral("sleep 2"),
        QStringLiteral("rm -rf -- %1").arg(backup),
        QStringLiteral("if ! mv -- %1 %2; then").arg(bundle, backup),
        QStringLiteral("    echo \"Update failed.\""),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("if ! unzip -o -q %1 -d %2; then").arg(archive, parent),
        QStringLiteral("    echo \"Update failed.\""),
        QStringLiteral("    rm -rf -- %1").arg(bundle),
        QStringLiteral("    mv -- %1 %2").arg(backup, bundle),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("rm -rf -- %1").arg(backup),
        QStringLiteral("open %1").arg(bundle),
        QStringLiteral("rm -f -- %1").arg(archive),
        QStringLiteral("rm -f -- %1").arg(bash_quote(script_path)),
    };
    return {update_script_name(UpdateSystem::MacOS),
            bash_lines(lines),
            QStringLiteral("/bin/bash"),
            {script_path}};
}

// Linux replaces the content of the program folder with the archive's top-level folder,
// keeping a copy of the old folder until the new one is in place.
UpdateScript linux_script(const QString &downloaded, const QString &executable,
                          const QString &script_path)
{
    const QString program_dir = QFileInfo(executable).absolutePath();
    const QString folder = bash_quote(program_dir);
    const QString backup = bash_quote(program_dir + QStringLiteral("_backup"));
    const QString archive = bash_quote(downloaded);
    const QStringList lines = {
        QStringLiteral("#!/bin/bash"),
        QStringLiteral("sleep 2"),
        QStringLiteral("rm -rf -- %1").arg(backup),
        // Without a complete backup the folder is not touched: a failed extraction could
        // not be undone.
        QStringLiteral("if ! cp -a -- %1 %2; then").arg(folder, backup),
        QStringLiteral("    echo \"Update failed, could not back up the program folder.\""),
        QStringLiteral("    rm -rf -- %1").arg(backup),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("if ! tar -xzf %1 -C %2 --strip-components=1; then").arg(archive, folder),
        QStringLiteral("    echo \"Update failed, restoring backup...\""),
        QStringLiteral("    rm -rf -- %1").arg(folder),
        QStringLiteral("    mv -- %1 %2").arg(backup, folder),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("rm -rf -- %1").arg(backup),
        QStringLiteral("rm -f -- %1").arg(archive),
        QStringLiteral("%1 &").arg(bash_quote(executable)),
        QStringLiteral("rm -f -- %1").arg(bash_quote(script_path)),
    };
    return {update_script_name(UpdateSystem::Linux),
            bash_lines(lines),
            QStringLiteral("/bin/bash"),
            {script_path}};
}

} // namespace

UpdateSystem current_update_system()
{
#if defined(Q_OS_WIN)
    return UpdateSystem::Windows;
#elif defined(Q_OS_MACOS)
    return UpdateSystem::MacOS;
#else
    return UpdateSystem::Linux;
#endif
}

QString update_script_name(UpdateSystem system)
{
    return system == UpdateSystem::Windows ? QStringLiteral("_update.bat")
                                           : QStringLiteral("_update.sh");
}

UpdateScript make_update_script(UpdateSystem system, const QString &downloaded,
                                const QString &executable, const QString &script_path)
{
    switch (system) {
    case UpdateSystem::Windows:
        return windows_script(downloaded, executable, script_path);
    case UpdateSystem::MacOS:
        return mac_script(downloaded, executable, script_path);
    case UpdateSystem::Linux:
        break;
    }
    return linux_script(downloaded, executable, script_path);
}

QString mac_bundle_of(const QString &executable)
{
    // By name only: the bundle is found the same way whether or not the path exists here.
    QString dir = QFileInfo(executable).absolutePath();
    while (true) {
        if (dir.endsWith(QLatin1String(".app")))
            return dir;
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            return executable;
        dir = parent;
    }
}

QString bash_quote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString batch_quote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace tvm
