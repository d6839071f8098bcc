/*
 * Creates and deletes the folders in which ffmpeg jobs run, and gives out the links and paths
 * inside them. The shared parent in the data directory is checked and made owner-only before a job
 * folder is created in it. The object then holds the job folder's path, and its destructor deletes
 * that folder. remove_leftovers clears the whole parent, so it must not run while a job is using
 * its folder.
 */
#include "ffmpeg_work_folder.h"

#include "base/app_paths.h"
#include "base/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace tvm {

namespace {

constexpr QFileDevice::Permissions OWNER_ONLY
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString parent_folder()
{
    const QString parent = app_paths::data_path(QLatin1String(FfmpegWorkFolder::PARENT_NAME));
    const QFileInfo info(parent);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        throw Error(QStringLiteral("The work folder %1 must be a folder, not a link or a file.")
                        .arg(QDir::toNativeSeparators(parent)));
    if (!info.exists() && !QDir().mkdir(parent, OWNER_ONLY))
        throw Error(QStringLiteral("Could not create the work folder %1.")
                        .arg(QDir::toNativeSeparators(parent)));
    // The mode given to mkdir does not reach a folder that already existed, so the permissions are
    // set in both cases.
    QFile::setPermissions(parent, OWNER_ONLY);
    return parent;
}

} // namespace

FfmpegWorkFolder::FfmpegWorkFolder()
{
    // QTemporaryDir makes the folder owner-only, with a name no one can guess.
    QTemporaryDir dir(QDir(parent_folder()).filePath(QStringLiteral("job-XXXXXX")));
    if (!dir.isValid())
        throw Error(QStringLiteral("Could not create a work folder: %1").arg(dir.errorString()));
    // dir is a local object and would delete the folder at the end of this constructor; from here
    // on the destructor of this class does that.
    dir.setAutoRemove(false);
    path_ = dir.path();
}

FfmpegWorkFolder::~FfmpegWorkFolder()
{
    QDir(path_).removeRecursively();
}

QString FfmpegWorkFolder::file_path(const QString &name) const
{
    return QDir(path_).filePath(name);
}

QString FfmpegWorkFolder::link_to(const QString &file, const QString &name)
{
#ifdef Q_OS_WIN
    (void)name;
    return file; // a shortcut file is no link for ffmpeg
#else
    const QString suffix = QFileInfo(file).suffix();
    // A neutral extension keeps ffmpeg's format guess; an odd one is not passed on.
    const bool plain_suffix = !suffix.isEmpty() && suffix.size() <= 8
        && std::all_of(suffix.begin(), suffix.end(),
                       [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
    // With the default name, Clip.MP4 gives source.MP4, and a file without a plain suffix gives
    // just source.
    const QString link = file_path(plain_suffix ? name + QLatin1Char('.') + suffix : name);
    // The target must be absolute, since a relative one would be resolved from the work folder.
    if (!QFile::link(QFileInfo(file).absoluteFilePath(), link))
        throw Error(QStringLiteral("Could not prepare the video for ffmpeg in %1.")
                        .arg(QDir::toNativeSeparators(path_)));
    return link;
#endif
}

void FfmpegWorkFolder::remove_leftovers()
{
    // Not through data_path, which refuses a link in the way instead of letting it be removed.
    const QString parent
        = QDir(app_paths::initialize_storage()).filePath(QLatin1String(PARENT_NAME));
    if (QFileInfo(parent).isSymLink()) {
        QFile::remove(parent);
        return;
    }
    const QDir dir(parent);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString entry = dir.filePath(name);
        // isDir follows links, so the link test keeps the contents of a linked folder from being
        // deleted.
        if (QFileInfo(entry).isDir() && !QFileInfo(entry).isSymLink())
            QDir(entry).removeRecursively();
        else
            QFile::remove(entry);
    }
}

} // namespace tvm
