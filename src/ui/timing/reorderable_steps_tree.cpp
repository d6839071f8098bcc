#include "reorderable_steps_tree.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace tvm {

ReorderableStepsTree::ReorderableStepsTree(QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(7);
    setHeaderLabels({QStringLiteral("step"), QStringLiteral("delta"), QStringLiteral("split"),
                     QStringLiteral("avg"), QStringLiteral("best"), QStringLiteral("target"),
                     QStringLiteral("vs target")});
    setRootIsDecorated(false);
    setColumnWidth(STEP, 150);
    setColumnWidth(DELTA, 60);
    // The table sits in a column a quarter of the window wide: the step names take what the
    // times leave, so that "avg" and "best" stay in view without a horizontal scroll bar.
    QHeaderView *head = header();
    head->setStretchLastSection(false);
    head->setMinimumSectionSize(24);
    head->setSectionResizeMode(STEP, QHeaderView::Stretch);
    // The running step's delta changes at every tick: a fixed width keeps the columns still.
    head->setSectionResizeMode(DELTA, QHeaderView::Fixed);
    fit_delta_column();
    for (const int column : {SPLIT, AVG, BEST, TARGET, VS_TARGET})
        head->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    set_target_columns_visible(false);
    // The times' columns follow their contents: the room they leave changes with them.
    connect(head, &QHeaderView::sectionResized, this, [this](int column, int before, int after) {
        if (column != STEP && before != after)
            updateGeometry();
    });
    setTextElideMode(Qt::ElideRight);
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
    const QStringList before = row_names();
    QTreeWidget::dropEvent(event);
    notify_if_reordered(before);
}

void ReorderableStepsTree::changeEvent(QEvent *event)
{
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        fit_delta_column();
    if (event->type() == QEvent::StyleChange)
        emit style_changed();
}

// Wide enough for a three-digit delta ("+888.8s") and for the header, in the current font.
void ReorderableStepsTree::fit_delta_column()
{
    const int text_margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int cell = fontMetrics().horizontalAdvance(QStringLiteral("+888.8s")) + 2 * text_margin;
    header()->resizeSection(DELTA, std::max(cell, header()->sectionSizeHint(DELTA)));
}

void ReorderableStepsTree::set_target_columns_visible(bool visible)
{
    setColumnHidden(TARGET, !visible);
    setColumnHidden(VS_TARGET, !visible);
    updateGeometry();
}

QSize ReorderableStepsTree::minimumSizeHint() const
{
    QSize size = QTreeWidget::minimumSizeHint();
    const int text_margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    int width = fontMetrics().horizontalAdvance(QStringLiteral("Main wound")) + 2 * text_margin;
    for (int column = DELTA; column < columnCount(); ++column)
        if (!isColumnHidden(column))
            width += header()->sectionSize(column);
    width += 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    size.setWidth(std::max(size.width(), width));
    return size;
}

void ReorderableStepsTree::notify_if_reordered(const QStringList &before)
{
    if (row_names() != before)
        emit orderChanged();
}

} // namespace tvm
