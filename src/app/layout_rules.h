#pragma once

#include <QPoint>
#include <QSize>

// How the video panel and the tab panel share the window's width, and where the playback
// controls sit over the video.
namespace tvm::layout {

inline constexpr int ANALYSIS_TAB = 0;
inline constexpr int SETUP_TAB = 1;
inline constexpr int TIMER_TAB = 2;
inline constexpr int RESULTS_TAB = 3;

inline constexpr QSize OVERLAY_SIZE {280, 60};
inline constexpr int OVERLAY_BOTTOM_GAP = 20;

struct PanelSplit
{
    bool video_visible;
    int video_stretch;
    int tabs_stretch;
    bool operator==(const PanelSplit &) const = default;
};

// The analysis tab takes the whole width; the drawing tab gets three quarters; every other
// tab leaves three quarters to the video.
PanelSplit split_for_tab(int index, bool is_drawing_tab);

// Top-left corner of the playback controls: centred, 20 px above the label's bottom.
QPoint overlay_position(QSize label_size);

} // namespace tvm::layout
