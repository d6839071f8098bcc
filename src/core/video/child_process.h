#pragma once

#include <QString>

class QProcess;

namespace tvm {

// Prepares a child process the way every ffmpeg/ffprobe run of the application needs:
// on Windows it is started without a console window. Call before start().
void prepare_child_process(QProcess &process);

// Folder of the running program's own executable. Works before any QCoreApplication
// exists (tool discovery runs that early).
QString program_dir();

} // namespace tvm
