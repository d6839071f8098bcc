/*
 * Stands in front of the C library's file calls: each function here runs the real one and, while
 * recording is on, logs the call if it succeeded. This lets a test check in which order files were
 * opened, written, synced, renamed and removed. start() sets a path prefix and empties the list,
 * the hooks add events whose path begins with that prefix, and stop() hands the list over. The
 * hooks may run on several threads, so a mutex guards the prefix and the list, while an atomic
 * flag keeps the idle path free of locking.
 */
#include "syscall_recorder.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace tvm::test::syscalls {

namespace {

std::atomic<bool> g_recording {false};
std::mutex g_mutex;
std::string g_prefix;
std::vector<Event> g_events;

// The C library's function of `name` (the next definition after this library's own).
template<typename F> F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Asks the kernel for the descriptor's present name, so a file renamed while open shows up under
// its new name. readlink adds no terminator, hence the explicit length. A failure gives an empty
// string.
std::string name_of_fd(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

// An absolute form of `path` relative to the working folder (or to the folder of `dir_fd`).
std::string absolute(int dir_fd, const char *path)
{
    if (!path)
        return {};
    if (path[0] == '/')
        return path;
    std::string base;
    if (dir_fd == AT_FDCWD) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd))
            base = cwd;
    } else {
        base = name_of_fd(dir_fd);
    }
    // Only joins text: "..", "." and symbolic links stay as they are, so the prefix given to
    // start() must match the spelling that callers use.
    return base + "/" + path;
}

void record(Event event)
{
    // Taking the lock and growing the list may change errno, so its value on entry is put back at
    // the end.
    const int saved = errno;
    {
        const std::lock_guard lock(g_mutex);
        // Compares characters, not path components: the prefix "/tmp/a" also matches "/tmp/ab/x".
        // It reads g_prefix, so it must run under the lock.
        const auto under = [](const std::string &p) {
            return p.compare(0, g_prefix.size(), g_prefix) == 0;
        };
        // Either end of a rename is enough, so moves into or out of the watched folder are kept.
        if (under(event.path) || (!event.to.empty() && under(event.to)))
            g_events.push_back(std::move(event));
    }
    errno = saved;
}

bool recording()
{
    // Relaxed order is enough because the flag publishes no data; the prefix and the events are
    // read under the mutex.
    return g_recording.load(std::memory_order_relaxed);
}

void record_fd(const char *op, int fd)
{
    // The flag is tested before the name lookup, so idle calls do not pay for a readlink.
    if (recording() && fd >= 0)
        record({op, name_of_fd(fd), {}, 0});
}

void record_open(int dir_fd, const char *path, int flags, int result)
{
    // Keeps the path as the caller gave it, made absolute, together with the flags; failed opens
    // leave no event.
    if (recording() && result >= 0)
        record({"open", absolute(dir_fd, path), {}, flags});
}

bool needs_mode(int flags)
{
    // O_TMPFILE shares a bit with O_DIRECTORY on Linux, so its whole pattern must match; testing
    // for any common bit would take a plain directory open for one that carries a mode.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

void start(const std::string &prefix)
{
    const std::lock_guard lock(g_mutex);
    g_prefix = prefix;
    g_events.clear();
    // Raised last, when the prefix is set and the old events are gone.
    g_recording = true;
}

std::vector<Event> stop()
{
    // Lowered before taking the lock. A hook already past its check may still add an event
    // afterwards, which the next start() clears.
    g_recording = false;
    const std::lock_guard lock(g_mutex);
    // The result is built before the lock is released. The explicit move is needed because a
    // global is not moved from implicitly.
    return std::move(g_events);
}

} // namespace tvm::test::syscalls

using namespace tvm::test::syscalls;

// The interposed functions: each calls the C library's own and records what it did.
extern "C" {

// Reads the mode only when the flags call for it, since fetching an argument that was not passed
// is undefined behaviour. #NAME turns the function's name into the symbol to look up, and the
// static keeps the result after the first call.
#define TVM_OPEN_LIKE(NAME)                                                                        \
    int NAME(const char *path, int flags, ...)                                                     \
    {                                                                                              \
        mode_t mode = 0;                                                                           \
        if (needs_mode(flags)) {                                                                   \
            va_list args;                                                                          \
            va_start(args, flags);                                                                 \
            mode = mode_t(va_arg(args, int));                                                      \
            va_end(args);                                                                          \
        }                                                                                          \
        static const auto real = next<int (*)(const char *, int, ...)>(#NAME);                     \
        const int fd = real(path, flags, mode);                                                    \
        record_open(AT_FDCWD, path, flags, fd);                                                    \
        return fd;                                                                                 \
    }

// Like the macro above, but a relative path is resolved against dir_fd.
#define TVM_OPENAT_LIKE(NAME)                                                                      \
    int NAME(int dir_fd, const char *path, int flags, ...)                                         \
    {                                                                                              \
        mode_t mode = 0;                                                                           \
        if (needs_mode(flags)) {                                                                   \
            va_list args;                                                                          \
            va_start(args, flags);                                                                 \
            mode = mode_t(va_arg(args, int));                                                      \
            va_end(args);                                                                          \
        }                                                                                          \
        static const auto real = next<int (*)(int, const char *, int, ...)>(#NAME);                \
        const int fd = real(dir_fd, path, flags, mode);                                            \
        record_open(dir_fd, path, flags, fd);                                                      \
        return fd;                                                                                 \
    }

// The 64-bit names are separate symbols, so hooking only the plain ones would miss programs built
// for large files.
TVM_OPEN_LIKE(open)
TVM_OPEN_LIKE(open64)
TVM_OPENAT_LIKE(openat)
TVM_OPENAT_LIKE(openat64)

// The fortified forms that _FORTIFY_SOURCE builds call.
int __open_2(const char *path, int flags)
{
    static const auto real = next<int (*)(const char *, int)>("__open_2");
    const int fd = real(path, flags);
    record_open(AT_FDCWD, path, flags, fd);
    return fd;
}

int __open64_2(const char *path, int flags)
{
    static const auto real = next<int (*)(const char *, int)>("__open64_2");
    const int fd = real(path, flags);
    record_open(AT_FDCWD, path, flags, fd);
    return fd;
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    const ssize_t n = real(fd, buffer, count);
    // One event per call that wrote something: a buffer written in two parts gives two events, a
    // failed call none.
    if (n > 0)
        record_fd("write", fd);
    return n;
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int rc = real(fd);
    // Logged after the call returns, so the event's place in the list marks a finished sync.
    if (rc == 0)
        record_fd("fsync", fd);
    return rc;
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    const int rc = real(fd);
    if (rc == 0)
        record_fd("fdatasync", fd);
    return rc;
}

int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    const int rc = real(from, to);
    // The names come from the arguments, not from the moved file, so resolving them after the call
    // still gives the old name.
    if (rc == 0 && recording())
        record({"rename", absolute(AT_FDCWD, from), absolute(AT_FDCWD, to), 0});
    return rc;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    const int rc = real(from_dir, from, to_dir, to);
    // Logged under the same "rename" as the plain form, each path resolved against its own folder.
    if (rc == 0 && recording())
        record({"rename", absolute(from_dir, from), absolute(to_dir, to), 0});
    return rc;
}

int unlink(const char *path)
{
    static const auto real = next<int (*)(const char *)>("unlink");
    // If recording starts between this check and the next, the name is empty and a non-empty
    // prefix filters the event out.
    const std::string name = recording() ? absolute(AT_FDCWD, path) : std::string();
    const int rc = real(path);
    if (rc == 0 && recording())
        record({"unlink", name, {}, 0});
    return rc;
}

int unlinkat(int dir_fd, const char *path, int flags)
{
    static const auto real = next<int (*)(int, const char *, int)>("unlinkat");
    const std::string name = recording() ? absolute(dir_fd, path) : std::string();
    const int rc = real(dir_fd, path, flags);
    // Folders removed with AT_REMOVEDIR are logged as "unlink" too; the event does not keep the
    // flags.
    if (rc == 0 && recording())
        record({"unlink", name, {}, 0});
    return rc;
}

} // extern "C"
