#include "app_updater.h"

#include <QDir>
#include <QSettings>

namespace tvm {

AppUpdater::AppUpdater(QObject *parent)
    : AppUpdater(system_staging_dir(), parent)
{ }

AppUpdater::AppUpdater(const QString &staging_dir, QObject *parent)
    : QObject(parent)
    , staging_dir_(staging_dir)
{ }

QString AppUpdater::system_staging_dir()
{
    const QString home = QDir::homePath();
#if defined(Q_OS_WIN)
    return QDir(home).filePath(QStringLiteral("AppData/Local/Tavimora/updates"));
#elif defined(Q_OS_MACOS)
    return QDir(home).filePath(QStringLiteral("Library/Application Support/Tavimora/updates"));
#elif defined(Q_OS_LINUX)
    return QDir(home).filePath(QStringLiteral(".local/share/Tavimora/updates"));
#else
    return QDir(QDir::tempPath()).filePath(QStringLiteral("Tavimora/updates"));
#endif
}

void AppUpdater::cleanup_staging()
{
    if (staging_dir_.isEmpty())
        return;
    QDir dir(staging_dir_);
    if (dir.exists())
        dir.removeRecursively(); // best effort: what cannot be removed stays
}

QUrl AppUpdater::download_page_url(const QSettings &settings)
{
    const QUrl url(settings.value(QLatin1String(DOWNLOAD_PAGE_KEY)).toString());
    if (url.isValid() && !url.isRelative())
        return url;
    return QUrl(QString::fromLatin1(DEFAULT_DOWNLOAD_PAGE));
}

} // namespace tvm
