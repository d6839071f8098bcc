// The registry that gives each operation one QAction: lookups by id and by window key, and the
// registrations it refuses.
#include "base/error.h"
#include "ui/common/action_registry.h"

#include "test_support.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tvm;
using Route = ActionRegistry::KeyRoute;

TEST(ActionRegistry, OneActionPerIdWhateverTriggersIt)
{
    ActionRegistry registry;
    int runs = 0;
    QAction *mark = registry.add("mark", "Mark", QKeySequence(Qt::Key_1), Route::Window);
    QObject::connect(mark, &QAction::triggered, [&runs] { ++runs; });
    registry.add("lock", "Lock", QKeySequence(Qt::CTRL | Qt::Key_L));
    // The spy counts the registry's own signal, separately from the action's triggered signal
    // counted in runs.
    QSignalSpy ran(&registry, &ActionRegistry::action_triggered);

    EXPECT_EQ(registry.action("mark"), mark);
    EXPECT_EQ(mark->text(), "Mark");
    EXPECT_EQ(registry.action("missing"), nullptr);
    // Ids come back in the order they were added; sorted by name, "lock" would be first.
    EXPECT_EQ(registry.ids(), QStringList({"mark", "lock"}));
    EXPECT_EQ(registry.action("lock")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));

    // A menu item and the registry trigger the same action.
    QMenu menu;
    menu.addAction(mark);
    menu.actions().constFirst()->trigger();
    EXPECT_TRUE(registry.trigger("mark"));
    // One run came from the menu item and one from the registry.
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(registry.trigger("missing"));
    // Triggering a disabled action returns false, as for an unknown id, and runs nothing.
    mark->setEnabled(false);
    EXPECT_FALSE(registry.trigger("mark"));
    EXPECT_EQ(runs, 2);
    // The menu's trigger is reported too, though it did not go through the registry; the two
    // failed attempts add nothing.
    ASSERT_EQ(ran.count(), 2);
    EXPECT_EQ(ran.at(0).at(0).toString(), "mark");
}

TEST(ActionRegistry, OnlyWindowRoutedSingleKeysAreFoundByKey)
{
    ActionRegistry registry;
    QAction *play = registry.add("play", "Play", QKeySequence(Qt::Key_2), Route::Window);
    QAction *page = registry.add("page", "Page", QKeySequence(Qt::Key_PageUp), Route::Window);
    registry.add("menu_key", "Menu key", QKeySequence(Qt::Key_3)); // Qt's shortcut, not routed
    registry.add("no_key", "No key");

    EXPECT_EQ(registry.window_key_action(Qt::Key_2), play);
    EXPECT_EQ(registry.window_key_action(Qt::Key_PageUp), page);
    // Key 3 belongs to an action that is not window-routed, 0 and L belong to none, and the value
    // 0 must not match the action that has no key.
    for (int key : {int(Qt::Key_3), int(Qt::Key_0), int(Qt::Key_L), 0})
        EXPECT_EQ(registry.window_key_action(key), nullptr) << key;
}

TEST(ActionRegistry, RefusesAmbiguousRegistrations)
{
    ActionRegistry registry;
    registry.add("play", "Play", QKeySequence(Qt::Key_2), Route::Window);
    // No key is given here, so the repeated id alone causes the refusal.
    EXPECT_THROW(registry.add("play", "Again"), Error);
    EXPECT_THROW(registry.add("", "Nameless"), Error);
    // A second action on a window key, or a routed key with modifiers or a chord.
    EXPECT_THROW(registry.add("other", "Other", QKeySequence(Qt::Key_2), Route::Window), Error);
    // Key 4 is free, which leaves the modifier as the only reason to refuse.
    EXPECT_THROW(registry.add("ctrl", "Ctrl", QKeySequence(Qt::CTRL | Qt::Key_4), Route::Window),
                 Error);
    EXPECT_THROW(registry.add("chord", "Chord", QKeySequence(Qt::Key_5, Qt::Key_6), Route::Window),
                 Error);
    // A refused registration must leave nothing behind, not even its id.
    EXPECT_EQ(registry.ids(), QStringList({"play"}));
}
