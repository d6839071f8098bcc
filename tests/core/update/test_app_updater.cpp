#include "core/update/app_updater.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

using namespace tvm;

TEST(AppUpdater, CleanupStagingRemovesLeftoversAndToleratesFailure)
{
    QTemporaryDir root;
    const QString staging = root.filePath("Tavimora/updates");
    QDir().mkpath(staging + "/nested");
    test::write_file(staging + "/tavimora.tar.gz", "partial");
    test::write_file(staging + "/nested/_update.sh", "#!/bin/bash");

    AppUpdater updater(staging, nullptr);
    updater.cleanup_staging();
    EXPECT_FALSE(QDir(staging).exists());
    updater.cleanup_staging(); // nothing left: no error

    // A folder that cannot be removed is left without a message.
    QDir().mkpath(staging);
    test::write_file(staging + "/locked", "x");
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::ExeOwner);
    updater.cleanup_staging();
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (geteuid() != 0) {
        EXPECT_TRUE(QFile::exists(staging + "/locked"));
    }
}

TEST(AppUpdater, SystemStagingFolderIsBelowHomeAndIgnoresDataOverride)
{
    test::ScopedDataDir data;
    EXPECT_EQ(AppUpdater::system_staging_dir(),
              QDir::homePath() + "/.local/share/Tavimora/updates");
}

TEST(AppUpdater, DownloadPageComesFromSettings)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    EXPECT_EQ(AppUpdater::download_page_url(settings).toString(),
              AppUpdater::DEFAULT_DOWNLOAD_PAGE);
    settings.setValue(AppUpdater::DOWNLOAD_PAGE_KEY, "https://downloads.example.org/get");
    EXPECT_EQ(AppUpdater::download_page_url(settings).toString(),
              "https://downloads.example.org/get");
    settings.setValue(AppUpdater::DOWNLOAD_PAGE_KEY, "relative/path");
    EXPECT_EQ(AppUpdater::download_page_url(settings).toString(),
              AppUpdater::DEFAULT_DOWNLOAD_PAGE);
}
