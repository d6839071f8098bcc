/*
 * Finds a newer release, downloads its file into a staging folder and leaves the replacement of
 * the program to a script that runs after the application has quit. The constructor fills in
 * addresses, platform, staging folder and the two hooks, which the other methods read from
 * options_. One UpdateDownload at a time is held by download_; the path it reports goes out by
 * signal and comes back in through apply_update. That method leaves a state file in the staging
 * folder, which take_apply_outcome reads at the next start, before cleanup_staging deletes the
 * folder.
 */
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
    // Both names consist of permitted characters and would pass the pattern, yet they mean
    // folders.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // The apply script is written into the same folder under its own name.
    if (name.compare(QLatin1String("_update.sh"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("_update.bat"), Qt::CaseInsensitive) == 0)
        return false;
    return plain.match(name).hasMatch();
}

// Strict parsing makes a malformed address invalid instead of repairing it. A relative address,
// one without a host or one with another scheme such as ftp gives way to the setting's built-in
// default, so callers have no error to handle.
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

// The two shorter constructors delegate here, so defaults are filled in at one place. Calling an
// empty std::function throws, so both hooks are set before a method can use them.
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
        // download_ is also a child of this object, and ~QObject would delete it after the members
        // of AppUpdater are gone; here it goes earlier. The child list and the QPointer both drop
        // it, so it is not deleted twice.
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
    // An empty path would make QDir mean the current folder, and removeRecursively would then
    // delete what is in it.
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

// A release without the key, or with a value that is not a string, reads as empty and is not
// mandatory. The argument order matters: the question is whether the required version is newer
// than the running one.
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
    // For a path ending in "/dl/a%2Fb.zip" the segment is "a%2Fb.zip", which decodes to "a/b.zip"
    // and is refused for its slash. A query is not part of path(), and a path ending in "/" gives
    // an empty name, refused too.
    const QString segment = encoded.mid(encoded.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
    if (!is_plain_file_name(name))
        return std::nullopt;
    return name;
}

// The message is captured by value because the caller's string may be gone when the event loop
// runs the lambda. With this as the context object, the call is dropped if the updater is
// destroyed first.
void AppUpdater::fail_later(const QString &message)
{
    // Refusals arrive like every other outcome: queued, after download_update has returned.
    QMetaObject::invokeMethod(
        this, [this, message] { emit download_failed(message); }, Qt::QueuedConnection);
}

// The thread can still be running for a moment after it has reported; that counts as finished, so
// a slot handling the result may start a new download at once.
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
        // The thread may still be on its way out after its last signal, and a QThread must not be
        // destroyed while it runs.
        download_->wait();
        delete download_.data();
    }

    const QString &platform = options_.platform;
    // Missing keys and wrong types yield empty values along this chain, so the one isObject test
    // covers a release without "platforms", without this platform or with something else in its
    // place.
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
    // The parent makes this object the owner. Signals are connected before start, so an early
    // failure is not lost; those emitted on the worker thread reach this object through its event
    // loop.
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

InstallInfo AppUpdater::install_info() const
{
    return detect_install(executable());
}

bool AppUpdater::can_update_itself() const
{
    return install_info().kind == InstallKind::SelfContained;
}

InstallInfo AppUpdater::self_contained_install(const QString &program)
{
    InstallInfo info = detect_install(program);
    if (info.kind != InstallKind::SelfContained)
        throw Error(QStringLiteral("This copy of Tavimora was not installed as a self-contained "
                                   "program and does not update itself; update it the way it "
                                   "was installed (for example with the package manager)."));
    return info;
}

ApplyTarget AppUpdater::linux_target(const QString &download, const QString &program,
                                     const QString &script_path) const
{
    const InstallInfo info = self_contained_install(program);
    // Refused here, while the program still runs and can say so, rather than by the script.
    QStringList checked = info.files;
    checked << info.manifest;
    for (const QString &entry : std::as_const(checked)) {
        const QFileInfo file(QDir(info.root).filePath(entry));
        // For a file that is gone, its folder may be gone too, so the nearest existing folder is
        // tested instead, with the climb ending at the root. With root /opt/t and a missing
        // share/x/y.dat, the search tries /opt/t/share/x and then /opt/t/share.
        QString folder = file.absolutePath();
        while (!QFileInfo::exists(folder) && folder.size() > info.root.size())
            folder = QFileInfo(folder).absolutePath();
        // QFileInfo asks the system for this user's access (root may write anywhere).
        const bool writable
            = (!file.exists() || file.isWritable()) && QFileInfo(folder).isWritable();
        if (!writable)
            throw Error(QStringLiteral("Tavimora cannot replace its own files in %1: %2 is not "
                                       "writable for this user.")
                            .arg(info.root, file.exists() ? file.filePath() : folder));
    }
    ApplyTarget target;
    target.downloaded = download;
    target.executable = program;
    target.script_path = script_path;
    target.install_root = info.root;
    target.manifest = info.manifest;
    target.work_dir = QDir(options_.staging_dir).filePath(QStringLiteral("apply"));
    // The same file that apply_update writes and take_apply_outcome reads, so a result the script
    // records there is found at the next start.
    target.state_file = QDir(options_.staging_dir).filePath(QString::fromLatin1(APPLY_STATE_FILE));
    target.pid = options_.pid > 0 ? options_.pid : QCoreApplication::applicationPid();
    return target;
}

void AppUpdater::apply_update(const QString &downloaded_file, const QString &from_version,
                              const QString &to_version)
{
    const QFileInfo download(downloaded_file);
    if (!download.isFile())
        throw Error(QStringLiteral("The downloaded update is missing: %1").arg(downloaded_file));
    // Absolute, because the script is started with the staging folder as its working directory.
    const QString program = QFileInfo(executable()).absoluteFilePath();
    const UpdateSystem system = current_update_system();
    if (!QDir().mkpath(options_.staging_dir))
        throw Error(QStringLiteral("Could not create the folder %1").arg(options_.staging_dir));

    const QString script_path = QDir(options_.staging_dir).filePath(update_script_name(system));
    ApplyTarget target {download.absoluteFilePath(), program, script_path, {}, {}, {}, {}, 0};
    if (system == UpdateSystem::Linux) {
        target = linux_target(download.absoluteFilePath(), program, script_path);
    } else {
        // The script checks the mark again when it runs.
        const InstallInfo info = self_contained_install(program);
        target.install_root = info.root;
        target.manifest = info.manifest;
    }
    const UpdateScript script = make_update_script(system, target);

    // The next start reads this to confirm the update or to report its failure.
    const QString state_path
        = QDir(options_.staging_dir).filePath(QString::fromLatin1(APPLY_STATE_FILE));
    // Versions come from the update service: kept to the characters of a version number,
    // as they return in a message box and the audit log.
    static const QRegularExpression not_version(QStringLiteral("[^A-Za-z0-9._+-]"));
    // Line breaks are stripped too, so a version stays on its own key=value line: "1.2 beta" is
    // stored as "1.2beta".
    const QByteArray state = QStringLiteral("from=%1\nto=%2\n")
                                 .arg(QString(from_version).remove(not_version),
                                      QString(to_version).remove(not_version))
                                 .toUtf8();
    for (const auto &[path, bytes] :
         {std::pair {script_path, script.text}, std::pair {state_path, state}}) {
        // QSaveFile puts the content in place on commit, so a failed write leaves no half-written
        // script or state file under the final name.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw Error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    // Has to follow commit, when the new content stands under its final name; this gives the owner
    // the right to execute it.
    QFile::setPermissions(script_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    if (!options_.start_detached(script.program, script.arguments, options_.staging_dir)) {
        // With the file left in place, the next start would report a failed update although no
        // script ever ran.
        QFile::remove(state_path);
        throw Error(QStringLiteral("Could not start the update script %1").arg(script_path));
    }
    print_line(QStringLiteral("Update script started: %1").arg(script_path));
    // Comes last, once the script is known to have started, as an error thrown earlier leaves the
    // application running.
    options_.quit();
}

AppUpdater::ApplyOutcome AppUpdater::take_apply_outcome(const QString &running_version)
{
    ApplyOutcome outcome;
    const QString path = QDir(options_.staging_dir).filePath(QString::fromLatin1(APPLY_STATE_FILE));
    QFile file(path);
    // Without a state file no update was pending, and kind stays None.
    if (!file.open(QIODevice::ReadOnly))
        return outcome;
    const QByteArray text = file.read(64 * 1024);
    file.close();
    // Removed before it is parsed, so the outcome is not reported again at a later start, whatever
    // the content was.
    QFile::remove(path);

    QString result;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and those with nothing before it. The first "=" splits, so a
        // message may contain more of them.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("from"))
            outcome.from_version = value;
        else if (key == QLatin1String("to"))
            outcome.to_version = value;
        else if (key == QLatin1String("result"))
            result = value; // the last one counts
        else if (key == QLatin1String("message"))
            outcome.message = value;
    }
    // The Linux script records its result; on the other systems the running version is the
    // only witness.
    outcome.kind = ApplyOutcome::Failed;
    // A reported failure outweighs a matching version. With to=2.1.0 and no result, running 2.1.0
    // gives Applied and running 2.0.0 gives "did not complete"; with result=installed and 2.0.0
    // running, the message says that this is still v2.0.0.
    if (result == QLatin1String("failed")) {
        if (outcome.message.isEmpty())
            outcome.message = QStringLiteral("the update could not be installed");
    } else if (!outcome.to_version.isEmpty() && running_version == outcome.to_version) {
        outcome.kind = ApplyOutcome::Applied;
        outcome.message.clear();
    } else if (result == QLatin1String("installed")) {
        outcome.message
            = QStringLiteral("the update was installed, but this is still v%1").arg(running_version);
    } else {
        outcome.message = QStringLiteral("the update did not complete");
    }
    return outcome;
}

} // namespace tvm
