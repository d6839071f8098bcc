/*
 * Keeps child processes from opening a console window on Windows and finds the running
 * executable's folder, asking the operating system directly while Qt's application object does not
 * exist yet.
 */
#include "child_process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#endif

namespace tvm {

void prepare_child_process(QProcess &process)
{
#ifdef Q_OS_WIN
    // The flag is added to those Qt has already chosen, not put in their place.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#else
    Q_UNUSED(process);
#endif
}

QString program_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef Q_OS_WIN
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    // A length equal to the buffer size means the path was cut off, so only a shorter one is used.
    if (n > 0 && n < std::size(buffer))
        return QFileInfo(QString::fromWCharArray(buffer, int(n))).absolutePath();
#elif defined(Q_OS_MACOS)
    char buffer[4096];
    uint32_t size = sizeof(buffer);
    if (_NSGetExecutablePath(buffer, &size) == 0)
        return QFileInfo(QString::fromUtf8(buffer)).canonicalPath();
#else
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
#endif
    // With no answer from the system, the current folder stands in.
    return QFileInfo(QStringLiteral(".")).absoluteFilePath();
}

} // namespace tvm
