#pragma once

#include <QStringList>
#include <QTreeWidget>

namespace tvm {

// The step table: a QTreeWidget whose rows can be dragged to a new position. Emits
// orderChanged when a drop changed the sequence of step names. Owned by the main window.
class ReorderableStepsTree final : public QTreeWidget
{
    Q_OBJECT

public:
    enum Column { STEP = 0, DELTA = 1, SPLIT = 2, AVG = 3, BEST = 4 };

    explicit ReorderableStepsTree(QWidget *parent = nullptr);

    // Names of the rows (column "step"), top to bottom.
    QStringList row_names() const;
    // Emits orderChanged when the rows no longer read `before` (the drop handling's check).
    void notify_if_reordered(const QStringList &before);

signals:
    void orderChanged();
    // The table's style changed (a theme was applied): colours written into its rows for the
    // previous theme must be written again.
    void style_changed();

protected:
    void dropEvent(QDropEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit_delta_column();
};

} // namespace tvm
