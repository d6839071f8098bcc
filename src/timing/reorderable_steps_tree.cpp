/*
 * A five-column step list whose rows the user reorders by dragging. A drop is handled by
 * QTreeWidget first; the row names from before and after are then compared, and orderChanged is
 * emitted when they differ.
 */
#include "reorderable_steps_tree.h"

#include <QDropEvent>
#include <QHeaderView>

namespace tvm {

ReorderableStepsTree::ReorderableStepsTree(QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(5);
    setHeaderLabels({QStringLiteral("step"), QStringLiteral("delta"), QStringLiteral("split"),
                     QStringLiteral("avg"), QStringLiteral("best")});
    setRootIsDecorated(false);
    setColumnWidth(STEP, 150);
    setColumnWidth(DELTA, 60);
    setMinimumHeight(200);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    setToolTip(tr("Drag a row to change the step order. Existing split times stay in their "
                  "numbered slots."));
    setAccessibleName(tr("Steps"));
    // Rows themselves never accept a drop, so a row can only land between rows.
    invisibleRootItem()->setFlags(invisibleRootItem()->flags() | Qt::ItemIsDropEnabled);
}

QStringList ReorderableStepsTree::row_names() const
{
    QStringList names;
    for (int i = 0; i < topLevelItemCount(); ++i)
        names << topLevelItem(i)->text(STEP);
    return names;
}

void ReorderableStepsTree::dropEvent(QDropEvent *event)
{
    // The names must be read before the base class moves the row, or there would be no old order
    // to compare with.
    const QStringList before = row_names();
    QTreeWidget::dropEvent(event);
    notify_if_reordered(before);
}

void ReorderableStepsTree::notify_if_reordered(const QStringList &before)
{
    // Dropping a row back in its place emits nothing, and neither does swapping two rows with the
    // same name, since names are all that is compared.
    if (row_names() != before)
        emit orderChanged();
}

} // namespace tvm
