// One application per data directory, tried with real processes.
#include "core/security/instance_lock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using tvm::InstanceLock;

namespace {

// Starts the probe on `dir` and waits until it says whether it got the lock.
QString start_probe(QProcess &probe, const QString &dir)
{
    probe.start(QStringLiteral(TVM_INSTANCE_LOCK_PROBE), {dir});
    if (!probe.waitForStarted(10000))
        return QStringLiteral("not started");
    QByteArray out;
    QTest::qWaitFor(
        [&] {
            out += probe.readAllStandardOutput();
            return out.contains('\n') || probe.state() == QProcess::NotRunning;
        },
        tvm::test::PATIENCE_MS);
    out += probe.readAllStandardOutput();
    return QString::fromUtf8(out).trimmed();
}

} // namespace

TEST(InstanceLock, ASecondProcessOnTheSameDataDirectoryIsRefused)
{
    QTemporaryDir data, other;
    QProcess first;
    ASSERT_EQ(start_probe(first, data.path()), QStringLiteral("locked"));

    QProcess second;
    EXPECT_EQ(start_probe(second, data.path()), QStringLiteral("busy"));
    second.waitForFinished(5000);
    EXPECT_EQ(second.exitCode(), 3);
    InstanceLock here(data.path()); // nor this process
    EXPECT_FALSE(here.try_lock());
    EXPECT_TRUE(here.refusal_message().contains(QDir::toNativeSeparators(data.path())));

    // Another data directory is another matter.
    QProcess elsewhere;
    EXPECT_EQ(start_probe(elsewhere, other.path()), QStringLiteral("locked"));

    // A holder that is killed leaves its lock file behind; the next start takes it over.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    EXPECT_TRUE(QFile::exists(here.lock_file()));
    EXPECT_TRUE(here.try_lock());
    EXPECT_TRUE(here.is_locked());
    QProcess third;
    EXPECT_EQ(start_probe(third, data.path()), QStringLiteral("busy"));
    third.waitForFinished(5000);
    elsewhere.kill();
    elsewhere.waitForFinished(5000);
}
