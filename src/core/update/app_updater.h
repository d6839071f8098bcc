#pragma once

#include "base/app_settings.h"

#include "core/update/install_kind.h"
#include "core/update/update_service.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tvm {

class UpdateDownload;
struct ApplyTarget;

// What an AppUpdater talks to and how it ends the application. The defaults are those of the
// running program; tests replace the addresses, the program file, the start of the apply
// script and the quit.
struct UpdaterOptions
{
    QString staging_dir; // empty: AppUpdater::system_staging_dir()
    QUrl service_url; // empty: AppUpdater::DEFAULT_SERVICE_URL
    QUrl download_page; // empty: AppUpdater::DEFAULT_DOWNLOAD_PAGE
    QUrl releases_page; // empty: AppUpdater::DEFAULT_RELEASES_PAGE
    QString platform; // empty: current_platform_name()
    QString executable; // empty: the running program's file
    int check_timeout_ms = 5000;
    int download_timeout_ms = 30000;
    // Starts the apply script detached from the application; empty: QProcess::startDetached.
    std::function<bool(const QString &program, const QStringList &arguments,
                       const QString &working_dir)>
        start_detached;
    // Ends the application once the script runs; empty: QCoreApplication::quit.
    std::function<void()> quit;
    // The process the apply script waits for; 0: this one.
    qint64 pid = 0;

    // The three addresses from the settings store; a value that is not an absolute http(s)
    // address leaves the default.
    static UpdaterOptions from_settings(const AppSettings &settings);
};

// Removes what an earlier self-update left behind, and holds the self-update pipeline: ask
// the update service for a newer version, download and verify it on a worker thread, and
// replace the installed program through a script that runs after the application has quit.
// Created by the main window (its parent) once it is shown.
class AppUpdater final : public QObject
{
    Q_OBJECT

public:
    // Settings keys of the three addresses, and their defaults (kept by AppSettings).
    static constexpr const char *SERVICE_URL_KEY = AppSettings::UPDATE_SERVICE_URL.key;
    static constexpr const char *DOWNLOAD_PAGE_KEY = AppSettings::DOWNLOAD_PAGE_URL.key;
    static constexpr const char *RELEASES_PAGE_KEY = AppSettings::RELEASES_PAGE_URL.key;
    static constexpr const char *DEFAULT_SERVICE_URL = AppSettings::UPDATE_SERVICE_URL.fallback;
    static constexpr const char *DEFAULT_DOWNLOAD_PAGE = AppSettings::DOWNLOAD_PAGE_URL.fallback;
    static constexpr const char *DEFAULT_RELEASES_PAGE = AppSettings::RELEASES_PAGE_URL.fallback;

    explicit AppUpdater(QObject *parent = nullptr);
    // A staging folder other than the system's (tests).
    AppUpdater(const QString &staging_dir, QObject *parent);
    AppUpdater(UpdaterOptions options, QObject *parent);
    ~AppUpdater() override;

    // The update staging folder of this system: fixed below the home folder, it does not
    // follow the data-directory override.
    static QString system_staging_dir();
    const QString &staging_dir() const { return options_.staging_dir; }
    const UpdaterOptions &options() const { return options_; }

    // Removes the staging folder and everything in it; failures are ignored.
    void cleanup_staging();

    // The download web page, from the settings store (the default when unset or invalid).
    static QUrl download_page_url(const AppSettings &settings);

    // Asks the update service (see check_update_service): the release information when a
    // newer version is offered, otherwise absent. Never fails. Blocks the calling thread for
    // up to the check time-out, so the application calls it from UpdateCheckThread.
    std::optional<QJsonObject> check_for_update(const QString &current_version) const;
    UpdateCheckConfig check_config() const;

    // True when the release names a min_required_version newer than `current_version`.
    // An unreadable version on either side is never mandatory.
    static bool is_mandatory(const QJsonObject &release, const QString &current_version);

    // Starts downloading this platform's file of `release` into the staging folder on a
    // worker thread. Every outcome, refusals included, arrives later as one signal:
    // download_complete or download_failed, after any number of download_progress.
    void download_update(const QJsonObject &release);
    bool is_downloading() const;
    // Stops a running download without a signal; its partial file is removed.
    void cancel_download();

    // How this copy was installed (see detect_install), on every system: only a copy marked
    // self-contained by its manifest replaces its executable, bundle or files.
    InstallInfo install_info() const;
    // True when apply_update may replace this copy: never for an installation left to a
    // package manager (or to whoever put it there).
    bool can_update_itself() const;

    // Writes this system's apply script into the staging folder, records the pending update
    // from `from_version` to `to_version` for the next start, starts the script detached and
    // quits the application. Throws tvm::Error, before anything has run, when this copy cannot
    // update itself, its files cannot be written by this user, the download is missing or the
    // script cannot be written or started.
    void apply_update(const QString &downloaded_file, const QString &from_version,
                      const QString &to_version);

    // What became of the update applied before this start: read (and forgotten) once, before
    // cleanup_staging. Applied only when `running_version` is the version it installed and the
    // apply script reported no failure; Failed with the reason otherwise.
    struct ApplyOutcome
    {
        enum Kind { None, Applied, Failed } kind = None;
        QString from_version;
        QString to_version;
        QString message; // Failed: why
    };
    ApplyOutcome take_apply_outcome(const QString &running_version);
    static constexpr const char *APPLY_STATE_FILE = "update_state.txt";

    // The name a download is stored under: the last segment of the address's path, when it
    // is a plain file name the apply scripts can use as it is; absent otherwise.
    static std::optional<QString> download_file_name(const QUrl &url);

signals:
    void download_progress(qint64 done, qint64 total);
    void download_complete(const QString &path);
    void download_failed(const QString &message);

private:
    void fail_later(const QString &message);
    QString executable() const;
    ApplyTarget linux_target(const QString &download, const QString &program,
                             const QString &script_path) const;
    // The installation of `program`; throws tvm::Error when it is not self-contained.
    static InstallInfo self_contained_install(const QString &program);

    UpdaterOptions options_;
    QPointer<UpdateDownload> download_;
};

} // namespace tvm
