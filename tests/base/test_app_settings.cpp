#include "base/app_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tvm {
namespace {

// The keys as other releases and the documentation spell them, written by hand: the facade
// must read exactly these.
TEST(AppSettings, ReadsTheStoredKeysAndGivesTheDefaultsWhenAbsent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        const AppSettings empty(path);
        EXPECT_EQ(empty.text(AppSettings::LAST_MODIFIER), "");
        EXPECT_EQ(empty.text(AppSettings::SURGERY_MODE), "cataract");
        EXPECT_EQ(empty.text(AppSettings::LAST_VIDEO_DIR), "");
        EXPECT_EQ(empty.text(AppSettings::UPDATE_SERVICE_URL), "https://updates.tavimora.app");
        EXPECT_EQ(empty.text(AppSettings::DOWNLOAD_PAGE_URL), "https://tavimora.app/download");
        EXPECT_EQ(empty.text(AppSettings::RELEASES_PAGE_URL), "https://tavimora.app/releases");
        EXPECT_TRUE(empty.flag(AppSettings::DARK_MODE));
        EXPECT_TRUE(empty.geometry().isEmpty());
        EXPECT_FALSE(empty.skill_catalog());
    }

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\n"
               "last_modifier=Toric\n"
               "surgery_mode=vitreoretinal\n"
               "last_video_dir=/videos/theatre 2\n"
               "dark_mode=false\n"
               "vitreoretinal_skill_catalog=\"[\\\"Core Vitrectomy\\\"]\"\n"
               "\n[updates]\n"
               "service_url=https://updates.example.org\n"
               "download_page_url=https://example.org/get\n"
               "releases_page_url=https://example.org/releases\n");
    file.close();

    AppSettings stored(path);
    EXPECT_EQ(stored.text(AppSettings::LAST_MODIFIER), "Toric");
    EXPECT_EQ(stored.text(AppSettings::SURGERY_MODE), "vitreoretinal");
    EXPECT_EQ(stored.text(AppSettings::LAST_VIDEO_DIR), "/videos/theatre 2");
    EXPECT_FALSE(stored.flag(AppSettings::DARK_MODE));
    EXPECT_EQ(stored.skill_catalog(), QStringLiteral("[\"Core Vitrectomy\"]"));
    EXPECT_EQ(stored.text(AppSettings::UPDATE_SERVICE_URL), "https://updates.example.org");
    EXPECT_EQ(stored.text(AppSettings::DOWNLOAD_PAGE_URL), "https://example.org/get");
    EXPECT_EQ(stored.text(AppSettings::RELEASES_PAGE_URL), "https://example.org/releases");

    // What is written comes back in a store opened afresh.
    const QByteArray geometry("\x01\x02\x00\xff", 4);
    stored.set_geometry(geometry);
    stored.set_flag(AppSettings::DARK_MODE, true);
    stored.set_text(AppSettings::LAST_MODIFIER, QStringLiteral("CC R"));
    stored.set_skill_catalog(QStringLiteral("[]"));
    stored.sync();
    const AppSettings reopened(path);
    EXPECT_EQ(reopened.geometry(), geometry);
    EXPECT_TRUE(reopened.flag(AppSettings::DARK_MODE));
    EXPECT_EQ(reopened.text(AppSettings::LAST_MODIFIER), "CC R");
    EXPECT_EQ(reopened.skill_catalog(), QStringLiteral("[]"));
}

// Goals are kept per procedure: names that look alike or hold "/" keep goals of their own,
// and a value that is not a positive number reads as no goal.
TEST(AppSettings, GoalsArePerProcedure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[goals]\nCC=1200\nbad=abc\nneg=-5\n");
    file.close();
    {
        AppSettings settings(path);
        EXPECT_EQ(settings.goal_seconds(QStringLiteral("CC")), 1200.0);
        EXPECT_EQ(settings.goal_seconds(QStringLiteral(" CC ")), 1200.0); // the trimmed field
        EXPECT_FALSE(settings.goal_seconds(QStringLiteral("bad")));
        EXPECT_FALSE(settings.goal_seconds(QStringLiteral("neg")));
        EXPECT_FALSE(settings.goal_seconds(QStringLiteral("Toric")));
        settings.set_goal_seconds(QStringLiteral("CC/Toric"), 900.0);
        settings.set_goal_seconds(QStringLiteral("CC Toric"), 950.0);
        settings.set_goal_seconds(QStringLiteral("CC"), std::nullopt);
        settings.sync();
    }
    const AppSettings again(path);
    EXPECT_EQ(again.goal_seconds(QStringLiteral("CC/Toric")), 900.0);
    EXPECT_EQ(again.goal_seconds(QStringLiteral("CC Toric")), 950.0);
    EXPECT_FALSE(again.goal_seconds(QStringLiteral("CC")));
}

// A backup carries an export; a restore puts it in place of everything the store held.
TEST(AppSettings, ExportThenImportReplacesTheWholeStore)
{
    QTemporaryDir dir;
    const QString exported = dir.filePath(QStringLiteral("exported.ini"));
    {
        AppSettings from(dir.filePath(QStringLiteral("from.ini")));
        from.set_flag(AppSettings::DARK_MODE, false);
        from.set_text(AppSettings::LAST_MODIFIER, QStringLiteral("Toric"));
        from.set_goal_seconds(QStringLiteral("Phaco / IOL"), 540.0);
        from.set_geometry(QByteArray("\x01\x00\xff geometry", 12));
        ASSERT_TRUE(from.export_to(exported));
    }
    AppSettings into(dir.filePath(QStringLiteral("into.ini")));
    into.set_text(AppSettings::SURGERY_MODE, QStringLiteral("vitreoretinal"));
    into.set_skill_catalog(QStringLiteral("[]"));

    EXPECT_FALSE(into.import_from(dir.filePath(QStringLiteral("missing.ini"))));
    EXPECT_EQ(into.text(AppSettings::SURGERY_MODE), "vitreoretinal");

    ASSERT_TRUE(into.import_from(exported));
    EXPECT_FALSE(into.flag(AppSettings::DARK_MODE));
    EXPECT_EQ(into.text(AppSettings::LAST_MODIFIER), "Toric");
    EXPECT_EQ(into.goal_seconds(QStringLiteral("Phaco / IOL")), 540.0);
    EXPECT_EQ(into.geometry(), QByteArray("\x01\x00\xff geometry", 12));
    // Keys the export did not hold are gone, not kept beside it.
    EXPECT_EQ(into.text(AppSettings::SURGERY_MODE), "cataract");
    EXPECT_FALSE(into.skill_catalog());
    // And it is on disk, not only in memory.
    EXPECT_FALSE(
        AppSettings(dir.filePath(QStringLiteral("into.ini"))).flag(AppSettings::DARK_MODE));

    // An empty store exports to an empty file, which empties a store.
    const QString empty = dir.filePath(QStringLiteral("empty.ini"));
    ASSERT_TRUE(AppSettings(dir.filePath(QStringLiteral("none.ini"))).export_to(empty));
    ASSERT_TRUE(into.import_from(empty));
    EXPECT_EQ(into.text(AppSettings::LAST_MODIFIER), "");
}

} // namespace
} // namespace tvm
