#include "app_updater.h"

#include "base/console.h"
#include "base/error.h"
#include "core/update/release_version.h"
#include "core/update/update_download.h"
#include "core/update/update_scripts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

namespace tvm {

namespace {

// Only names made of these characters reach the apply scripts: nothing a shell or the
// Windows command interpreter treats specially, no path separators.
bool is_plain_file_name(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+-]{1,255}$"));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // The apply script is written into the same folder under its own name.
    if (name.compare(QLatin1String("_update.sh"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("_update.bat"), Qt::CaseInsensitive) == 0)
        return false;
    return plain.match(name).hasMatch();
}

QUrl page_setting(const AppSettings &settings, const AppSettings::Text &setting)
{
    const QUrl url(settings.text(setting), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.isRelative() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
        return url;
    return QUrl(QString::fromLatin1(setting.fallback));
}

bool start_detached_process(const QString &program, const QStringList &arguments,
                            const QString &working_dir)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(working_dir);
    // Qt starts a detached process in a session of its own; the GUI program has no console
    // for it to share.
    return process.startDetached();
}

} // namespace

UpdaterOptions UpdaterOptions::from_settings(const AppSettings &settings)
{
    UpdaterOptions options;
    options.service_url = page_setting(settings, AppSettings::UPDATE_SERVICE_URL);
    options.download_page = page_setting(settings, AppSettings::DOWNLOAD_PAGE_URL);
    options.releases_page = page_setting(settings, AppSettings::RELEASES_PAGE_URL);
    return options;
}

AppUpdater::AppUpdater(QObject *parent)
    : AppUpdater(UpdaterOptions {}, parent)
{ }

AppUpdater::AppUpdater(const QString &staging_dir, QObject *parent)
    : AppUpdater(UpdaterOptions {.staging_dir = staging_dir}, parent)
{ }

AppUpdater::AppUpdater(UpdaterOptions options, QObject *parent)
    : QObject(parent)
    , options_(std::move(options))
{
    if (options_.staging_dir.isEmpty())
        options_.staging_dir = system_staging_dir();
    if (options_.service_url.isEmpty())
        options_.service_url = QUrl(QString::fromLatin1(DEFAULT_SERVICE_URL));
    if (options_.download_page.isEmpty())
        options_.download_page = QUrl(QString::fromLatin1(DEFAULT_DOWNLOAD_PAGE));
    if (options_.releases_page.isEmpty())
        options_.releases_page = QUrl(QString::fromLatin1(DEFAULT_RELEASES_PAGE));
    if (options_.platform.isEmpty())
        options_.platform = current_platform_name();
    if (!options_.start_detached)
        options_.start_detached = start_detached_process;
    if (!options_.quit)
        options_.quit = [] {
            QCoreApplication::quit();
        };
}

AppUpdater::~AppUpdater()
{
    if (download_) {
        // Its last signals must not reach a half-destroyed updater.
        download_->disconnect(this);
        delete download_.data();
    }
}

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
    if (options_.staging_dir.isEmpty())
        return;
    QDir dir(options_.staging_dir);
    if (dir.exists())
        dir.removeRecursively(); // best effort: what cannot be removed stays
}

QUrl AppUpdater::download_page_url(const AppSettings &settings)
{
    return page_setting(settings, AppSettings::DOWNLOAD_PAGE_URL);
}

UpdateCheckConfig AppUpdater::check_config() const
{
    return {options_.service_url, options_.platform, options_.check_timeout_ms};
}

std::optional<QJsonObject> AppUpdater::check_for_update(const QString &current_version) const
{
    return check_update_service(check_config(), current_version);
}

bool AppUpdater::is_mandatory(const QJsonObject &release, const QString &current_version)
{
    const QString required = release.value(QStringLiteral("min_required_version")).toString();
    if (required.isEmpty())
        return false;
    return is_newer_version(required, current_version);
}

std::optional<QString> AppUpdater::download_file_name(const QUrl &url)
{
    // Split the encoded path, so that an encoded "/" stays inside its segment and is refused.
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString segment = encoded.mid(encoded.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
    if (!is_plain_file_name(name))
        return std::nullopt;
    return name;
}

void AppUpdater::fail_later(const QString &message)
{
    // Refusals arrive like every other outcome: queued, after download_update has returned.
    QMetaObject::invokeMethod(
        this, [this, message] { emit download_failed(message); }, Qt::QueuedConnection);
}

bool AppUpdater::is_downloading() const
{
    return download_ && download_->isRunning() && !download_->has_reported();
}

void AppUpdater::cancel_download()
{
    if (!download_)
        return;
    download_->disconnect(this);
    delete download_.data();
}

void AppUpdater::download_update(const QJsonObject &release)
{
    if (is_downloading()) {
        print_line(QStringLiteral("Update download already running; request ignored."));
        return;
    }
    if (download_) { // finished or finishing: its signal has been sent
        download_->wait();
        delete download_.data();
    }

    const QString &platform = options_.platform;
    const QJsonValue entry_value
        = release.value(QStringLiteral("platforms")).toObject().value(platform);
    if (!entry_value.isObject()) {
        fail_later(QStringLiteral("No download available for platform: %1").arg(platform));
        return;
    }
    const QJsonObject entry = entry_value.toObject();
    const QString url_text = entry.value(QStringLiteral("download_url")).toString();
    if (url_text.isEmpty()) {
        fail_later(QStringLiteral("No download URL in release info."));
        return;
    }
    const QString checksum = entry.value(QStringLiteral("checksum_sha256")).toString();
    if (checksum.isEmpty()) {
        fail_later(QStringLiteral("No checksum in release info; the download cannot be verified."));
        return;
    }
    const QUrl url(url_text, QUrl::StrictMode);
    if (!is_allowed_update_url(url)) {
        fail_later(QStringLiteral("Download address not accepted (https only): %1").arg(url_text));
        return;
    }
    const std::optional<QString> name = download_file_name(url);
    if (!name) {
        fail_later(QStringLiteral("Download file name not accepted: %1").arg(url_text));
        return;
    }
    if (!QDir().mkpath(options_.staging_dir)) {
        fail_later(QStringLiteral("Unexpected error: could not create the folder %1")
                       .arg(options_.staging_dir));
        return;
    }

    UpdateDownload::Job job {url, QDir(options_.staging_dir).filePath(*name), checksum,
                             options_.download_timeout_ms};
    download_ = new UpdateDownload(std::move(job), this);
    connect(download_, &UpdateDownload::progress, this, &AppUpdater::download_progress);
    connect(download_, &UpdateDownload::complete, this, &AppUpdater::download_complete);
    connect(download_, &UpdateDownload::failed, this, &AppUpdater::download_failed);
    download_->start();
}

QString AppUpdater::executable() const
{
    return options_.executable.isEmpty() ? QCoreApplication::applicationFilePath()
                                         : options_.executable;
}

void AppUpdater::apply_update(const QString &downloaded_file,
                              const std::function<void()> &before_quit)
{
    const QFileInfo download(downloaded_file);
    if (!download.isFile())
        throw Error(QStringLiteral("The downloaded update is missing: %1").arg(downloaded_file));
    const QString program = QFileInfo(executable()).absoluteFilePath();
    const UpdateSystem system = current_update_system();
    if (system == UpdateSystem::Linux && QFileInfo(program).absoluteDir().isRoot())
        throw Error(QStringLiteral("The program folder of %1 cannot be replaced.").arg(program));
    if (!QDir().mkpath(options_.staging_dir))
        throw Error(QStringLiteral("Could not create the folder %1").arg(options_.staging_dir));

    const QString script_path = QDir(options_.staging_dir).filePath(update_script_name(system));
    const UpdateScript script
        = make_update_script(system, download.absoluteFilePath(), program, script_path);
    QSaveFile file(script_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script.text) != script.text.size()
        || !file.commit())
        throw Error(QStringLiteral("Could not write %1: %2").arg(script_path, file.errorString()));
    QFile::setPermissions(script_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    if (!options_.start_detached(script.program, script.arguments, options_.staging_dir))
        throw Error(QStringLiteral("Could not start the update script %1").arg(script_path));
    print_line(QStringLiteral("Update script started: %1").arg(script_path));
    if (before_quit)
        before_quit();
    options_.quit();
}

} // namespace tvm
