// The timing keys as a keyboard delivers them: to the widget that has the focus, right after a
// video was opened through the window (which switches to the Timer tab).
#include "app/key_router.h"
#include "test_support.h"
#include "ui/analysis/analysis_window.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "ui/timing/case_results_panel.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/timing_actions.h"
#include "window_probe.h"
#include "window_video_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QHash>
#include <QMenuBar>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace tvm;

namespace {

class WindowKeysTest : public WindowVideoTest
{
protected:
    // Opens a clip through "load video parts" and waits until the window has the focus.
    std::unique_ptr<RedazivuDozev> window_with_video()
    {
        auto window = make_window();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), tvm::test::PATIENCE_MS));
        ui(window).load_btn->setFocus(); // as after a click on "load video parts"
        EXPECT_TRUE(open_plain_case(*window, video("keys.mp4", 2.0)));
        return window;
    }

    // A key press as the keyboard sends it: to the focused widget.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(key), modifiers);
    }

    static int marked(RedazivuDozev &w)
    {
        return int(probe(w).timing().session().records().size());
    }
    static int handoffs(RedazivuDozev &w) { return probe(w).timing().session().handoff_count(); }
    static double position(RedazivuDozev &w) { return probe(w).timing().engine().position(); }
};

TEST_F(WindowKeysTest, DigitsAndSpaceWorkRightAfterAVideoOpens)
{
    auto window = window_with_video();
    // Where the focus lands after the switch to "Timer": the step table, whose keyboard
    // search and selection would otherwise take every digit and Space.
    ASSERT_NE(qobject_cast<ReorderableStepsTree *>(QApplication::focusWidget()), nullptr)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "no focus");

    const double start = position(*window);
    press(Qt::Key_6);
    EXPECT_GT(position(*window), start);
    press(Qt::Key_4);
    EXPECT_DOUBLE_EQ(position(*window), start);
    press(Qt::Key_6, Qt::KeypadModifier);
    EXPECT_GT(position(*window), start);
    press(Qt::Key_1);
    EXPECT_EQ(marked(*window), 1);
    press(Qt::Key_Space);
    EXPECT_EQ(handoffs(*window), 1);
    press(Qt::Key_3);
    EXPECT_EQ(marked(*window), 0);
}

TEST_F(WindowKeysTest, WhereTheFocusIsDecidesWhoTakesTheKey)
{
    auto window = window_with_video();

    // The tab bar passes digits and Space to the window.
    ui(window).tabs->tabBar()->setFocus();
    press(Qt::Key_1);
    press(Qt::Key_Space);
    EXPECT_EQ(marked(*window), 1);
    EXPECT_EQ(handoffs(*window), 1);

    // A push button clicked with the mouse keeps the focus: digits reach the window, Space
    // presses the button (here: marks the next step) and counts no handoff.
    QTest::mouseClick(ui(window).mark_btn, Qt::LeftButton);
    EXPECT_EQ(marked(*window), 2);
    ASSERT_EQ(QApplication::focusWidget(), ui(window).mark_btn);
    press(Qt::Key_1);
    EXPECT_EQ(marked(*window), 3);
    press(Qt::Key_Space);
    EXPECT_EQ(marked(*window), 4);
    EXPECT_EQ(handoffs(*window), 1);

    // The speed box after use: a digit steps the video instead of picking a speed.
    ui(window).speed_box->setFocus();
    ui(window).speed_box->setCurrentIndex(2);
    const double before = position(*window);
    press(Qt::Key_6);
    EXPECT_GT(position(*window), before);
    EXPECT_EQ(ui(window).speed_box->currentIndex(), 2);

    // The MRN field types the digit and marks nothing.
    ui(window).tabs->setCurrentIndex(1);
    ui(window).name_input->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), ui(window).name_input);
    press(Qt::Key_1);
    press(Qt::Key_Space);
    EXPECT_EQ(ui(window).name_input->text(), QStringLiteral("MRN421 "));
    EXPECT_EQ(marked(*window), 4);
    EXPECT_EQ(handoffs(*window), 1);
}

// The inactivity timer hears what the surgeon really does: timing keys that the window takes
// from a focused control, typing into a field, the mouse moving over the window's widgets.
// Each time the timer is stopped and the time-out setting changed first, so that a restart
// shows as a running timer with the new interval.
TEST_F(WindowKeysTest, RealInputKeepsTheSessionAlive)
{
    auto window = window_with_video();
    QTimer *timer = probe(window).security().session_timer();
    ASSERT_NE(timer, nullptr);
    int minutes = 2;
    const auto expect_restart = [&](const char *what, const std::function<void()> &input) {
        SCOPED_TRACE(what);
        probe(window).security().security_config().set({"security", "session_timeout_minutes"},
                                                       minutes);
        timer->stop();
        input();
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), minutes * 60 * 1000);
        ++minutes;
    };

    ASSERT_NE(qobject_cast<ReorderableStepsTree *>(QApplication::focusWidget()), nullptr);
    expect_restart("a timing key the window takes from the step table", [&] {
        press(Qt::Key_1);
        EXPECT_EQ(marked(*window), 1);
    });
    ui(window).tabs->setCurrentIndex(1);
    ui(window).name_input->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), ui(window).name_input);
    expect_restart("typing into the MRN field", [&] {
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("77"));
        EXPECT_EQ(ui(window).name_input->text(), QStringLiteral("MRN4277"));
    });
    expect_restart("the mouse moving over a field", [&] {
        QTest::mouseMove(ui(window).name_input, QPoint(4, 4));
        QTest::mouseMove(ui(window).name_input, QPoint(8, 6));
    });

    // Without input nothing restarts it.
    timer->stop();
    tvm::test::run_events_until_idle();
    EXPECT_FALSE(timer->isActive());
}

TEST_F(WindowKeysTest, DigitsSpaceAndPageKeysTriggerTheirActionsAndNothingElseDoes)
{
    auto window = make_window();
    const ActionRegistry &registry = actions(window);
    const std::pair<int, QString> table[] = {
        {Qt::Key_1, timing_action::MARK_STEP_DONE},
        {Qt::Key_2, timing_action::TOGGLE_PLAY},
        {Qt::Key_3, timing_action::UNDO_LAST_STEP},
        {Qt::Key_4, timing_action::STEP_BACKWARD_FRAME},
        {Qt::Key_5, timing_action::ADD_ANNOTATION},
        {Qt::Key_6, timing_action::STEP_FORWARD_FRAME},
        {Qt::Key_7, timing_action::SET_CROP_START},
        {Qt::Key_8, timing_action::SET_CROP_END},
        {Qt::Key_9, timing_action::CYCLE_SPEED},
        {Qt::Key_Space, timing_action::INCREMENT_HANDOFF},
        {Qt::Key_PageUp, timing_action::PREVIOUS_STEP_BOUNDARY},
        {Qt::Key_PageDown, timing_action::NEXT_STEP_BOUNDARY},
        {Qt::Key_0, QString()},
        {Qt::Key_L, QString()},
        {Qt::Key_X, QString()},
        {Qt::Key_Return, QString()},
        {Qt::Key_Left, QString()},
    };
    for (const auto &[key, id] : table) {
        const QAction *action = registry.window_key_action(key);
        EXPECT_EQ(action ? action->objectName() : QString(), id) << "key " << key;
        if (action) {
            EXPECT_EQ(action, registry.action(id));
        }
    }
}

// Every button of the window's tabs and every entry of the comparison box starts its
// operation through its registered action, as its key or menu item would: the click triggers
// that action and no other. The actions' own work is cut off so that only the binding shows.
TEST_F(WindowKeysTest, EachButtonRunsItsRegisteredAction)
{
    auto window = make_window();
    ActionRegistry &registry = actions(window);
    QHash<QString, std::shared_ptr<QSignalSpy>> spies;
    for (const QString &id : registry.ids()) {
        QAction *action = registry.action(id);
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        spies.insert(id, std::make_shared<QSignalSpy>(action, &QAction::triggered));
    }
    // The ids triggered since the last call, comma-separated.
    const auto triggered = [&spies] {
        QStringList ids;
        for (auto spy = spies.cbegin(); spy != spies.cend(); ++spy) {
            for (int i = 0; i < spy.value()->count(); ++i)
                ids << spy.key();
            spy.value()->clear();
        }
        ids.sort();
        return ids.join(QStringLiteral(", ")).toStdString();
    };

    const WindowWidgets &w = ui(window);
    const std::pair<QAbstractButton *, QString> buttons[] = {
        {w.new_case_btn, window_action::NEW_CASE},
        {w.modifier_btn, procedure_action::CONFIGURE_PRESETS},
        {w.load_btn, window_action::LOAD_VIDEO_PARTS},
        {w.add_batch_btn, window_action::ADD_TO_BATCH_QUEUE},
        {w.load_case_btn, window_action::LOAD_SAVED_CASE},
        {w.log_without_video_btn, window_action::LOG_WITHOUT_VIDEO},
        {w.add_timer_step_btn, timing_action::ADD_TIMER_STEP},
        {w.mark_btn, timing_action::MARK_STEP_DONE},
        {w.undo_btn, timing_action::UNDO_LAST_STEP},
        {w.annotate_btn, timing_action::ADD_ANNOTATION},
        {w.ai_coach_btn, coach_action::TOGGLE},
        {w.handoff_btn, timing_action::INCREMENT_HANDOFF},
        {w.set_start_btn, timing_action::SET_CROP_START},
        {w.set_end_btn, timing_action::SET_CROP_END},
        {w.analysis_btn, window_action::SHOW_ANALYSIS},
        {w.show_summary_btn, timing_action::SHOW_SUMMARY},
        {w.save_case_btn, window_action::SAVE_CASE},
        {w.case_results->mark_atypical_btn(), timing_action::MARK_ATYPICAL},
        {w.case_results->export_report_btn(), window_action::EXPORT_CASE_REPORT},
    };
    QSet<QAbstractButton *> listed;
    for (const auto &[button, id] : buttons) {
        ASSERT_NE(registry.action(id), nullptr) << id.toStdString();
        button->click();
        EXPECT_EQ(triggered(), id.toStdString()) << button->text().toStdString();
        listed.insert(button);
    }

    const QString entries[] = {window_action::COMPARE_ALL_CASES, window_action::COMPARE_BEST_10,
                               window_action::COMPARE_VIDEO_GHOST};
    for (int index : {1, 2, 0}) {
        w.comparison_toggle->setCurrentIndex(index);
        EXPECT_EQ(triggered(), entries[index].toStdString()) << index;
    }

    // No push or tool button of the window's own is left out of the table; the widgets of
    // other parts (analysis, drawing, skills, playback overlay) and Qt's inner buttons keep
    // their own wiring.
    const auto own = [&](const QWidget *widget) {
        for (const QWidget *up = widget->parentWidget(); up; up = up->parentWidget())
            if (qobject_cast<const AnalysisWindow *>(up)
                || qobject_cast<const RetinalDrawingWidget *>(up)
                || qobject_cast<const VitreoretinalSkillsWidget *>(up)
                || qobject_cast<const PlaybackControlOverlay *>(up)
                || qobject_cast<const QTabBar *>(up) || qobject_cast<const QMenuBar *>(up)
                || qobject_cast<const QLineEdit *>(up) || qobject_cast<const QCalendarWidget *>(up))
                return false;
        return true;
    };
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if ((qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button))
            && own(button)) {
            EXPECT_TRUE(listed.contains(button)) << button->text().toStdString();
        }
    }
}

TEST(KeyRouting, WhichFocusedControlsKeepTheirKeys)
{
    QLineEdit line;
    QComboBox editable;
    editable.setEditable(true);
    QComboBox fixed;
    QDateEdit date;
    QSpinBox spin;
    QPushButton button(QStringLiteral("mark"));
    QTabBar bar;
    struct Case
    {
        QWidget *focus;
        int key;
        bool window_takes;
    };
    const Case cases[] = {
        {&line, Qt::Key_1, false},       {&line, Qt::Key_Space, false},
        {&editable, Qt::Key_6, false},   {&date, Qt::Key_4, false},
        {&spin, Qt::Key_2, false},       {&fixed, Qt::Key_6, true},
        {&fixed, Qt::Key_Space, true},   {&button, Qt::Key_1, true},
        {&button, Qt::Key_Space, false}, {&bar, Qt::Key_Space, true},
        {nullptr, Qt::Key_9, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(window_takes_key(c.key, Qt::NoModifier, focus_use(c.focus)), c.window_takes)
            << (c.focus ? c.focus->metaObject()->className() : "no focus") << " key " << c.key;
    // Ctrl+L and the like stay with the menus.
    EXPECT_FALSE(window_takes_key(Qt::Key_1, Qt::ControlModifier, FocusUse::Nothing));
    EXPECT_TRUE(window_takes_key(Qt::Key_6, Qt::KeypadModifier, FocusUse::Nothing));
}

} // namespace
