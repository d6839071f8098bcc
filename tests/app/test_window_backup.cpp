// File > Back Up Data... and File > Restore... as the surgeon reaches them in the window's
// menu: the archive carries the settings, and a restore puts them back after a Yes.
#include "window_fixture.h"
#include "window_probe.h"

#include "base/app_settings.h"
#include "core/backup/backup_archive.h"

#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

namespace tvm {
namespace {

// The File menu's item titled `text`.
QAction *file_menu_item(RedazivuDozev &window, const QString &text)
{
    for (QAction *top : window.menuBar()->actions()) {
        // Menu titles are compared with their mnemonic ampersand, so "&File" matches and "File"
        // would not.
        if (!top->menu() || top->text() != QStringLiteral("&File"))
            continue;
        for (QAction *item : top->menu()->actions())
            if (item->text() == text)
                return item;
    }
    // Reached when there is no such menu or item; the caller asserts on both pointers before it
    // triggers either.
    return nullptr;
}

TEST_F(WindowTest, FileMenuBacksUpAndRestoresTheDataAndTheSettings)
{
    auto window = make_window(false);
    // Known values go in before the backup, so the archive holds dark mode off and a Phaco goal of
    // 480 s.
    probe(window).settings().set_flag(AppSettings::DARK_MODE, false);
    probe(window).settings().set_goal_seconds(QStringLiteral("Phaco"), 480.0);

    QAction *back_up = file_menu_item(*window, QStringLiteral("Back Up Data..."));
    QAction *restore = file_menu_item(*window, QStringLiteral("Restore..."));
    ASSERT_TRUE(back_up && restore);

    QTemporaryDir out;
    // Answers are queued before the trigger, in the order the prompts come up.
    prompts->push(0, QStringLiteral("choose")); // without videos
    prompts->push(out.filePath(QStringLiteral("week")), QStringLiteral("save_file"));
    back_up->trigger();
    // Titles count from 0: the choice, the file dialog, then this closing message, for which no
    // answer was queued.
    ASSERT_EQ(prompts->titles().value(2), QStringLiteral("Backup Complete"));
    // The name was given as "week"; the archive is expected with the suffix added.
    const QString archive = out.filePath(QStringLiteral("week.tvmbackup"));
    const backup::Manifest manifest = backup::verify_backup(archive, TEST_PASSWORD);
    EXPECT_TRUE(manifest.has_settings());
    EXPECT_TRUE(std::any_of(
        manifest.files.cbegin(), manifest.files.cend(),
        [](const backup::ManifestEntry &e) { return e.path == QStringLiteral("users.json"); }));

    // Changed since the backup; a restore answered No leaves the change, Yes undoes it.
    probe(window).settings().set_flag(AppSettings::DARK_MODE, true);
    // An empty optional clears the goal, so has_value() alone later tells whether the 480 s came
    // back.
    probe(window).settings().set_goal_seconds(QStringLiteral("Phaco"), std::nullopt);
    // No has to run first: it leaves the changed values in place, which the Yes pass then needs as
    // its starting point.
    for (const Box::StandardButton answer : {Box::No, Box::Yes}) {
        SCOPED_TRACE(answer == Box::Yes ? "yes" : "no");
        // Each pass gets its own folder, because the first one is no longer empty after its
        // restore.
        const QString target
            = out.filePath(answer == Box::Yes ? QStringLiteral("yes") : QStringLiteral("no"));
        // Drops the titles of the earlier run, as the whole list is compared below.
        prompts->clear();
        prompts->push(archive, QStringLiteral("open_file"));
        prompts->push(TEST_PASSWORD, QStringLiteral("get_text"));
        prompts->push(target, QStringLiteral("existing_directory"));
        prompts->push(int(answer), QStringLiteral("message"));
        restore->trigger();
        EXPECT_EQ(
            prompts->titles(),
            (QStringList {QStringLiteral("Restore Data"), QStringLiteral("Restore Data"),
                          QStringLiteral("Choose an empty folder for the restored data"),
                          QStringLiteral("Restore Settings"), QStringLiteral("Restore Complete")}));
        // Holds for both answers: No declines the settings only, and the data files are still
        // written.
        EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/users.json")));
        // As the next start reads them.
        const auto stored = settings();
        // Dark mode was off in the backup and on since, so No reads true and Yes reads false.
        EXPECT_EQ(stored->value(QStringLiteral("dark_mode")).toBool(), answer == Box::No);
        EXPECT_EQ(probe(window).settings().goal_seconds(QStringLiteral("Phaco")).has_value(),
                  answer == Box::Yes);
    }
}

} // namespace
} // namespace tvm
