#include "app_paths.h"
#include "remembered_folder.h"

#include "error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tvm::app_paths {

namespace {

const QString APP_FOLDER = QStringLiteral("Tavimora");

// Symbolic links followed while resolving one path before the rest is taken literally
// (the same bound the kernel applies, so a link loop cannot hang us).
constexpr int MAX_LINKS = 40;

fs::path to_fs(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs(const fs::path &path)
{
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(QString::fromStdWString(path.wstring()));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

Qt::CaseSensitivity path_case()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

// A symbolic link (or, on Windows, a junction) at `path`; the entry itself, not its target.
bool is_link(const QString &path)
{
    std::error_code ec;
    const auto status = fs::symlink_status(to_fs(path), ec);
    if (!ec && fs::is_symlink(status))
        return true;
#ifdef Q_OS_WIN
    if (QFileInfo(path).isJunction())
        return true;
#endif
    return false;
}

// Any entry at `path`, a dangling symbolic link included.
bool entry_exists(const QString &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(to_fs(path), ec));
}

std::optional<QString> read_link(const QString &path)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(to_fs(path), ec);
    if (ec)
        return std::nullopt;
    return from_fs(target);
}

// Splits an absolute path (with '/' separators) into its root ("/", "C:/", "//host/share/")
// and the components below it.
std::pair<QString, QStringList> split_absolute(const QString &absolute)
{
    QString root = QStringLiteral("/");
    QString rest = absolute;
#ifdef Q_OS_WIN
    if (absolute.startsWith(QLatin1String("//"))) {
        const qsizetype host_end = absolute.indexOf(QLatin1Char('/'), 2);
        const qsizetype share_end
            = host_end < 0 ? -1 : absolute.indexOf(QLatin1Char('/'), host_end + 1);
        root = share_end < 0 ? absolute + QLatin1Char('/') : absolute.left(share_end + 1);
        rest = share_end < 0 ? QString() : absolute.mid(share_end + 1);
    } else if (absolute.size() >= 2 && absolute.at(1) == QLatin1Char(':')) {
        root = absolute.left(2) + QLatin1Char('/');
        rest = absolute.mid(2);
    }
#endif
    return {root, rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)};
}

QString join(const QString &root, const QStringList &parts)
{
    return root + parts.join(QLatin1Char('/'));
}

QString expand_tilde(const QString &value)
{
    if (value == QLatin1String("~"))
        return QDir::homePath();
    if (value.startsWith(QLatin1String("~/")) || value.startsWith(QLatin1String("~\\")))
        return QDir::homePath() + value.mid(1);
    return value;
}

QString env_text(const char *name)
{
    return qEnvironmentVariable(name);
}

// The folder of the running executable, or empty when it cannot be told.
QString executable_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        return QFileInfo(self.canonicalFilePath()).absolutePath();
#endif
    return {};
}

QString platform_default_dir()
{
#if defined(Q_OS_WIN)
    QString base = QDir::fromNativeSeparators(env_text("LOCALAPPDATA"));
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Local");
    return QDir::cleanPath(base + QLatin1Char('/') + APP_FOLDER);
#elif defined(Q_OS_MACOS)
    return QDir::homePath() + QStringLiteral("/Library/Application Support/") + APP_FOLDER;
#else
    QString base = env_text("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QLatin1Char('/') + APP_FOLDER);
#endif
}

// A name that stands for a case table: no folder part, "all_cases" prefix, ".csv" or
// ".csv.enc" ending.
bool names_case_table(const QString &name)
{
    if (name.contains(QLatin1Char('/')))
        return false;
#ifdef Q_OS_WIN
    if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return false;
#endif
    return name.startsWith(QLatin1String("all_cases"))
        && (name.endsWith(QLatin1String(".csv")) || name.endsWith(QLatin1String(".csv.enc")));
}

// Owner-only (0700) for folders that hold patient data; Windows keeps its inherited ACLs.
void make_owner_only(const QString &path)
{
    std::error_code ec;
    fs::permissions(to_fs(path), fs::perms::owner_all, fs::perm_options::replace, ec);
}

// Creates `path` with any missing parents. The folders created at or below `private_root`
// are made owner-only: the data directory's folder names alone (case folders) name patients.
void make_folder(const QString &path, const QString &private_root = {})
{
    QStringList created;
    for (QString p = QDir::cleanPath(path); !p.isEmpty() && !entry_exists(p);) {
        created.prepend(p);
        const QString parent = QFileInfo(p).absolutePath();
        if (parent == p)
            break;
        p = parent;
    }
    std::error_code ec;
    fs::create_directories(to_fs(path), ec);
    if (ec)
        throw Error(QStringLiteral("Cannot create folder %1: %2")
                        .arg(QDir::toNativeSeparators(path), QString::fromStdString(ec.message())));
    if (!QFileInfo(path).isDir())
        throw Error(QStringLiteral("Cannot create folder %1: a file of that name is in the way")
                        .arg(QDir::toNativeSeparators(path)));
    if (private_root.isEmpty())
        return;
    for (const QString &folder : std::as_const(created))
        if (lies_within(folder, QDir::cleanPath(private_root)))
            make_owner_only(folder);
}

// A data directory made by an older version may still be open to other users: close it,
// unless it is the home folder itself or belongs to someone else.
void restrict_existing_data_dir([[maybe_unused]] const QString &dir)
{
#ifndef Q_OS_WIN
    const QFileInfo info(dir);
    if (!info.isDir() || info.isSymLink() || info.ownerId() != ::getuid()
        || QDir::cleanPath(info.absoluteFilePath()) == QDir::cleanPath(QDir::homePath()))
        return;
    const auto perms = info.permissions();
    if (perms
        & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
           | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther))
        make_owner_only(dir);
#endif
}

// Patient data is kept only in a folder that its user alone controls: another user who owns
// it, or may create, rename and delete entries in it, could read or swap the records.
void refuse_foreign_data_dir([[maybe_unused]] const QString &dir)
{
#ifndef Q_OS_WIN
    const QFileInfo info(QFileInfo(dir).canonicalFilePath());
    if (!info.isDir())
        return; // reported by whatever then fails to use it
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    if (info.ownerId() != ::getuid())
        throw Error(
            QStringLiteral("The data directory %1 belongs to another user (%2). Tavimora "
                           "keeps patient data only in a folder of your own: set "
                           "TAVIMORA_DATA_DIR to one, or have the folder given to you.")
                .arg(shown,
                     info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner()));
    if (info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
        throw Error(QStringLiteral("The data directory %1 can be changed by other users. Tavimora "
                                   "keeps patient data only in a folder that no one else may "
                                   "write to: remove their write permission (chmod go-w) and "
                                   "start Tavimora again.")
                        .arg(shown));
#endif
}

// Copies a shipped default file into the data directory. QFile::copy goes through a temporary
// file and never replaces an existing target, so a half-written copy is never seen.
void copy_default(const QString &name, const QString &target)
{
    const QString source = resource_path(name);
    QFile in(source);
    if (!in.copy(target))
        throw Error(QStringLiteral("Cannot copy the default file %1 to %2: %3")
                        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                             in.errorString()));
    QFile out(target);
    // The shipped file may be installed read-only; the data directory's copy is edited later
    // and, like every file there, is the owner's only.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QDateTime shipped = QFileInfo(source).lastModified();
    if (out.open(QIODevice::ReadWrite))
        out.setFileTime(shipped, QFileDevice::FileModificationTime);
}

} // namespace

QString resolved_path(const QString &path)
{
    QString absolute = QDir::fromNativeSeparators(path);
    if (!QDir::isAbsolutePath(absolute))
        absolute = QDir::currentPath() + QLatin1Char('/') + absolute;

    auto [root, parts] = split_absolute(absolute);
    std::deque<QString> pending(parts.begin(), parts.end());
    QStringList done; // components below root, free of links
    int links = 0;

    while (!pending.empty()) {
        const QString part = pending.front();
        pending.pop_front();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!done.isEmpty())
                done.removeLast();
            continue;
        }
        const QString candidate = join(root, done + QStringList {part});
        const std::optional<QString> target
            = links < MAX_LINKS ? read_link(candidate) : std::nullopt;
        if (!target) {
            done.append(part);
            continue;
        }
        ++links;
        QString link_target = QDir::fromNativeSeparators(*target);
        QStringList target_parts;
        if (QDir::isAbsolutePath(link_target)) {
            std::tie(root, target_parts) = split_absolute(link_target);
            done.clear();
        } else {
            target_parts = link_target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        }
        pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
    }
    QString result = join(root, done);
    if (result.size() > 1 && result.endsWith(QLatin1Char('/')) && !done.isEmpty())
        result.chop(1);
    return result;
}

bool lies_within(const QString &path, const QString &root)
{
    if (path.compare(root, path_case()) == 0)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix, path_case());
}

QString folder_to_remember(const QString &folder)
{
    if (folder.isEmpty())
        return folder;
    const QString data_dir = resolved_path(storage_dir());
    return lies_within(resolved_path(folder), data_dir) ? data_dir : folder;
}

QString resource_dir()
{
    return resource_dir_for(executable_dir());
}

QString resource_dir_for(const QString &exe_dir)
{
    const QString from_env = env_text("TAVIMORA_RESOURCE_DIR");
    if (!from_env.isEmpty())
        return QDir::cleanPath(QDir(expand_tilde(from_env)).absolutePath());

    if (!exe_dir.isEmpty()) {
        const QString installed = installed_resource_dir_for(exe_dir);
        if (QFileInfo(installed).isDir())
            return installed;
    }
    return QStringLiteral(TAVIMORA_SOURCE_RESOURCE_DIR);
}

QString installed_resource_dir_for(const QString &exe_dir)
{
    return QDir::cleanPath(exe_dir + QLatin1Char('/')
                           + QStringLiteral(TAVIMORA_RESOURCES_FROM_BINDIR));
}

QString resource_path(const QString &name)
{
    return resource_dir() + QLatin1Char('/') + name;
}

QString storage_dir()
{
    const QString configured = env_text("TAVIMORA_DATA_DIR");
    const QString dir
        = configured.isEmpty() ? platform_default_dir() : resolved_path(expand_tilde(configured));

    // What the application writes must never land among its own read-only files.
    const QString resources = resolved_path(resource_dir());
    if (lies_within(resolved_path(dir), resources))
        throw Error(QStringLiteral("The data directory %1 lies inside the application's "
                                   "resource folder %2. Choose another data directory.")
                        .arg(QDir::toNativeSeparators(dir), QDir::toNativeSeparators(resources)));
    return dir;
}

QString initialize_storage()
{
    const QString dir = storage_dir();
    make_folder(dir, dir);
    restrict_existing_data_dir(dir);
    refuse_foreign_data_dir(dir);
    return dir;
}

QString totals_dir()
{
    const QString root = initialize_storage();
    const QString folder = root + QLatin1Char('/') + QLatin1String(TOTALS_FOLDER);
    if (is_link(folder))
        throw Error(QStringLiteral("Case totals folder must not be a symbolic link."));
    make_folder(folder, root);

    QStringList old_tables;
    for (const QString &name : QDir(root).entryList(
             {QStringLiteral("all_cases*.csv*")},
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (names_case_table(name))
            old_tables.append(name);
    }

    // Every table is checked before the first is moved: either all move or none does.
    for (const QString &name : std::as_const(old_tables)) {
        const QString destination = folder + QLatin1Char('/') + name;
        if (is_link(root + QLatin1Char('/') + name) || is_link(destination))
            throw Error(QStringLiteral("Case totals cannot be migrated through symbolic links."));
        if (entry_exists(destination))
            throw Error(QStringLiteral(
                "Case totals exist in both the old and new folders. Back up both folders and "
                "resolve the duplicate before continuing."));
    }
    for (const QString &name : std::as_const(old_tables)) {
        std::error_code ec;
        fs::rename(to_fs(root + QLatin1Char('/') + name), to_fs(folder + QLatin1Char('/') + name),
                   ec);
        if (ec)
            throw Error(QStringLiteral("Cannot move %1 into %2: %3")
                            .arg(name, QDir::toNativeSeparators(folder),
                                 QString::fromStdString(ec.message())));
    }
    return folder;
}

QString data_path(const QString &name)
{
    QString root = initialize_storage();
    if (names_case_table(name))
        root = totals_dir();

    const QString relative = QDir::fromNativeSeparators(name);
    const QString joined
        = QDir::isAbsolutePath(relative) ? relative : root + QLatin1Char('/') + relative;
    const QString path = resolved_path(joined);
    if (!lies_within(path, resolved_path(root)))
        throw Error(QStringLiteral("Data path must remain inside the application data directory"));

    make_folder(QFileInfo(path).absolutePath(), resolved_path(root));

    const bool is_default
        = std::any_of(std::begin(DEFAULTS), std::end(DEFAULTS),
                      [&name](const char *d) { return name == QLatin1String(d); });
    if (is_default && !entry_exists(path))
        copy_default(name, path);
    return path;
}

} // namespace tvm::app_paths
