#include "atomic_write.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tvm {

namespace {

constexpr int NAME_RANDOM_CHARS = 12;
constexpr int CREATE_ATTEMPTS = 100;
constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";

QString random_temp_name()
{
    QString name = QStringLiteral(".tvm-");
    auto *rng = QRandomGenerator::system();
    for (int i = 0; i < NAME_RANDOM_CHARS; ++i)
        name += QLatin1Char(ALPHABET[rng->bounded(int(sizeof ALPHABET) - 1)]);
    return name;
}

std::filesystem::path fs_path(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString errno_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file descriptor of a newly created file; closed (once) on destruction.
class NewFile final
{
public:
    NewFile() = default;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile() { release(); }

    // Creates the file exclusively with owner-only permissions; false with errno set.
    bool create(const QString &path)
    {
#ifdef Q_OS_WIN
        fd_ = ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()),
                       _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
#else
        fd_ = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                     0600);
#endif
        return fd_ >= 0;
    }

    // Marks the new file as in use until it has been renamed or removed (see
    // remove_stale_temporaries). False when the name was taken away before the lock held:
    // a cleaner had found the file unlocked, so a new name must be tried.
    bool mark_in_use([[maybe_unused]] const QString &path)
    {
#ifndef Q_OS_WIN
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // Locks unsupported here: no cleaner can take the lock either.
            return errno != EWOULDBLOCK;
        }
        // The lock is held by a second descriptor of the same open file, so that the
        // written one can be closed (and its errors seen) before the rename.
        lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        struct stat opened = {};
        struct stat named = {};
        return ::fstat(fd_, &opened) == 0
            && ::lstat(QFile::encodeName(path).constData(), &named) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
#else
        return true;
#endif
    }

    // Writes everything; false with errno set.
    bool write_all(const QByteArray &bytes)
    {
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
#ifdef Q_OS_WIN
            const int chunk = left > (1 << 30) ? (1 << 30) : int(left);
            const int written = ::_write(fd_, data, unsigned(chunk));
#else
            const ssize_t written = ::write(fd_, data, std::size_t(left));
#endif
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += written;
            left -= written;
        }
        return true;
    }

    bool sync()
    {
#ifdef Q_OS_WIN
        return ::_commit(fd_) == 0;
#else
        return ::fsync(fd_) == 0;
#endif
    }

    bool close()
    {
        if (fd_ < 0)
            return true;
#ifdef Q_OS_WIN
        const int rc = ::_close(fd_);
#else
        const int rc = ::close(fd_);
#endif
        fd_ = -1;
        return rc == 0;
    }

    // Gives up the mark of mark_in_use (after the rename, or before removing the file).
    void release()
    {
        close();
#ifndef Q_OS_WIN
        if (lock_fd_ >= 0)
            ::close(lock_fd_);
        lock_fd_ = -1;
#endif
    }

private:
    int fd_ = -1;
    int lock_fd_ = -1;
};

// Makes the rename itself durable. Best effort: the data is already safe in the file.
void sync_folder([[maybe_unused]] const QString &folder)
{
#ifndef Q_OS_WIN
    const int fd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

// Names of the temporary files this process is writing now. A cleaner in the same process
// skips them: where the file system emulates the locks with record locks (network file
// systems), locks never conflict within one process.
class ActiveNames final
{
public:
    static void add(const QString &name)
    {
        const std::lock_guard lock(mutex());
        names().insert(name);
    }
    static void remove(const QString &name)
    {
        const std::lock_guard lock(mutex());
        names().erase(name);
    }
    static bool contains(const QString &name)
    {
        const std::lock_guard lock(mutex());
        return names().count(name) > 0;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::set<QString> &names()
    {
        static std::set<QString> n;
        return n;
    }
};

// True for the names random_temp_name makes, and no others: ".tvm-" and the random part.
bool is_temp_name(const QString &name)
{
    static const QString PREFIX = QStringLiteral(".tvm-");
    if (name.size() != PREFIX.size() + NAME_RANDOM_CHARS || !name.startsWith(PREFIX))
        return false;
    for (qsizetype i = PREFIX.size(); i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.unicode() > 0x7f || !std::strchr(ALPHABET, char(c.unicode())))
            return false;
    }
    return true;
}

// A writer killed between creating its temporary file and the rename (a crash, a power cut)
// leaves the file behind. Every writer holds a lock on its temporary file until the rename,
// and the system drops the lock when the process dies, so a temporary file of ours in the
// folder that nobody holds is such a leftover: it is removed before the next write there.
// Only regular files of our own name pattern and owner are touched; anything in doubt stays.
void remove_stale_temporaries([[maybe_unused]] const QString &folder)
{
#ifndef Q_OS_WIN
    const QStringList names = QDir(folder).entryList(
        {QStringLiteral(".tvm-*")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!is_temp_name(name) || ActiveNames::contains(name))
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened = {};
        struct stat named = {};
        // With the lock taken, check that the name still leads to the file locked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &named) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            ::unlink(path.constData());
        ::close(fd);
    }
#endif
}

// Deletes the temporary file unless it has been renamed over the target, and keeps its name
// among the active ones until then.
class TempFileGuard final
{
public:
    TempFileGuard() = default;
    TempFileGuard(const TempFileGuard &) = delete;
    TempFileGuard &operator=(const TempFileGuard &) = delete;
    ~TempFileGuard()
    {
        if (!path.isEmpty()) {
            std::error_code ignored;
            std::filesystem::remove(fs_path(path), ignored);
        }
        if (!name.isEmpty())
            ActiveNames::remove(name);
    }

    // Takes `candidate` (a name in `folder`) as the active name before the file is created.
    void reserve(const QString &candidate)
    {
        if (!name.isEmpty())
            ActiveNames::remove(name);
        name = candidate;
        ActiveNames::add(name);
    }

    QString path; // the file to remove; cleared once renamed
    QString name; // the reserved name
};

} // namespace

void atomic_write_bytes(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    const QString target_path = target.absoluteFilePath();
    const QString folder = target.absolutePath();
    auto fail = [&](const QString &reason) {
        return Error(QStringLiteral("Could not write %1: %2")
                         .arg(QDir::toNativeSeparators(target_path), reason));
    };

    remove_stale_temporaries(folder);

    // Declared before the file so that the file is closed before the guard removes it.
    TempFileGuard guard;
    NewFile file;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS && guard.path.isEmpty(); ++attempt) {
        guard.reserve(random_temp_name());
        const QString candidate = folder + QLatin1Char('/') + guard.name;
        if (file.create(candidate)) {
            if (file.mark_in_use(candidate))
                guard.path = candidate;
            else
                file.release(); // removed by a cleaner in the meantime: not ours to delete
        } else if (errno != EEXIST) {
            throw fail(errno_text(errno));
        }
    }
    if (guard.path.isEmpty())
        throw fail(QStringLiteral("no free name for a temporary file"));

    if (!file.write_all(bytes) || !file.sync())
        throw fail(errno_text(errno));
    if (!file.close())
        throw fail(errno_text(errno));

    std::error_code ec;
    std::filesystem::rename(fs_path(guard.path), fs_path(target_path), ec);
    if (ec)
        throw fail(QString::fromLocal8Bit(ec.message().c_str()));
    guard.path.clear();
    file.release();
    sync_folder(folder);
}

} // namespace tvm
