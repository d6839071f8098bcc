#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tvm::test {

// Writes a file, making its folder first.
void put_file(const QString &path, const QByteArray &bytes, bool executable = false);

// Every file below `dir` (relative path -> content).
QMap<QString, QByteArray> snapshot(const QString &dir);

// A self-contained installation as scripts/install-self-contained.sh leaves it: the program
// in <root>/bin, its resources in <root>/share/tavimora, and the manifest listing `files`
// (relative to root) in the resource folder. Returns the executable's path.
QString make_self_contained_install(const QString &root, const QMap<QString, QByteArray> &files);

// The manifest's path below an installation root.
inline constexpr const char *MANIFEST_ENTRY = "share/tavimora/install_manifest.txt";

} // namespace tvm::test
