// Turns start-up tracing on (file from TAVIMORA_STARTUP_TRACE, watchdog delay from the
// command line), keeps two extra threads alive, then either runs on or crashes.
//   tvm_startup_trace_probe run <watchdog_ms> <run_ms>
//   tvm_startup_trace_probe crash
#include "app/startup_diagnostics.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char **argv)
{
    using namespace std::chrono;
    if (argc < 2)
        return 2;
    const bool crash = std::strcmp(argv[1], "crash") == 0;
    const long watchdog_ms = argc > 2 ? std::atol(argv[2]) : 60000;
    const long run_ms = argc > 3 ? std::atol(argv[3]) : 0;

    std::atomic<bool> stop {false};
    std::thread a([&] {
        while (!stop)
            std::this_thread::sleep_for(milliseconds(5));
    });
    std::thread b([&] {
        while (!stop)
            std::this_thread::sleep_for(milliseconds(7));
    });

    tvm::startup::install_trace(qEnvironmentVariable("TAVIMORA_STARTUP_TRACE"),
                                milliseconds(watchdog_ms));
    if (crash)
        std::raise(SIGSEGV);
    std::this_thread::sleep_for(milliseconds(run_ms));
    stop = true;
    a.join();
    b.join();
    return 0;
}
