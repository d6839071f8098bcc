// The data tool reads tables and keys; it must not load the video or widget libraries of
// the main program, whose start-up cost (hundreds of shared objects through OpenCV) once
// outweighed the tool's own work.
#include "test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

namespace tvm {
namespace {

const QString TOOL = QStringLiteral(TVM_DATA_TOOL_EXE);

// What `program args` prints; fails the test when it cannot be run.
QString output_of(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(test::PATIENCE_MS)) << program.toStdString();
    EXPECT_TRUE(p.waitForFinished(test::PATIENCE_MS)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The sonames the tool names itself (readelf's NEEDED entries).
QStringList direct_dependencies()
{
    QStringList names;
    static const QRegularExpression needed(
        QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    auto it
        = needed.globalMatch(output_of(QStringLiteral("readelf"), {QStringLiteral("-d"), TOOL}));
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

// Every library the loader maps for the tool, its own and theirs (ldd's left column).
QStringList loaded_libraries()
{
    QStringList names;
    const QStringList lines = output_of(QStringLiteral("ldd"), {TOOL}).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

const char *const FORBIDDEN[] = {
    "libopencv_",  "libavcodec.", "libavformat.",   "libavutil.",
    "libswscale.", "libQt6Gui.",  "libQt6Widgets.",
};

// The forbidden ones among `libraries`, space-separated (empty when none).
std::string forbidden_among(const QStringList &libraries)
{
    QStringList found;
    for (const QString &library : libraries)
        for (const char *prefix : FORBIDDEN)
            if (library.startsWith(QLatin1String(prefix)))
                found << library;
    return found.join(u' ').toStdString();
}

TEST(DataToolLinks, NamesNeitherVideoNorWidgetLibraries)
{
    const QStringList needed = direct_dependencies();
    // What the tool does use, so that a parse that finds nothing cannot pass.
    ASSERT_TRUE(needed.contains(QStringLiteral("libQt6Core.so.6")))
        << needed.join(u' ').toStdString();
    ASSERT_TRUE(needed.contains(QStringLiteral("libcrypto.so.3")))
        << needed.join(u' ').toStdString();
    EXPECT_EQ(forbidden_among(needed), "") << needed.join(u' ').toStdString();
}

TEST(DataToolLinks, LoadsNoVideoOrWidgetLibraryThroughItsDependencies)
{
    const QStringList loaded = loaded_libraries();
    ASSERT_TRUE(loaded.contains(QStringLiteral("libQt6Core.so.6")))
        << loaded.join(u' ').toStdString();
    EXPECT_EQ(forbidden_among(loaded), "") << loaded.join(u' ').toStdString();
}

} // namespace
} // namespace tvm
