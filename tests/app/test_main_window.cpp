/*
 * Drives the whole main window as a user would and checks what it shows, stores and asks. Each
 * test gets its window from make_window, reaches the widgets through ui and the internal state
 * through probe, and reads the message boxes that were raised from prompts. A second make_window
 * in one test stands for the next program start: it finds the settings and data left by the first,
 * so the earlier window is closed or destroyed before it. Tests with worker threads must see those
 * threads end before they leave scope, since destroying a running QThread aborts the program.
 */
#include "test_support.h"
#include "window_fixture.h"
#include "window_probe.h"

#include "core/security/audit_logger.h"
#include "ui/analysis/analysis_window.h"
#include "ui/common/theme.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/timing_actions.h"
#include "ui/timing/trim_slider.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>

using namespace tvm;

namespace {

QStringList tab_titles(const QTabWidget *tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

// Menus whose action is hidden are left out, so a menu that exists but is switched off has to be
// checked separately.
QStringList visible_menu_titles(QMenuBar *bar)
{
    QStringList titles;
    for (QAction *action : bar->actions())
        if (action->isVisible())
            titles << action->text();
    return titles;
}

} // namespace

TEST_F(WindowTest, StartsOnSetupWithTheLayoutOfTheDefaults)
{
    auto window = make_window();
    EXPECT_EQ(window->windowTitle(), "Tavimora - Surgical Analysis");
    EXPECT_EQ(window->minimumSize(), QSize(900, 650));
    EXPECT_EQ(tab_titles(ui(window).tabs), QStringList({"Analysis", "Setup", "Timer", "Results"}));
    // Index 1 is "Setup" in the list just checked; the tests below address tabs by these
    // positions.
    EXPECT_EQ(ui(window).tabs->currentIndex(), 1);
    EXPECT_FALSE(ui(window).left_panel->isHidden());
    // Item 0 is the video panel and item 1 the tabs, so the video gets three quarters of the width
    // here.
    EXPECT_EQ(ui(window).workspace_layout->stretch(0), 3);
    EXPECT_EQ(ui(window).workspace_layout->stretch(1), 1);
    EXPECT_EQ(probe(window).surgery_mode, "cataract");
    EXPECT_TRUE(ui(window).vr_skills->isHidden());
    // -1 stands for "no drawing tab", the state expected in cataract mode.
    EXPECT_EQ(probe(window).retinal_tab_index, -1);
    // The table and the timing session keep their own step lists, so both counts are checked.
    EXPECT_EQ(ui(window).steps_table->topLevelItemCount(), 9);
    EXPECT_EQ(probe(window).timing().session().steps().size(), 9);
    EXPECT_TRUE(probe(window).definition().master_file.endsWith("Total_Cases/all_cases.csv"));
    EXPECT_TRUE(ui(window).playback_overlay->isHidden());
    EXPECT_FALSE(ui(window).seek_slider->isEnabled());
    EXPECT_EQ(ui(window).status->text(), "ready");
    EXPECT_EQ(ui(window).speed_box->currentText(), "1x");
    // First start: no saved geometry, so maximised.
    EXPECT_TRUE(window->isMaximized());
}

TEST_F(WindowTest, ControlsCanBeFoundByLabelOrAccessibleName)
{
    auto window = make_window(false);
    // The form is reached through the date field's parent; the cast gives null if that layout is
    // no longer a form, and the assertion stops the test.
    auto *form = qobject_cast<QFormLayout *>(ui(window).date_input->parentWidget()->layout());
    ASSERT_TRUE(form);
    const std::pair<QString, QWidget *> fields[] = {{"date", ui(window).date_input},
                                                    {"eye (OD/OS)", ui(window).lat_input},
                                                    {"procedure", ui(window).mod_input},
                                                    {"MRN", ui(window).name_input}};
    // A matching text is not enough: the label must also have the field as its buddy, which is
    // what ties the two together for keyboard and screen-reader users.
    for (const auto &[text, field] : fields) {
        bool found = false;
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->text() == text && label->buddy() == field)
                found = true;
        EXPECT_TRUE(found) << text.toStdString();
    }
    // These controls have no label of their own to name them, so each needs an accessible name.
    // The class name in the failure message tells which one lacks it.
    for (QWidget *unlabelled : std::initializer_list<QWidget *> {
             ui(window).modifier_btn, ui(window).playback_overlay->back_btn(),
             ui(window).playback_overlay->play_btn(), ui(window).playback_overlay->forward_btn(),
             ui(window).speed_box, ui(window).seek_slider})
        EXPECT_FALSE(unlabelled->accessibleName().isEmpty())
            << unlabelled->metaObject()->className();
}

TEST_F(WindowTest, TabRuleHidesVideoForAnalysisAndNewCaseBringsItBack)
{
    auto window = make_window();
    ui(window).tabs->setCurrentIndex(0);
    EXPECT_TRUE(ui(window).left_panel->isHidden());
    // One click has to do two things: move to "Setup" and bring back the video that the analysis
    // tab had hidden.
    QTest::mouseClick(ui(window).new_case_btn, Qt::LeftButton);
    EXPECT_EQ(ui(window).tabs->currentIndex(), 1);
    EXPECT_FALSE(ui(window).left_panel->isHidden());

    ui(window).tabs->setCurrentIndex(2);
    EXPECT_FALSE(ui(window).left_panel->isHidden());
    EXPECT_EQ(ui(window).workspace_layout->stretch(0), 3);

    QTest::mouseClick(ui(window).analysis_btn, Qt::LeftButton); // from Results
    EXPECT_EQ(ui(window).tabs->currentIndex(), 0);
    EXPECT_TRUE(ui(window).left_panel->isHidden());
}

TEST_F(WindowTest, DrawingTabTakesThreeQuartersAndStaysLastAcrossModeSwitches)
{
    auto window = make_window();
    // Triggering the menu action must also store the mode, since the next start reads it from the
    // settings.
    ui(window).mode_actions.value("vitreoretinal")->trigger();
    EXPECT_EQ(settings()->value("surgery_mode").toString(), "vitreoretinal");
    EXPECT_FALSE(ui(window).vr_skills->isHidden());
    ASSERT_EQ(ui(window).tabs->count(), 5);
    EXPECT_EQ(probe(window).retinal_tab_index, 4);
    EXPECT_EQ(ui(window).tabs->tabText(4), "Retinal Drawing");

    // Something drawn survives a trip through cataract mode.
    nlohmann::ordered_json doc = {{"eye", "OS"}, {"items", {{{"type", "tear"}}}}};
    // Just the items are compared below; the drawing's eye is governed by the case field, as the
    // end of the test shows.
    ui(window).retinal_drawing->load_document(doc);
    ASSERT_EQ(ui(window).retinal_drawing->document()["items"], doc["items"]);

    ui(window).tabs->setCurrentIndex(4);
    // The proportions are reversed for this tab: one part video, three parts drawing.
    EXPECT_EQ(ui(window).workspace_layout->stretch(0), 1);
    EXPECT_EQ(ui(window).workspace_layout->stretch(1), 3);

    // Switched while the drawing tab is the current one. That tab goes away, so the window has to
    // fall back to "Setup" and restore the 3 to 1 split.
    ui(window).mode_actions.value("cataract")->trigger();
    EXPECT_EQ(ui(window).tabs->currentIndex(), 1);
    EXPECT_EQ(ui(window).tabs->count(), 4);
    EXPECT_EQ(probe(window).retinal_tab_index, -1);
    EXPECT_TRUE(ui(window).vr_skills->isHidden());
    EXPECT_EQ(ui(window).workspace_layout->stretch(0), 3);
    EXPECT_TRUE(ui(window).mode_actions.value("cataract")->isChecked());

    run_action(window, window_action::VITREORETINAL_MODE);
    ASSERT_EQ(ui(window).tabs->count(), 5);
    // The same widget must return to the last position, not a fresh one; that is why its items are
    // still there.
    EXPECT_EQ(ui(window).tabs->widget(4), ui(window).retinal_drawing);
    EXPECT_EQ(ui(window).retinal_drawing->document()["items"], doc["items"]);
    // The drawing follows the eye field.
    ui(window).lat_input->setCurrentText("OD");
    EXPECT_EQ(ui(window).retinal_drawing->eye(), "OD");
    ui(window).lat_input->setCurrentText("OS");
    EXPECT_EQ(ui(window).retinal_drawing->eye(), "OS");
}

TEST_F(WindowTest, StoredModeIsReadAtStartAndUnknownValuesMeanCataract)
{
    // Written before a window exists, because the mode is read during start-up.
    settings()->setValue("surgery_mode", "vitreoretinal");
    {
        // The inner block destroys this window before the second start below.
        auto window = make_window(false);
        EXPECT_EQ(probe(window).surgery_mode, "vitreoretinal");
        EXPECT_EQ(tab_titles(ui(window).tabs).last(), "Retinal Drawing");
        EXPECT_TRUE(ui(window).mode_actions.value("vitreoretinal")->isChecked());
        EXPECT_FALSE(ui(window).vr_skills->isHidden());
    }
    // Close to a real mode name but not one, so it has to be treated like any unknown value.
    settings()->setValue("surgery_mode", "retina");
    auto window = make_window(false);
    EXPECT_EQ(probe(window).surgery_mode, "cataract");
    EXPECT_EQ(ui(window).tabs->count(), 4);
    EXPECT_TRUE(ui(window).mode_actions.value("cataract")->isChecked());
}

TEST_F(WindowTest, OverlayStaysCentredAboveVideoBottomAfterResize)
{
    auto window = make_window();
    // The first start is maximised, and a maximised window would not take the sizes set below.
    window->showNormal();
    for (const QSize size : {QSize(1000, 700), QSize(1240, 780)}) {
        window->resize(size);
        QCoreApplication::processEvents();
        const QSize label = ui(window).video_label->size();
        // The overlay is treated as 280 wide with its top 80 above the video's lower edge. For a
        // label of 740 by 600 the expected position is (740 - 280) / 2 = 230 and 600 - 80 = 520.
        EXPECT_EQ(ui(window).playback_overlay->pos(),
                  QPoint((label.width() - 280) / 2, label.height() - 80))
            << size.width();
    }
    // Switching tabs changes the video width; the overlay follows on the next turn.
    run_action(window, window_action::VITREORETINAL_MODE);
    ui(window).tabs->setCurrentIndex(probe(window).retinal_tab_index);
    // Two rounds of events, because the new layout and the overlay's delayed move may fall into
    // separate turns of the event loop.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QSize label = ui(window).video_label->size();
    EXPECT_EQ(ui(window).playback_overlay->pos(),
              QPoint((label.width() - 280) / 2, label.height() - 80));
}

TEST_F(WindowTest, KeysActOnlyWhenTheFocusedControlDoesNotUseThem)
{
    auto window = make_window();
    window->activateWindow();
    // focusWidget() stays null while no window of the program is active, so keys cannot be sent
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), tvm::test::PATIENCE_MS));
    // As the keyboard sends a key: to whatever holds the focus.
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // A failed ASSERT leaves just this lambda, not the test; it guards keyClick against a null
        // widget.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    // Every action that runs, whether a key, a button or a menu item started it.
    QSignalSpy actions(&tvm::test::actions(window), &ActionRegistry::action_triggered);
    // Returns the ids seen since the last call and empties the spy, so each check below sees
    // nothing but the keys pressed before it.
    const auto ran = [&actions] {
        QStringList ids;
        for (const QList<QVariant> &call : std::as_const(actions))
            ids << call.at(0).toString();
        actions.clear();
        return ids;
    };

    // A text field types digits and spaces.
    ui(window).name_input->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), ui(window).name_input);
    press(Qt::Key_1);
    press(Qt::Key_Space);
    EXPECT_EQ(ui(window).name_input->text(), "1 ");
    EXPECT_EQ(ran(), QStringList());

    // A push button takes Space as a press (its own action); no handoff is counted.
    ui(window).tabs->setCurrentIndex(2);
    // Counts real clicks of the button, to prove that Space was used as a press and did not come
    // through the window's key handling.
    QSignalSpy clicked(ui(window).mark_btn, &QPushButton::clicked);
    ui(window).mark_btn->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), ui(window).mark_btn);
    press(Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(ran(), QStringList({timing_action::MARK_STEP_DONE}));
    // ... but a digit it does not use reaches the window.
    ui(window).undo_btn->setFocus();
    // The undo button has no use for the digit, so the window takes it and marks a step. The
    // expected action is therefore not the button's own.
    press(Qt::Key_1);
    EXPECT_EQ(ran(), QStringList({timing_action::MARK_STEP_DONE}));

    // The tab bar passes Space and digits on; keypad digits act like the top row.
    QTabBar *bar = ui(window).tabs->tabBar();
    bar->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), bar);
    // Four keys give three actions: Space counts a handoff, both sixes step one frame forward, and
    // X is bound to nothing, so it must leave no entry.
    press(Qt::Key_Space);
    press(Qt::Key_6, Qt::KeypadModifier);
    press(Qt::Key_6);
    press(Qt::Key_X);
    EXPECT_EQ(ran(),
              QStringList({timing_action::INCREMENT_HANDOFF, timing_action::STEP_FORWARD_FRAME,
                           timing_action::STEP_FORWARD_FRAME}));
}

TEST_F(WindowTest, MenuBarOrderAndHiddenMenus)
{
    auto window = make_window(false);
    EXPECT_EQ(visible_menu_titles(window->menuBar()),
              QStringList({"&File", "Surgical Mode", "&View", "&Help", "&Security"}));
    // The two hidden menus must still exist; they are missing from the list above because their
    // actions are invisible.
    EXPECT_TRUE(ui(window).ai_coach_menu);
    EXPECT_FALSE(ui(window).ai_coach_menu->menuAction()->isVisible());
    EXPECT_FALSE(ui(window).cv_menu->menuAction()->isVisible());
    EXPECT_EQ(ui(window).lock_action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_TRUE(ui(window).theme_action->isChecked()); // night mode on first start
}

TEST_F(WindowTest, AStartAuditsTheUpdateBeforeItOrReportsItsFailure)
{
    // The apply script's record in the update staging folder below the home folder.
    const QString staging = home_.filePath(".local/share/Tavimora/updates");
    const QString state = staging + "/update_state.txt";
    QDir().mkpath(staging);
    // The record has to be in place before the window is made, since it is read during start-up.
    test::write_file(state, "from=1.0.7\nto=1.0.8\nresult=installed\n");
    {
        auto window = make_window(false);
        bool audited = false;
        // The whole report is searched, not just its last row, because a start may write other
        // audit events as well.
        for (const AuditRecord &record : probe(window).security().audit_logger()->generate_report())
            audited = audited
                || (record.value("Event Type") == "UPDATE_APPLIED"
                    && record.value("Details") == "Updated from v1.0.7 to v1.0.8");
        EXPECT_TRUE(audited);
        EXPECT_FALSE(QDir(staging).exists()); // read first, then cleaned up
        // Gives a delayed box the chance to appear, so the empty list really means that a
        // successful update is not announced.
        QCoreApplication::processEvents();
        EXPECT_TRUE(prompts->asked().empty());
    }

    // The first start removed this folder, so it is created again for the second record.
    QDir().mkpath(staging);
    test::write_file(state,
                     "from=1.0.8\nto=1.0.9\nresult=failed\nmessage=could not write "
                     "/opt/tavimora/bin/tavimora; the previous version was restored.\n");
    auto window = make_window(false);
    // The failure box comes some time after the start, from the event loop, so the test polls for
    // it for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(prompts->was_asked("Update Failed"), 10000);
    EXPECT_EQ(prompts->asked().back().text,
              "The update to Tavimora v1.0.9 could not be installed:\ncould not write "
              "/opt/tavimora/bin/tavimora; the previous version was restored.\n\nYou are "
              "running v1.0.8.");
    // The first start's row stays the only one: the failed update added none.
    int applied = 0;
    // The comparison adds 0 or 1 per record, which makes the sum the number of matching rows.
    for (const AuditRecord &record : probe(window).security().audit_logger()->generate_report())
        applied += record.value("Event Type") == "UPDATE_APPLIED";
    EXPECT_EQ(applied, 1);
}

TEST_F(WindowTest, HelpEntriesShowTheirBoxesAndOpenTheDownloadPage)
{
    auto window = make_window(false);
    // Six calls, but four boxes: about, shortcuts, and one pilot note each from the coach toggle
    // and the full review. The two update checks raise none; the first opens the download page and
    // the silent one does nothing visible.
    run_action(window, window_action::ABOUT);
    run_action(window, window_action::KEYBOARD_SHORTCUTS);
    run_action(window, update_action::CHECK_FOR_UPDATES);
    probe(window).update_controller().check_for_updates(true);
    run_action(window, coach_action::TOGGLE);
    probe(window)._trigger_full_case_review();

    const auto &asked = prompts->asked();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].title, "About Tavimora");
    EXPECT_EQ(asked[0].text,
              "<h3>Tavimora v1.0.8</h3><p>A surgical performance analysis tool "
              "designed for cataract surgery.</p>");
    EXPECT_EQ(asked[1].title, "Keyboard Shortcuts");
    EXPECT_EQ(asked[1].icon, Box::Information);
    for (int i : {2, 3}) {
        EXPECT_EQ(asked[i].title, "Pilot release");
        EXPECT_EQ(asked[i].text, "AI analysis is not enabled in this release.");
    }
    // The toggle was refused, so the button must not have changed to the "on" text.
    EXPECT_EQ(ui(window).ai_coach_btn->text(), "AI Coach: OFF");
    ASSERT_EQ(opened_urls.size(), 1); // the silent check opens nothing
    EXPECT_EQ(opened_urls.first().toString(), "https://tavimora.app/download");
}

TEST_F(WindowTest, ThemeSwitchRestylesWindowAndDialogsAndIsRemembered)
{
    // The first rules of the window's style sheet in each theme: every widget, then buttons.
    const QString night_widgets = "QWidget { background-color: #121212; color: #eeeeee; }";
    const QString night_buttons = "QPushButton { background-color: #2a2a2a; border: 1px solid "
                                  "#444; border-radius: 4px; padding: 5px; color: white; }";
    const QString light_widgets = "QWidget { background-color: #f5f5f5; color: #333333; }";
    const QString light_buttons = "QPushButton { background-color: #e0e0e0; border: 1px solid "
                                  "#bbb; border-radius: 4px; padding: 5px; color: #333; }";
    auto window = make_window();
    EXPECT_TRUE(window->styleSheet().startsWith(night_widgets));
    EXPECT_TRUE(window->styleSheet().contains(night_buttons));
    // These two buttons carry fixed colours of their own; the styles are kept to show that the
    // theme switch leaves them alone.
    const QString save_style = ui(window).save_case_btn->styleSheet();
    const QString handoff_style = ui(window).handoff_btn->styleSheet();

    // As a child of the window the dialog inherits its style sheet, which is what the label's
    // colour below depends on.
    auto *dialog = new QDialog(window.get()); // owned by the window
    auto *label = new QLabel("x", dialog);
    dialog->show();
    // A style sheet reaches a widget's palette when the widget is polished, so this is forced
    // before the colour is read.
    label->ensurePolished();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor("#eeeeee"));

    // The first start is in night mode, so unchecking the action is a real switch to light.
    ui(window).theme_action->setChecked(false);
    EXPECT_FALSE(probe(window).is_dark_mode);
    EXPECT_TRUE(window->styleSheet().startsWith(light_widgets));
    EXPECT_TRUE(window->styleSheet().contains(light_buttons));
    EXPECT_EQ(ui(window).video_label->styleSheet(),
              "background-color: #ccc; color: #333; border: 1px solid #bbb;");
    EXPECT_EQ(ui(window).save_case_btn->styleSheet(), save_style);
    EXPECT_EQ(ui(window).handoff_btn->styleSheet(), handoff_style);
    QCoreApplication::processEvents();
    // Polished again after the events have run, so that the colour of the already open dialog is
    // the one from the new theme.
    label->ensurePolished();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor("#333333"));
    EXPECT_FALSE(settings()->value("dark_mode").toBool());
    // Destroyed before the next start, which has to take the theme from the settings alone.
    window.reset();

    auto next = make_window(false);
    EXPECT_FALSE(probe(next).is_dark_mode);
    EXPECT_FALSE(ui(next).theme_action->isChecked());
    EXPECT_TRUE(next->styleSheet().startsWith(light_widgets));
}

// While a video loads the busy buttons are switched off; in both themes they must look it,
// the fixed-colour ones included.
TEST_F(WindowTest, SwitchedOffButtonsLookSwitchedOffInBothThemes)
{
    auto window = make_window();
    window->resize(1280, 800);
    window->show();
    for (const bool dark : {true, false}) {
        ui(window).theme_action->setChecked(!dark); // a real switch each time round
        ui(window).theme_action->setChecked(dark);
        for (QPushButton *button :
             {ui(window).load_btn, ui(window).save_case_btn, ui(window).load_case_btn}) {
            SCOPED_TRACE(button->text().toStdString() + (dark ? " night" : " light"));
            // Brings the tab that holds the button to the front, so that the button is laid out
            // and drawn as the user sees it. For a button outside the tabs nothing changes.
            for (int i = 0; i < ui(window).tabs->count(); ++i)
                if (ui(window).tabs->widget(i)->isAncestorOf(button))
                    ui(window).tabs->setCurrentIndex(i);
            // Both pictures are taken in the same theme and at the same place, so a difference
            // between them comes from the busy state.
            probe(window)._set_load_busy(false);
            const QImage on = button->grab().toImage();
            probe(window)._set_load_busy(true);
            ASSERT_FALSE(button->isEnabled());
            const QImage off = button->grab().toImage();
            // Being disabled is not enough: a fixed colour in the button's style could hide it,
            // and then the two pictures would be equal.
            EXPECT_NE(on, off);
        }
    }
    probe(window)._set_load_busy(false);
}

namespace {

// The colour most of the widget's pixels show, as drawn.
QColor dominant_colour(QWidget *widget)
{
    // RGB32 carries no transparency, so pixels can be counted by their colour value alone.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    // An empty picture leaves this value, and the result is then black. On a tie the colour met
    // first in the hash wins, and that order is not fixed.
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            best = it.key();
            most = it.value();
        }
    return QColor(best);
}

// True when some pixel of the widget is drawn in `colour` (its text, here).
bool shows_colour(QWidget *widget, const QColor &colour)
{
    // The match is exact. Smoothed edges of letters are blends, so at least one pixel of the text
    // has to be drawn in the full colour.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour.rgb())
                return true;
    return false;
}

} // namespace

// The six coloured buttons are drawn in their own colours in both themes, and after switching
// back and forth.
TEST_F(WindowTest, SixColouredButtonsKeepTheirColoursInEveryTheme)
{
    auto window = make_window();
    window->resize(1280, 800);
    window->show();
    // The busy state switches buttons off and changes their look, so it is cleared before colours
    // are measured.
    probe(window)._set_load_busy(false);
    struct Case
    {
        QPushButton *button;
        QColor background;
        QColor text;
    };
    // The first two share one yellow with black text; the other four have white text on their own
    // background.
    const Case cases[] = {
        {ui(window).handoff_btn, QColor("#ffc107"), QColor("black")},
        {ui(window).annotate_btn, QColor("#ffc107"), QColor("black")},
        {ui(window).analysis_btn, QColor("#28a745"), QColor("white")},
        {ui(window).save_case_btn, QColor("#007bff"), QColor("white")},
        {ui(window).show_summary_btn, QColor("#17a2b8"), QColor("white")},
        {ui(window).load_case_btn, QColor("#6c757d"), QColor("white")},
    };
    for (const bool dark : {true, false, true}) {
        ui(window).theme_action->setChecked(dark);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.button->text().toStdString() + (dark ? " night" : " light"));
            for (int i = 0; i < ui(window).tabs->count(); ++i)
                if (ui(window).tabs->widget(i)->isAncestorOf(c.button))
                    ui(window).tabs->setCurrentIndex(i);
            // The restyling and the change of tab have to be finished before the button is
            // grabbed, or the picture could show the earlier state.
            tvm::test::run_events_until_idle();
            ASSERT_TRUE(c.button->isEnabled());
            // Comparing the names gives a failure message with readable "#rrggbb" values.
            EXPECT_EQ(dominant_colour(c.button).name(), c.background.name());
            EXPECT_TRUE(shows_colour(c.button, c.text));
        }
    }
}

TEST_F(WindowTest, GeometryAndModifierAreRestoredOnTheNextStart)
{
    QRect placed;
    {
        auto window = make_window();
        window->showNormal();
        window->setGeometry(40, 50, 1000, 700);
        QCoreApplication::processEvents();
        // Read back rather than assumed, because the window system may not grant exactly the
        // geometry asked for.
        placed = window->geometry();
        // The surrounding spaces have to be gone from the stored value, which is "Toric".
        ui(window).mod_input->setEditText("  Toric  ");
        window->close();
        EXPECT_TRUE(probe(window).is_closing());
    }
    EXPECT_EQ(settings()->value("last_modifier").toString(), "Toric");

    auto window = make_window();
    // Starting maximised is for a first start without saved geometry; now a geometry has been
    // saved.
    EXPECT_FALSE(window->isMaximized());
    // The size alone is compared; the position is left out.
    EXPECT_EQ(window->geometry().size(), placed.size());
    EXPECT_EQ(ui(window).mod_input->currentText(), "Toric");
}

namespace {

// A worker like an ffmpeg job: runs until asked to cancel.
class CancellableWorker final : public QThread
{
public:
    // Atomic, because the window's cancel callback sets it in the main thread while run() reads it
    // in the worker.
    std::atomic<bool> cancelled {false};
    // A plain bool, so it has to be set before start(), as the tests do.
    bool honour_cancel = true;

protected:
    void run() override
    {
        // Interruption ends the loop even when cancelling is ignored. That gives a test a way to
        // stop a stubborn worker after its checks.
        while (!(cancelled && honour_cancel) && !isInterruptionRequested())
            msleep(5);
    }
};

} // namespace

TEST_F(WindowTest, CloseCancelsRunningWorkersRemovesTempFolderAndNeverAsks)
{
    auto window = make_window();
    // One step is marked, so the case holds timing data and closing without a question means
    // something.
    probe(window).timing().session().mark("2024-01-01", "OD", "", 1.0);

    CancellableWorker trim;
    CancellableWorker batch;
    // A worker is handed over as a pair: the thread, and a callback that asks it to stop. The
    // callback just sets the flag; waiting for the end is left to the window.
    probe(window).trim_thread_ = {&trim, [&trim] {
                                      trim.cancelled = true;
                                  }};
    probe(window).batch_concat_thread_ = {&batch, [&batch] {
                                              batch.cancelled = true;
                                          }};
    trim.start();
    batch.start();

    QTemporaryDir scratch;
    const QString tmpdir = scratch.filePath("concat");
    // A folder below the scratch directory plays the window's temporary one. If the close failed
    // to remove it, QTemporaryDir would still clean up.
    QDir().mkpath(tmpdir);
    tvm::test::write_file(tmpdir + "/joined.mp4", "video");
    probe(window).concat_tmpdir_ = tmpdir;
    // A running frame timer is needed to show that the close stops it.
    probe(window).timing().frametimer().start(30);

    EXPECT_TRUE(window->close());
    EXPECT_TRUE(trim.cancelled);
    EXPECT_TRUE(batch.cancelled);
    // Being cancelled is not enough: the thread must have ended by the time close() returns.
    EXPECT_TRUE(trim.isFinished());
    EXPECT_TRUE(batch.isFinished());
    EXPECT_FALSE(QDir(tmpdir).exists());
    EXPECT_FALSE(probe(window).timing().frametimer().isActive());
    EXPECT_TRUE(prompts->asked().empty());
    EXPECT_TRUE(probe(window).is_closing());
}

TEST_F(WindowTest, WorkerThatIgnoresCancelIsLeftBehindAfterItsWait)
{
    auto window = make_window(false);
    CancellableWorker stubborn;
    // Cancelling still sets the flag, but the loop in run() does not listen to it.
    stubborn.honour_cancel = false;
    probe(window).conv_thread_ = {&stubborn, [&stubborn] {
                                      stubborn.cancelled = true;
                                  }};
    stubborn.start();

    // The close must succeed although the worker never ends; a hanging job may not keep the window
    // open.
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(stubborn.cancelled);
    EXPECT_TRUE(stubborn.isRunning()); // waited its 3 s, then left behind
    EXPECT_TRUE(probe(window).is_closing());
    // The worker has to be stopped by hand, since it lives on this test's stack and may not be
    // destroyed while running.
    stubborn.requestInterruption();
    stubborn.wait();
}

// The close waits at most 3 s for each running worker, in a fixed order, and never for one
// that is not running. The wait is noted, not taken: the workers here never end by themselves.
TEST_F(WindowTest, CloseWaitsAtMostThreeSecondsForEachRunningWorker)
{
    QList<std::pair<QThread *, int>> waits;
    // Returning false tells the window that the worker was still running when the time was up, so
    // the close takes the path of a worker left behind, without spending real time.
    wait_for_worker = [&waits](QThread &worker, int ms) {
        waits.append({&worker, ms});
        return false;
    };
    auto window = make_window(false);
    CancellableWorker trim, conv, concat, batch_conv, batch_concat, idle;
    // All five ignore the cancel and so are still running when the close reaches them. "idle" is
    // kept for the second part.
    for (CancellableWorker *w : {&trim, &conv, &concat, &batch_conv, &batch_concat})
        w->honour_cancel = false;
    // Handed over in another order than the close stops them.
    probe(window).batch_concat_thread_ = {&batch_concat, [&] {
                                              batch_concat.cancelled = true;
                                          }};
    probe(window).concat_thread_ = {&concat, [&] {
                                        concat.cancelled = true;
                                    }};
    probe(window).trim_thread_ = {&trim, [&] {
                                      trim.cancelled = true;
                                  }};
    probe(window).batch_conv_thread_ = {&batch_conv, [&] {
                                            batch_conv.cancelled = true;
                                        }};
    probe(window).conv_thread_ = {&conv, [&] {
                                      conv.cancelled = true;
                                  }};
    for (CancellableWorker *w : {&trim, &conv, &concat, &batch_conv, &batch_concat})
        w->start();

    EXPECT_TRUE(window->close());
    // The order is trim, conversion, concatenation, then the two batch jobs. QList compares
    // element by element, so a missing, extra or swapped wait fails the test.
    const QList<std::pair<QThread *, int>> expected = {
        {&trim, 3000}, {&conv, 3000}, {&concat, 3000}, {&batch_conv, 3000}, {&batch_concat, 3000}};
    EXPECT_EQ(waits, expected);
    for (CancellableWorker *w : {&trim, &conv, &concat, &batch_conv, &batch_concat}) {
        // Each worker was asked to stop, even though the ones before it had not ended within their
        // wait.
        EXPECT_TRUE(w->cancelled);
        w->requestInterruption();
        w->wait();
    }

    // A worker that has ended is neither cancelled nor waited for.
    waits.clear();
    window.reset();
    auto next = make_window(false);
    idle.start();
    // This lets run() finish by itself. The flag is cleared again once the thread has ended, so a
    // cancel from the close would show up as true.
    idle.cancelled = true;
    ASSERT_TRUE(idle.wait(60000));
    idle.cancelled = false;
    // The finished thread is still registered with the window, so the close has to look at whether
    // it runs, not just at whether there is one.
    probe(next).trim_thread_ = {&idle, [&] {
                                    idle.cancelled = true;
                                }};
    EXPECT_TRUE(next->close());
    EXPECT_TRUE(waits.isEmpty());
    EXPECT_FALSE(idle.cancelled);
}

TEST_F(WindowTest, RetinalExportPathFollowsTheCaseFieldsAndItsContext)
{
    auto window = make_window(false);
    ui(window).date_input->setDate(QDate(2024, 3, 5));
    // The text is set into the edit field directly; date, procedure, eye and name together make up
    // the case fields behind the path.
    ui(window).mod_input->setEditText("CC");
    ui(window).lat_input->setCurrentText("OD");
    ui(window).name_input->setText("A/B");
    const QString analyses = data_.file("Surgery_Analyses");
    // Encryption is on by default: folder and file carry the case's 20-digit pseudonym, the
    // same for the same fields.
    const QString path = probe(window)._retinal_export_path();
    // The "\1" demands that the file name repeats the folder's 20 digits, so two different
    // pseudonyms in one path would not match.
    const QRegularExpression stored(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(analyses) + "/([0-9a-f]{20})/\\1_retinal-drawing\\.png"));
    EXPECT_TRUE(stored.match(path).hasMatch()) << path.toStdString();
    // "A_B" is how the name would look once the slash is replaced for a file name; it must not
    // show up in the path.
    EXPECT_FALSE(path.contains("A_B")) << path.toStdString();
    ui(window).name_input->setText("A_C");
    EXPECT_NE(probe(window)._retinal_export_path(), path);
    // Going back to the first name has to give the first path again: the pseudonym follows from
    // the fields and is not drawn at random.
    ui(window).name_input->setText("A/B");
    EXPECT_EQ(probe(window)._retinal_export_path(), path);
    // The drawing widget asks through its provider, which must agree with the window at the time
    // of the call.
    EXPECT_EQ(ui(window).retinal_drawing->export_path_provider(),
              probe(window)._retinal_export_path());

    // With a case file as context the path is built beside it: ".casedata.enc" is dropped and
    // "_retinal-drawing.png" is added, so the folder and the readable name are kept.
    probe(window)._set_retinal_case_context("/saved/[CC] 2024-03-05 A_B[OD].casedata.enc");
    EXPECT_EQ(probe(window)._retinal_export_path(),
              "/saved/[CC] 2024-03-05 A_B[OD]_retinal-drawing.png");
    // Editing a case field ends that context. Otherwise the drawing of a new case would be written
    // beside the old one.
    ui(window).name_input->setText("other");
    EXPECT_TRUE(probe(window)._retinal_export_path().startsWith(analyses));
}

namespace {

// Every character the window shows, beyond ASCII, as code points (emoji variation selectors
// and joiners left out: they have no glyph of their own).
QSet<char32_t> shown_characters(QWidget &window)
{
    QStringList texts;
    for (auto *b : window.findChildren<QAbstractButton *>())
        texts << b->text();
    // Labels set to rich text are skipped, because their text() includes the markup.
    for (auto *l : window.findChildren<QLabel *>())
        if (l->textFormat() != Qt::RichText)
            texts << l->text();
    // Tab titles belong to the bar and are not child widgets, so they are read one by one.
    for (auto *bar : window.findChildren<QTabBar *>())
        for (int i = 0; i < bar->count(); ++i)
            texts << bar->tabText(i);
    for (auto *a : window.findChildren<QAction *>())
        texts << a->text();
    // A set, so a character used in many places is looked up once. toUcs4() joins surrogate pairs,
    // so an emoji counts as one character.
    QSet<char32_t> out;
    for (const QString &t : texts)
        for (char32_t c : t.toUcs4())
            if (c > 0x7f && !(c >= 0xfe00 && c <= 0xfe0f) && c != 0x200d)
                out.insert(c);
    return out;
}

} // namespace

// "＋ New Case" and every other character of the window must come from an installed font,
// not a missing-glyph box.
TEST_F(WindowTest, EveryCharacterShownHasAnInstalledFont)
{
    auto window = make_window(false);
    const QSet<char32_t> chars = shown_characters(*window);
    // Guards against an empty or incomplete collection, with which the loop below would pass
    // without checking anything. U+FF0B is the wide plus sign of "＋ New Case".
    ASSERT_TRUE(chars.contains(U'\uff0b'));
    for (char32_t c : chars) {
        QProcess fc;
        // fc-list prints the fonts that cover the given code point, here written in hexadecimal,
        // such as ":charset=ff0b". No output means that no font has it.
        fc.start(QStringLiteral("fc-list"), {QStringLiteral(":charset=%1").arg(uint(c), 0, 16)});
        ASSERT_TRUE(fc.waitForFinished(20000));
        EXPECT_FALSE(fc.readAllStandardOutput().trimmed().isEmpty())
            << "no installed font has U+" << QString::number(uint(c), 16).toUpper().toStdString();
    }
}

// The status line and the case clock are read out by their text; their role is a description.
TEST_F(WindowTest, StatusAndClockAreReadByTheirText)
{
    auto window = make_window(false);
    for (QLabel *label : {ui(window).status, ui(window).digital_label}) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), label->text());
        // The same interface is read again after the change, to show that the name follows the
        // text and was not fixed when the label was made.
        label->setText(QStringLiteral("paused"));
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("paused"));
    }
    // What the label is for goes into the description, because a fixed accessible name would hide
    // the changing text.
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(ui(window).status)->text(QAccessible::Description),
        QStringLiteral("Status"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(ui(window).digital_label)
                  ->text(QAccessible::Description),
              QStringLiteral("case time"));
}

// A case-table folder that is refused (here a symbolic link) ends the change of procedure with
// an error box; the window stays open and usable.
TEST_F(WindowTest, RefusedCaseTableFolderEndsOnlyTheChangeOfProcedure)
{
    auto window = make_window(false);
    QTemporaryDir elsewhere;
    const QString totals = QDir(data_.path()).filePath(QStringLiteral("Total_Cases"));
    // The folder has to go first, since a link cannot be created under a name that is taken. This
    // happens after the window has started, so the refusal hits a running window.
    ASSERT_TRUE(QDir(totals).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), totals));

    // Changing the text is what triggers the change of procedure, and the window then comes to the
    // replaced folder.
    ui(window).mod_input->setEditText(QStringLiteral("CC"));
    // Checked with ASSERT, because back() on an empty list would be undefined.
    ASSERT_FALSE(prompts->asked().empty());
    const auto &box = prompts->asked().back();
    EXPECT_EQ(box.title, QStringLiteral("Error"));
    EXPECT_EQ(box.icon, Box::Critical);
    EXPECT_EQ(box.text, QStringLiteral("Case totals folder must not be a symbolic link."));
    // The error must have ended in the box: the window still takes input and has not begun to
    // close.
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(probe(window).is_closing());
}
