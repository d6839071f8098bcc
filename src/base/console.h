#pragma once

#include <QByteArray>
#include <QString>

namespace tvm {

// Diagnostics the user need not see: one UTF-8 line on standard output, flushed at once so
// that it is in order with the output of child processes.
void print_line(const QString &line);

// Console lines are kept by desktop sessions in a journal, and a path of a case folder or
// file may name a patient: while encryption is on, a path printed there is replaced by
// HIDDEN_PATH. Until the security settings have been read (set_console_paths_hidden) paths
// are hidden too, since whether encryption is on is not known yet.
inline constexpr const char *HIDDEN_PATH = "(path hidden while encryption is on)";
void set_console_paths_hidden(bool hidden);
bool console_paths_hidden();
// `path` as a console line may show it.
QString console_path(const QString &path);
// `text` (an error text that may quote `path`) with `path` shown as console_path gives it.
QString console_text(const QString &text, const QString &path);

// The whole content of a file. Throws tvm::Error("Could not read {path}: {reason}").
QByteArray read_whole_file(const QString &path);

} // namespace tvm
