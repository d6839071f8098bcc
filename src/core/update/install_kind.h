#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tvm {

// How this copy of the program was installed, which decides whether it may replace itself.
//
// A self-contained installation (its own folder, for example below /opt or the home folder)
// is marked at install time by a manifest: a text file listing the files it owns, one path
// relative to the installation's root per line ('#' starts a comment line). Only such an
// installation updates itself, and only those files. Everything else (a distribution package
// in /usr/bin, a copy run from a build folder) is left to whoever installed it: the package
// manager or the user.
enum class InstallKind { SelfContained, Managed };

struct InstallInfo
{
    InstallKind kind = InstallKind::Managed;
    QString root; // SelfContained: the folder the manifest's paths are relative to
    QString manifest; // SelfContained: the manifest's path relative to `root`
    QStringList files; // SelfContained: the owned files, relative to `root`
    QString executable_entry; // SelfContained: the running program's entry in `files`
};

// The manifest's place relative to the executable's folder: in the installed resource folder.
QString install_manifest_path(const QString &executable);
inline constexpr const char *INSTALL_MANIFEST_NAME = "install_manifest.txt";

// Reads a manifest's entries. Absent when the text is not a manifest: an entry that is empty
// after trimming is skipped; one that is absolute, climbs with "..", holds "." components,
// a backslash or a character outside [A-Za-z0-9._+@-/] makes the whole manifest invalid,
// as does a manifest without entries.
std::optional<QStringList> parse_install_manifest(const QByteArray &text);

// Detects the kind of the installation that `executable` belongs to. It is self-contained
// exactly when a valid manifest exists at install_manifest_path(executable), lists the
// executable itself, and the manifest lies inside the root that this gives.
InstallInfo detect_install(const QString &executable);

} // namespace tvm
