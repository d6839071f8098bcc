/*
 * Writes small installation trees for tests and reads folders back as maps from relative path to
 * content, so a test can compare a tree before and after an operation.
 */
#include "fake_install.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace tvm::test {

void put_file(const QString &path, const QByteArray &bytes, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // qFatal ends the whole test program, so callers get no error to check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup
                            | QFile::ExeOther);
}

QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    // Hidden files are included, but a folder without files leaves no entry in the map.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(QDir(dir).relativeFilePath(path), file.readAll());
    }
    return files;
}

QString make_self_contained_install(const QString &root, const QMap<QString, QByteArray> &files)
{
    QByteArray manifest = "# Files of this self-contained Tavimora installation.\n";
    for (auto it = files.begin(); it != files.end(); ++it) {
        put_file(QDir(root).filePath(it.key()), it.value(), it.key().startsWith("bin/"));
        // The manifest is written last and does not list itself.
        manifest += it.key().toUtf8() + '\n';
    }
    put_file(QDir(root).filePath(MANIFEST_ENTRY), manifest);
    return QDir(root).filePath("bin/tavimora");
}

} // namespace tvm::test
