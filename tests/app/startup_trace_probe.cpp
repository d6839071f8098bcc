// Turns start-up tracing on (file from TAVIMORA_STARTUP_TRACE), keeps two extra threads
// alive, then either runs on until the watchdog has dumped the stacks, or crashes.
//   tvm_startup_trace_probe run <watchdog_ms>   the watchdog's delay from the command line
//   tvm_startup_trace_probe default             as the program starts it; the watchdog's wait
//                                               is replaced: it prints the delay asked for
//                                               ("off" when tracing did not start)
//   tvm_startup_trace_probe crash
#include "app/startup_diagnostics.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<long long> g_asked_ms {-1};

void note_delay(std::chrono::milliseconds delay)
{
    g_asked_ms = delay.count();
}

// Waits (up to a minute, in case the dump never comes) until the watchdog's dump is complete.
bool wait_for_dump()
{
    const QString path = qEnvironmentVariable("TAVIMORA_STARTUP_TRACE");
    for (int i = 0; i < 6000; ++i) {
        QFile trace(path);
        if (trace.open(QIODevice::ReadOnly) && trace.readAll().contains("=== end of stacks ===")) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace std::chrono;
    if (argc < 2)
        return 2;
    const bool crash = std::strcmp(argv[1], "crash") == 0;
    const bool as_started = std::strcmp(argv[1], "default") == 0;
    const long watchdog_ms = argc > 2 ? std::atol(argv[2]) : 60000;

    std::atomic<bool> stop {false};
    std::thread a([&] {
        while (!stop)
            std::this_thread::sleep_for(milliseconds(5));
    });
    std::thread b([&] {
        while (!stop)
            std::this_thread::sleep_for(milliseconds(7));
    });
    const auto finish = [&](int status) {
        stop = true;
        a.join();
        b.join();
        return status;
    };

    bool tracing = false;
    if (as_started) {
        tvm::startup::set_watchdog_wait(&note_delay);
        tracing = tvm::startup::install_trace_from_environment();
    } else {
        tracing = tvm::startup::install_trace(qEnvironmentVariable("TAVIMORA_STARTUP_TRACE"),
                                              milliseconds(watchdog_ms));
    }
    if (crash)
        std::raise(SIGSEGV);
    if (!tracing) {
        std::printf("off\n");
        return finish(0);
    }
    if (!wait_for_dump())
        return finish(3);
    if (as_started)
        std::printf("%lld\n", g_asked_ms.load());
    return finish(0);
}
