#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <iterator>
#include <optional>

class QChart;
class QLegend;
class QValueAxis;

namespace tvm::analysis {

// The colours every analysis tab draws with. The analysis stays dark whatever the main
// window's theme.
inline constexpr const char *DARK_BG = "#2a2a2a"; // window and chart-figure background
inline constexpr const char *DARKER_BG = "#1e1e1e"; // plotting area, inputs, tables
inline constexpr const char *CARD_BG = "#333333"; // cards, legends, chart text boxes
inline constexpr const char *ACCENT = "#1e90ff";
inline constexpr const char *TEXT_PRIMARY = "#ffffff";
inline constexpr const char *TEXT_SECONDARY = "#aaaaaa";
inline constexpr const char *TEXT_MUTED = "#888888";
inline constexpr const char *GREEN = "#40ff40";
inline constexpr const char *ORANGE = "#ffaa00";
inline constexpr const char *RED = "#ff4040";
inline constexpr const char *GOLD = "#ffd700";
// Frame lines of charts and borders of widgets.
inline constexpr const char *EDGE = "#555555";
// Case points on the dashboard and trend charts.
inline constexpr const char *STEEL_BLUE = "#4682b4";
// Box fills of the box plots, box i in colour i modulo the colours a tab uses (the
// "Distributions" tab all ten, the "Cross-Procedure" tab the first eight).
inline constexpr const char *BOX_COLORS[] = {"#4a90d9", "#50c878", "#e6a832", "#d94a7a", "#9b59b6",
                                             "#1abc9c", "#e74c3c", "#f39c12", "#3498db", "#2ecc71"};
// The first `count` box colours (all when `count` is larger).
QStringList box_colors(int count = int(std::size(BOX_COLORS)));

// A palette colour, optionally with an opacity (0..1).
QColor color(const char *name, double opacity = 1.0);

// Style sheet applied to the whole analysis widget.
extern const QString GLOBAL_STYLESHEET;

// Analysis time text: m:ss, minutes unpadded and without hours, seconds truncated; negative
// values count as 0; absent (or NaN) gives ""; any finite size is written in full (infinity
// as "\u221e").
QString format_mmss(std::optional<double> seconds);

// Chart sizes are given in inches at this many pixels per inch.
inline constexpr double FIGURE_DPI = 100.0;
// Matplotlib-style sizes: points at 72 per inch, shown at FIGURE_DPI.
double points_to_px(double points);
// The pixel diameter of a round marker whose area is `area` square points.
double marker_area_to_px(double area);

// A font of `points` size at the figure's resolution, optionally bold.
QFont chart_font(double points, bool bold = false);

// Figure background `DARK_BG`, no rounded corners, small margins, no animation.
void setup_dark_figure(QChart *chart);
// Plot area `DARKER_BG` framed in #555; ticks, tick labels and axis titles `TEXT_SECONDARY`;
// horizontal grid lines only, #555 at 20 %.
void setup_dark_axes(QChart *chart, QValueAxis *x_axis, QValueAxis *y_axis);
// Bold `TEXT_PRIMARY` title; `subtitle` (when given) on a second line.
void set_chart_title(QChart *chart, const QString &title, const QString &subtitle = {},
                     double points = 12.0);
// Legend background `CARD_BG`, frame #555, labels `TEXT_PRIMARY` at `points`.
void style_legend(QLegend *legend, double points);

} // namespace tvm::analysis
