#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>

namespace {

struct ProbeResult
{
    QProcess::ExitStatus exit_status;
    int exit_code;
};

ProbeResult run_probe(const QString &trace_path, const QStringList &args,
                      const QString &working_dir = {}, QByteArray *output = nullptr)
{
    QProcess probe;
    if (!working_dir.isEmpty())
        probe.setWorkingDirectory(working_dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (trace_path.isNull())
        env.remove("TAVIMORA_STARTUP_TRACE");
    else
        env.insert("TAVIMORA_STARTUP_TRACE", trace_path);
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(TVM_TRACE_PROBE), args);
    EXPECT_TRUE(probe.waitForFinished(90000));
    if (output)
        *output = probe.readAllStandardOutput();
    return {probe.exitStatus(), probe.exitCode()};
}

// The distinct thread ids whose stacks the dump holds.
QSet<QString> dumped_threads(const QString &text)
{
    QSet<QString> ids;
    static const QRegularExpression header(QStringLiteral("--- thread (\\d+) ---\\n(.+)\\n"));
    auto it = header.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        if (!match.captured(2).isEmpty()) // a header followed by at least one frame
            ids.insert(match.captured(1));
    }
    return ids;
}

} // namespace

TEST(StartupTrace, WatchdogDumpsEveryThreadOnceWhileTheProcessRunsOn)
{
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    const ProbeResult result = run_probe(trace, {"run", "200"});
    EXPECT_EQ(result.exit_status, QProcess::NormalExit);
    EXPECT_EQ(result.exit_code, 0);

    const QString text = QString::fromUtf8(tvm::test::read_file(trace));
    EXPECT_EQ(text.count("=== stacks of all threads (watchdog)"), 1);
    EXPECT_EQ(text.count("=== end of stacks ==="), 1);
    // Main thread, two workers and the watchdog itself.
    EXPECT_GE(dumped_threads(text).size(), 3) << text.toStdString();
}

TEST(StartupTrace, FatalSignalDumpsEveryThreadAndTheProcessStillDies)
{
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    tvm::test::write_file(trace, "earlier content\n");
    const ProbeResult result = run_probe(trace, {"crash"});
    EXPECT_EQ(result.exit_status, QProcess::CrashExit);

    const QString text = QString::fromUtf8(tvm::test::read_file(trace));
    EXPECT_TRUE(text.startsWith("earlier content\n")); // appended, not replaced
    EXPECT_TRUE(text.contains(QStringLiteral("fatal signal %1").arg(SIGSEGV)));
    EXPECT_GE(dumped_threads(text).size(), 3) << text.toStdString();
}

// As the program starts it, the watchdog asks for 20 s; its wait is replaced so that the test
// sees the delay without taking it, and the dump follows it once.
TEST(StartupTrace, TheProgramsWatchdogWaitsTwentySeconds)
{
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    QByteArray output;
    const ProbeResult result = run_probe(trace, {"default"}, {}, &output);
    EXPECT_EQ(result.exit_status, QProcess::NormalExit);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(output, "20000\n");
    EXPECT_EQ(QString::fromUtf8(tvm::test::read_file(trace))
                  .count("=== stacks of all threads (watchdog)"),
              1);
}

TEST(StartupTrace, NoFileWithoutTheVariable)
{
    QTemporaryDir dir;
    // Run in an empty folder: nothing may appear there (or anywhere) without a path. Tracing
    // that did not start has no watchdog that could write later.
    for (const QString &value : {QString(), QStringLiteral("")}) {
        QByteArray output;
        const ProbeResult result = run_probe(value, {"default"}, dir.path(), &output);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(output, "off\n");
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}
