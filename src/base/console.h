#pragma once

#include <QByteArray>
#include <QString>

namespace tvm {

// Diagnostics the user need not see: one UTF-8 line on standard output, flushed at once so
// that it is in order with the output of child processes.
void print_line(const QString &line);

// The whole content of a file. Throws tvm::Error("Could not read {path}: {reason}").
QByteArray read_whole_file(const QString &path);

} // namespace tvm
