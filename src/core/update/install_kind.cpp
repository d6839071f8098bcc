/*
 * Finds out whether the running program may update itself, by locating a manifest near the
 * executable and working out the installation's root from it. detect_install() asks
 * install_manifest_path() where to look, has parse_install_manifest() read the list, then matches
 * the executable's own path against the entries. Each step that fails ends in the default
 * InstallInfo, which is Managed, so doubt means no self-update.
 */
#include "install_kind.h"

#include "base/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tvm {

namespace {

// The manifest is read by the apply script too: its entries are kept to characters that
// need no quoting anywhere.
bool is_plain_entry(const QString &entry)
{
    static const QRegularExpression plain(
        QStringLiteral("^[A-Za-z0-9._+@-]+(/[A-Za-z0-9._+@-]+)*$"));
    if (!plain.match(entry).hasMatch())
        return false;
    // The pattern allows dots, so "bin/../x" gets past it; whole components of "." or ".." are
    // refused here, while a name like "a..b" stays valid.
    const QStringList parts = entry.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".")) && !parts.contains(QStringLiteral(".."));
}

} // namespace

QString install_manifest_path(const QString &executable)
{
    const QString exe_dir = QFileInfo(executable).absolutePath();
    return QDir(app_paths::installed_resource_dir_for(exe_dir))
        .filePath(QString::fromLatin1(INSTALL_MANIFEST_NAME));
}

std::optional<QStringList> parse_install_manifest(const QByteArray &text)
{
    QStringList entries;
    for (const QByteArray &raw : text.split('\n')) {
        // Trimming also removes the carriage return of a file with CR LF line ends.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (!is_plain_entry(line))
            return std::nullopt;
        if (!entries.contains(line))
            entries << line;
    }
    if (entries.isEmpty())
        return std::nullopt;
    return entries;
}

InstallInfo detect_install(const QString &executable)
{
    InstallInfo managed;
    const QString manifest_path = install_manifest_path(executable);
    QFile file(manifest_path);
    if (!QFileInfo(manifest_path).isFile() || !file.open(QIODevice::ReadOnly))
        return managed;
    const std::optional<QStringList> files = parse_install_manifest(file.readAll());
    if (!files)
        return managed;

    // The root is what remains of the executable's path once its own entry is taken off.
    const QString exe = QDir::cleanPath(QFileInfo(executable).absoluteFilePath());
    for (const QString &entry : *files) {
        // The slash in front makes the match start at a whole component: "bin/app" fits
        // "/opt/t/bin/app" but not "/opt/xbin/app".
        if (!exe.endsWith(QLatin1Char('/') + entry))
            continue;
        // The extra 1 is that slash: "/opt/t/bin/app" without "bin/app" gives "/opt/t".
        const QString root = exe.left(exe.size() - entry.size() - 1);
        const QString manifest = QDir(root).relativeFilePath(QDir::cleanPath(manifest_path));
        if (root.isEmpty() || manifest.startsWith(QLatin1String("../"))
            || !is_plain_entry(manifest))
            return managed;
        InstallInfo info;
        info.kind = InstallKind::SelfContained;
        info.root = root;
        info.manifest = manifest;
        info.files = *files;
        info.files.removeAll(manifest); // the manifest is the updater's own record
        info.executable_entry = entry;
        return info;
    }
    return managed;
}

} // namespace tvm
