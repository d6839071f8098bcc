#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QSettings;

namespace tvm {

// Removes what an earlier self-update left behind and knows where updates are offered.
// Created by the main window (its parent) once it is shown.
class AppUpdater final : public QObject
{
    Q_OBJECT

public:
    // Settings key of the download page's address, and its default.
    static constexpr const char *DOWNLOAD_PAGE_KEY = "updates/download_page_url";
    static constexpr const char *DEFAULT_DOWNLOAD_PAGE = "https://tavimora.app/download";

    explicit AppUpdater(QObject *parent = nullptr);
    // A staging folder other than the system's (tests).
    AppUpdater(const QString &staging_dir, QObject *parent);

    // The update staging folder of this system: fixed below the home folder, it does not
    // follow the data-directory override.
    static QString system_staging_dir();
    const QString &staging_dir() const { return staging_dir_; }

    // Removes the staging folder and everything in it; failures are ignored.
    void cleanup_staging();

    // The download web page, from the settings store (the default when unset or invalid).
    static QUrl download_page_url(const QSettings &settings);

signals:
    void download_progress(qint64 done, qint64 total);
    void download_complete(const QString &path);
    void download_failed(const QString &message);

private:
    QString staging_dir_;
};

} // namespace tvm
