#include <QProcess>

#include <gtest/gtest.h>

// An exception thrown from a slot or a timer callback is reported once and the application
// keeps running (the probe runs as a child so its application object is its own).
TEST(SlotErrors, AnExceptionEndsOnlyItsAction)
{
    QProcess probe;
    probe.start(QStringLiteral(TVM_SLOT_ERROR_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(
        QStringLiteral("Unexpected error in QApplication (details shown to the user)")))
        << out.toStdString();
    EXPECT_TRUE(
        out.contains(QStringLiteral("Unexpected error in QTimer (details shown to the user)")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("reported: from a timer"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("reported: from a slot"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("Unexpected error in QTimer: "))) << out.toStdString();
    EXPECT_TRUE(out.trimmed().endsWith(QStringLiteral("still running"))) << out.toStdString();
}
