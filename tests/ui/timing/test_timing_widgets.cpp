/*
 * Exercises the timing widgets on their own, without a controller: the step tree, the note
 * overlay, the summary dialog and the playback controls. Each test builds a widget, acts through
 * its buttons, methods or sent events, and reads the result from its accessors, signal spies or
 * the clipboard. Note overlays are created with new under a parent window and delete themselves
 * after closing, so the test that checks this delivers the deferred deletion itself.
 */
#include "test_support.h"
#include "ui/timing/annotation_overlay.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/summary_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace tvm {
namespace {

TEST(ReorderableStepsTree, EmitsOrderChangedOnlyWhenTheNamesChange)
{
    // A real drag cannot be started from a test; the drop handling's check is driven directly.
    ReorderableStepsTree tree;
    for (const char *name : {"A", "B", "C"})
        tree.addTopLevelItem(new QTreeWidgetItem(QStringList {QString::fromLatin1(name)}));
    QSignalSpy changed(&tree, &ReorderableStepsTree::orderChanged);
    // The comparison needs the names from before the move, so they are captured first; an
    // unchanged list must send no signal.
    const QStringList before = tree.row_names();
    tree.notify_if_reordered(before);
    EXPECT_EQ(changed.count(), 0);

    // Takes C from the end and puts it in front, so A, B, C becomes C, A, B.
    tree.insertTopLevelItem(0, tree.takeTopLevelItem(2));
    tree.notify_if_reordered(before);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(tree.row_names(),
              (QStringList {QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(tree.dragDropMode(), QAbstractItemView::InternalMove);
    // Five columns in view; "target" and "vs target" only while a goal is raced.
    EXPECT_EQ(tree.columnCount(), 7);
    EXPECT_EQ(tree.headerItem()->text(ReorderableStepsTree::BEST), QStringLiteral("best"));
    EXPECT_EQ(tree.headerItem()->text(ReorderableStepsTree::VS_TARGET),
              QStringLiteral("vs target"));
    EXPECT_FALSE(tree.target_columns_visible());
    EXPECT_TRUE(tree.isColumnHidden(ReorderableStepsTree::TARGET));
}

TEST(AnnotationOverlay, MinimiseExpandAndClose)
{
    QWidget window;
    const QString text = QStringLiteral("A long note that wraps over several lines of the panel, "
                                        "so that its height shows.");
    auto *overlay = new AnnotationOverlay(text, -5.0, 3, &window);
    overlay->show();
    // Negative times round down to the minute: -5 s is -1 minute plus 55 seconds.
    EXPECT_EQ(overlay->time_label()->text(), QStringLiteral("-1:55"));
    EXPECT_EQ(overlay->width(), 280);
    EXPECT_TRUE(overlay->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(overlay->auto_close_timer().interval(), 12000);
    EXPECT_TRUE(overlay->auto_close_timer().isActive());
    const int full = overlay->height();

    overlay->toggle_minimize();
    EXPECT_TRUE(overlay->text_label()->isHidden());
    EXPECT_EQ(overlay->minimize_btn()->text(), QStringLiteral("+"));
    EXPECT_LT(overlay->height(), full);
    overlay->toggle_minimize();
    EXPECT_FALSE(overlay->text_label()->isHidden());
    // This is the typographic minus sign, not the ASCII hyphen, so a replacement has to use the
    // same character.
    EXPECT_EQ(overlay->minimize_btn()->text(), QStringLiteral("−"));
    EXPECT_EQ(overlay->text_label()->text(), text);
    EXPECT_GE(overlay->height(), full);

    EXPECT_EQ(AnnotationOverlay::hover_colour(AnnotationOverlay::DEFAULT_BORDER),
              QColor("#ffe92f"));
    // Each channel is raised by 40 and capped at 255: 250 becomes 255, 10 becomes 50 and 0 becomes
    // 40.
    EXPECT_EQ(AnnotationOverlay::hover_colour(QColor(250, 10, 0)), QColor(255, 50, 40));

    QSignalSpy closed(overlay, &AnnotationOverlay::closed);
    // Closing only schedules the deletion. The QPointer shows that the object is really gone once
    // the posted event has been delivered.
    QPointer<AnnotationOverlay> alive(overlay);
    overlay->close_btn()->click();
    EXPECT_EQ(closed.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST(AnnotationOverlay, ClosesItselfAfterItsDelayAndCanBeDragged)
{
    QWidget window;
    // The last argument shortens the automatic close from its default of 12000 ms to 30 ms, so the
    // test need not wait long.
    auto *overlay = new AnnotationOverlay(QStringLiteral("note"), 1.0, 0, &window,
                                          AnnotationOverlay::DEFAULT_BORDER, 30);
    overlay->move(100, 100);
    overlay->show();
    QSignalSpy closed(overlay, &AnnotationOverlay::closed);

    const QPoint start = overlay->pos();
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    // Only the global position moves, by (40, 25); the local one stays at the pressed point. The
    // overlay must therefore follow the global position, and the left button has to be listed as
    // held for the move to count as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10),
                     overlay->mapToGlobal(QPointF(10, 10)) + QPointF(40, 25), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &move);
    EXPECT_EQ(overlay->pos(), start + QPoint(40, 25));

    // Runs the event loop so the timer can fire; the overlay must close without a click.
    EXPECT_TRUE(closed.wait(tvm::test::PATIENCE_MS));
}

TEST(SummaryDialog, CopiesTextOrOneSpreadsheetRow)
{
    SummaryDialog dialog(QStringLiteral("Total surgery time: 1:46\n\nA: 45.21s"),
                         QStringLiteral("1:46\t45.2"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Surgery Summary"));
    EXPECT_TRUE(dialog.text_edit()->isReadOnly());
    EXPECT_EQ(dialog.size(), QSize(500, 400));
    dialog.copy_btn()->click();
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Total surgery time: 1:46\n\nA: 45.21s"));
    dialog.copy_sheet_btn()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1:46\t45.2"));

    // The saved cases' best splits show below the text; without history they stay hidden.
    EXPECT_TRUE(dialog.history_box()->isHidden());
    SumOfBest history;
    // The numbers are best, average and possible save, where 52.25 - 40.5 = 11.75. Empty braces
    // mean no value, which the table shows as a dash.
    history.steps
        = {{"A", 40.5, 52.25, 11.75}, {"Phaco", 95.0, 120.0, 25.0}, {"New step", {}, {}, {}}};
    // 40.5 + 95.0 = 135.5 s, shown as 2:15.50. The step without a best is left out of the sum and
    // counted separately.
    history.sum_of_best = 135.5;
    history.steps_without_best = 1;
    history.best_total = 150.25;
    dialog.set_history(history);
    // The dialog is not shown in this test, so isVisible() would be false either way; isHidden()
    // reports the box's own state.
    EXPECT_FALSE(dialog.history_box()->isHidden());
    QTableWidget *table = dialog.history_table();
    ASSERT_EQ(table->rowCount(), 3);
    const QStringList want[] = {{"A", "40.50s", "52.25s", "11.75s"},
                                {"Phaco", "95.00s", "120.00s", "25.00s"},
                                {"New step", "-", "-", "-"}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(table->item(r, c)->text(), want[r][c]) << r << "," << c;
            EXPECT_FALSE(table->item(r, c)->flags() & Qt::ItemIsEditable);
        }
    }
    EXPECT_EQ(table->horizontalHeaderItem(3)->text(), QStringLiteral("Possible Save"));
    EXPECT_EQ(
        dialog.sum_of_best_label()->text(),
        QStringLiteral("Sum of best: 2:15.50 (1 step without a time)    Best total: 2:30.25"));
    // Neither copy carries them.
    dialog.copy_btn()->click();
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Total surgery time: 1:46\n\nA: 45.21s"));

    // Two missing steps switch the label to the plural, and an absent best total is shown as a
    // dash. Calling set_history() again replaces the earlier content.
    history.steps_without_best = 2;
    history.best_total.reset();
    dialog.set_history(history);
    EXPECT_EQ(dialog.sum_of_best_label()->text(),
              QStringLiteral("Sum of best: 2:15.50 (2 steps without a time)    Best total: -"));
    // A row alone is not enough to show the box: when no step has a time, it is hidden again even
    // though it was visible before.
    dialog.set_history(SumOfBest {{{"A", {}, {}, {}}}, {}, 1, {}});
    EXPECT_TRUE(dialog.history_box()->isHidden());
}

TEST(PlaybackControlOverlay, ShowsPlayStateAndSitsAboveTheBottom)
{
    QLabel label;
    label.resize(800, 450);
    label.show();
    PlaybackControlOverlay overlay(&label);
    EXPECT_TRUE(overlay.isHidden());
    EXPECT_EQ(overlay.speed_box()->count(), 7);
    EXPECT_EQ(overlay.speed_box()->currentText(), QStringLiteral("1x"));
    overlay.set_playing(true);
    // The button shows what a click will do, so it carries the pause sign while playing and the
    // play sign while paused.
    EXPECT_EQ(overlay.play_btn()->text(), QStringLiteral("⏸"));
    overlay.set_playing(false);
    EXPECT_EQ(overlay.play_btn()->text(), QStringLiteral("▶"));
    overlay.show();
    overlay.reposition();
    // Centred across the label, (800 - 280) / 2 = 260, with a gap of 20 pixels below: 450 - 60 -
    // 20 = 370.
    EXPECT_EQ(overlay.geometry(), QRect(260, 370, 280, 60));
    // An icon says nothing to a screen reader, so the button needs a name in words.
    EXPECT_FALSE(overlay.back_btn()->accessibleName().isEmpty());
}

} // namespace
} // namespace tvm
