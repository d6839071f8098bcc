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
    // TARGET and VS_TARGET (a split's target under a goal and the difference from it) are
    // shown only while a goal is raced.
    enum Column { STEP = 0, DELTA = 1, SPLIT = 2, AVG = 3, BEST = 4, TARGET = 5, VS_TARGET = 6 };

    explicit ReorderableStepsTree(QWidget *parent = nullptr);

    // Names of the rows (column "step"), top to bottom.
    QStringList row_names() const;
    // Emits orderChanged when the rows no longer read `before` (the drop handling's check).
    void notify_if_reordered(const QStringList &before);
    void set_target_columns_visible(bool visible);
    bool target_columns_visible() const { return !isColumnHidden(TARGET); }
    // Wide enough for every column in view and a step name as long as "Main wound" (a
    // longer name is elided and says itself whole in its tool tip): the panel holding the
    // table widens to this while a goal adds its two columns.
    QSize minimumSizeHint() const override;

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
