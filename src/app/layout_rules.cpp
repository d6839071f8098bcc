#include "layout_rules.h"

namespace tvm::layout {

PanelSplit split_for_tab(int index, bool is_drawing_tab)
{
    if (index == ANALYSIS_TAB)
        return {false, 3, 1};
    if (is_drawing_tab)
        return {true, 1, 3};
    return {true, 3, 1};
}

QPoint overlay_position(QSize label_size)
{
    // Floor division, so a label narrower than the controls still centres them.
    const int spare = label_size.width() - OVERLAY_SIZE.width();
    const int x = spare >= 0 ? spare / 2 : -((-spare + 1) / 2);
    return {x, label_size.height() - OVERLAY_SIZE.height() - OVERLAY_BOTTOM_GAP};
}

} // namespace tvm::layout
