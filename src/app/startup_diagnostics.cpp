/*
 * On Linux, appends the stacks of the process's threads to a trace file, either once after a
 * watchdog delay, on request, or when a fatal signal arrives. install_trace opens the file, sets
 * the signal handlers and then publishes the descriptor in g_fd, which each dump checks first. The
 * dumping thread lists the threads, signals the others one at a time to write their own stacks,
 * and waits for each one's id in g_ack_tid. On other platforms installing returns false and a dump
 * does nothing.
 */
#include "startup_diagnostics.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#define TVM_HAVE_THREAD_DUMP 1
#endif

namespace tvm::startup {

namespace {
// Null means the watchdog simply sleeps. It is read once when the watchdog thread starts, so it
// has to be set before install_trace.
std::atomic<WatchdogWait> g_watchdog_wait {nullptr};
}

#if defined(TVM_HAVE_THREAD_DUMP)
namespace {

// Everything below runs inside signal handlers: only async-signal-safe calls, no allocation.
std::atomic<int> g_fd {-1};
std::atomic<long> g_ack_tid {0};
// Lets one dump run at a time; a second request is dropped rather than queued.
std::atomic<bool> g_dumping {false};
int g_dump_signal = 0;
constexpr int MAX_FRAMES = 128;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

long current_tid()
{
    return static_cast<long>(syscall(SYS_gettid));
}

// write may accept only part of the text or be interrupted by a signal, so it loops over the rest
// and gives up on any other error.
void write_text(int fd, const char *text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        text += n;
        left -= std::size_t(n);
    }
}

void write_number(int fd, long value)
{
    char digits[24];
    int pos = int(sizeof digits) - 1;
    digits[pos] = '\0';
    const bool negative = value < 0;
    // Negating as unsigned also covers the smallest long, whose positive value does not fit in a
    // long.
    unsigned long v
        = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        // Digits are filled in from the end: -45 stores 5, then 4, then the sign. Stopping at pos
        // 1 keeps a place free for it.
        digits[--pos] = char('0' + v % 10);
        v /= 10;
    } while (v != 0 && pos > 1);
    if (negative)
        digits[--pos] = '-';
    write_text(fd, digits + pos);
}

void write_own_stack(int fd)
{
    void *frames[MAX_FRAMES];
    const int count = backtrace(frames, MAX_FRAMES);
    write_text(fd, "--- thread ");
    write_number(fd, current_tid());
    write_text(fd, " ---\n");
    backtrace_symbols_fd(frames, count, fd);
}

void on_dump_signal(int)
{
    // The interrupted code may be about to read errno, so the handler puts it back.
    const int saved_errno = errno;
    const int fd = g_fd.load();
    if (fd >= 0)
        write_own_stack(fd);
    g_ack_tid.store(current_tid());
    errno = saved_errno;
}

void sleep_ms(long ms)
{
    timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// Asks thread `tid` for its stack and waits for it (at most half a second: a thread that
// blocks the signal, or is stuck in the kernel, is skipped).
void request_stack(long tid)
{
    g_ack_tid.store(0);
    // Fails when the thread has ended since it was listed; there is nothing to wait for then.
    if (syscall(SYS_tgkill, static_cast<long>(getpid()), tid, g_dump_signal) != 0)
        return;
    for (int i = 0; i < 500 && g_ack_tid.load() != tid; ++i)
        sleep_ms(1);
}

struct LinuxDirent64
{
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[256]; // really d_reclen-bounded; entries are walked by d_reclen
};

// Returns -1 for anything but digits, which filters out the "." and ".." entries of the directory.
long parse_tid(const char *name)
{
    long value = 0;
    if (*name == '\0')
        return -1;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return -1;
        value = value * 10 + (*name - '0');
    }
    return value;
}

void dump_every_thread(int fd, const char *reason)
{
    write_text(fd, "=== stacks of all threads (");
    write_text(fd, reason);
    write_text(fd, "), pid ");
    write_number(fd, static_cast<long>(getpid()));
    write_text(fd, " ===\n");

    const long self = current_tid();
    // getdents64 rather than readdir: no allocation, usable from a fatal-signal handler.
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (long offset = 0; offset < n;) {
                const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer + offset);
                // Records vary in length, so the step comes from the record itself, not from the
                // size of the struct.
                offset += entry->d_reclen;
                const long tid = parse_tid(entry->d_name);
                if (tid > 0 && tid != self)
                    request_stack(tid);
            }
        }
        ::close(dir);
    }
    write_own_stack(fd);
    write_text(fd, "=== end of stacks ===\n");
    fsync(fd);
}

void on_fatal_signal(int signal_number)
{
    const int fd = g_fd.load();
    // The flag is not cleared afterwards because the process is about to end.
    if (fd >= 0 && !g_dumping.exchange(true)) {
        write_text(fd, "fatal signal ");
        write_number(fd, signal_number);
        write_text(fd, "\n");
        dump_every_thread(fd, "fatal signal");
    }
    // The handler was installed with SA_RESETHAND: the default action ends the process.
    raise(signal_number);
}

} // namespace

bool install_trace(const QString &path, std::chrono::milliseconds watchdog_delay)
{
    // A second installation is refused while a trace file is open.
    if (path.isEmpty() || g_fd.load() >= 0)
        return false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    // backtrace() loads its unwinder on first use; do that now, outside any signal handler.
    void *warm_up[4];
    backtrace(warm_up, 4);

    g_dump_signal = SIGRTMIN + 7;
    struct sigaction dump_action = {};
    dump_action.sa_handler = on_dump_signal;
    dump_action.sa_flags = SA_RESTART;
    sigemptyset(&dump_action.sa_mask);
    sigaction(g_dump_signal, &dump_action, nullptr);

    // An alternate stack so that a stack overflow of the main thread can still be reported.
    static char alt_stack[64 * 1024];
    stack_t ss = {};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);

    struct sigaction fatal_action = {};
    fatal_action.sa_handler = on_fatal_signal;
    fatal_action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&fatal_action.sa_mask);
    for (const int sig : FATAL_SIGNALS)
        sigaction(sig, &fatal_action, nullptr);

    // Published only after the handlers are set, so a dump never sends the dump signal before its
    // handler is in place.
    g_fd.store(fd);

    // The one-shot watchdog: never cancelled, it dies with the process.
    std::thread([watchdog_delay] {
        if (const WatchdogWait wait = g_watchdog_wait.load())
            wait(watchdog_delay);
        else
            std::this_thread::sleep_for(watchdog_delay);
        dump_all_threads("watchdog");
    }).detach();
    return true;
}

void dump_all_threads(const char *reason)
{
    const int fd = g_fd.load();
    // Does nothing before install_trace has succeeded or while another dump is running.
    if (fd < 0 || g_dumping.exchange(true))
        return;
    dump_every_thread(fd, reason);
    g_dumping.store(false);
}

#else

bool install_trace(const QString &, std::chrono::milliseconds)
{
    return false;
}

void dump_all_threads(const char *) { }

#endif

void set_watchdog_wait(WatchdogWait wait)
{
    g_watchdog_wait.store(wait);
}

bool install_trace_from_environment()
{
    const QString path = qEnvironmentVariable("TAVIMORA_STARTUP_TRACE");
    if (path.isEmpty())
        return false;
    return install_trace(path);
}

} // namespace tvm::startup
