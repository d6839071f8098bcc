#pragma once

#include <QString>

#include <chrono>

// Start-up stack tracing: when TAVIMORA_STARTUP_TRACE names a file, the stacks of every
// thread are appended to it if the process dies of a fatal signal, and once, 20 seconds
// after start, while the process runs on. The file stays open for the life of the process.
namespace tvm::startup {

inline constexpr std::chrono::milliseconds WATCHDOG_DELAY {20000};

// Reads TAVIMORA_STARTUP_TRACE and starts tracing when it is non-empty. True when tracing.
bool install_trace_from_environment();

// Starts tracing into `path` with the one-shot dump after `watchdog_delay`. Only the first
// successful call of a process takes effect. True when tracing.
bool install_trace(const QString &path, std::chrono::milliseconds watchdog_delay = WATCHDOG_DELAY);

// How the watchdog waits out its delay: a sleep unless replaced. A test puts in a wait that
// notes the delay asked for and returns at once, and so sees the delay without taking it.
using WatchdogWait = void (*)(std::chrono::milliseconds delay);
void set_watchdog_wait(WatchdogWait wait);

// Appends the stacks of every thread of the process to the trace file now (nothing when
// tracing is off). Safe to call from a signal handler.
void dump_all_threads(const char *reason);

} // namespace tvm::startup
