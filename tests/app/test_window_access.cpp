// Every control of the window, as a keyboard and a screen reader reach it: on each tab, Tab
// moves the focus through every control, and each control stands in the accessibility tree
// with a name.
#include "window_fixture.h"
#include "window_probe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QMenuBar>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace tvm;

namespace {

QString describe(const QWidget *w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        name += QStringLiteral(" \"%1\"").arg(button->text());
    if (!w->accessibleName().isEmpty())
        name += QStringLiteral(" [%1]").arg(w->accessibleName());
    if (!w->toolTip().isEmpty())
        name += QStringLiteral(" (%1)").arg(w->toolTip().left(40));
    return name;
}

// A widget inside another control (a combo box's or spin box's own field, a scroll bar).
bool part_of_another_control(const QWidget *w)
{
    if (qobject_cast<const QScrollBar *>(w))
        return true;
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QComboBox *>(p) || qobject_cast<const QAbstractSpinBox *>(p)
            || qobject_cast<const QTabBar *>(p) || qobject_cast<const QMenuBar *>(p))
            return true;
    return false;
}

// The controls a user works with that are on screen now.
QList<QWidget *> shown_controls(QWidget *window)
{
    QList<QWidget *> out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible() || !w->isEnabled() || w->window() != window
            || !(w->focusPolicy() & Qt::TabFocus) || part_of_another_control(w))
            continue;
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w)
            || qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w)
            || qobject_cast<QAbstractSlider *>(w) || qobject_cast<QAbstractItemView *>(w)
            || qobject_cast<QTabBar *>(w))
            out.append(w);
    }
    return out;
}

// Every widget in the accessibility tree under `iface`, with the name it is given there.
// Item views are not entered: their children are cells.
void walk(QAccessibleInterface *iface, QMap<QObject *, QString> &seen, int depth = 0)
{
    if (!iface || depth > 40)
        return;
    if (QObject *object = iface->object())
        seen.insert(object, iface->text(QAccessible::Name));
    if (qobject_cast<QAbstractItemView *>(iface->object()))
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), seen, depth + 1);
}

} // namespace

TEST_F(WindowTest, EveryControlIsReachedWithTabAndNamedToScreenReaders)
{
    auto window = make_window(false);
    ui(window).mode_actions.value(QStringLiteral("vitreoretinal"))->trigger();
    window->resize(1366, 768);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    for (int tab = 0; tab < ui(window).tabs->count(); ++tab) {
        ui(window).tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const std::string where = ui(window).tabs->tabText(tab).toStdString();
        const QList<QWidget *> controls = shown_controls(window.get());
        ASSERT_FALSE(controls.isEmpty()) << where;

        QMap<QObject *, QString> tree;
        walk(QAccessible::queryAccessibleInterface(window.get()), tree);
        for (QWidget *control : controls) {
            EXPECT_TRUE(tree.contains(control))
                << where << ": not in the accessibility tree: " << describe(control).toStdString();
            EXPECT_FALSE(tree.value(control).trimmed().isEmpty())
                << where << ": no accessible name: " << describe(control).toStdString();
        }

        // Tab from the tab bar, as a keyboard does, until the focus has gone round.
        ui(window).tabs->tabBar()->setFocus();
        QSet<QWidget *> reached;
        for (int press = 0; press < 4 * controls.size() + 20; ++press) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_TRUE(focus) << where;
            for (QWidget *w = focus; w && w != window.get(); w = w->parentWidget())
                reached.insert(w);
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        for (QWidget *control : controls)
            EXPECT_TRUE(reached.contains(control))
                << where << ": not reached with Tab: " << describe(control).toStdString();
    }
}
