#include "atomic_write.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tvm {

namespace {

constexpr int NAME_RANDOM_CHARS = 12;
constexpr int CREATE_ATTEMPTS = 100;

QString random_temp_name()
{
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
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
    ~NewFile() { close(); }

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

private:
    int fd_ = -1;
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

// Deletes the temporary file unless it has been renamed over the target.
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
    }
    QString path;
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

    // Declared before the file so that the file is closed before the guard removes it.
    TempFileGuard guard;
    NewFile file;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS && guard.path.isEmpty(); ++attempt) {
        const QString candidate = folder + QLatin1Char('/') + random_temp_name();
        if (file.create(candidate))
            guard.path = candidate;
        else if (errno != EEXIST)
            throw fail(errno_text(errno));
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
    sync_folder(folder);
}

} // namespace tvm
