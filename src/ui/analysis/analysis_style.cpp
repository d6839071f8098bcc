/*
 * Turns the palette's colour names and Matplotlib-style point sizes into the Qt colours, fonts,
 * style sheet and chart settings of the analysis charts. Sizes in points go through
 * points_to_px(), so chart_font() and marker_area_to_px() scale together with FIGURE_DPI. A chart
 * takes its figure settings first and its legend second: setup_dark_figure() hides the legend and
 * style_legend() shows it again, so the reverse order would leave it hidden. The rest are plain
 * conversions that keep no state between calls.
 */
#include "analysis_style.h"

#include <QBrush>
#include <QChart>
#include <QLegend>
#include <QPen>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace tvm::analysis {

QColor color(const char *name, double opacity)
{
    QColor c(QString::fromLatin1(name));
    c.setAlphaF(float(opacity));
    return c;
}

// Palette names in braces are replaced by their colours.
namespace {

// Runs while GLOBAL_STYLESHEET is initialised at program start. The palette values are
// compile-time constants, so they are ready by then; the sheet itself must not be read by the
// initialiser of a global in another source file.
QString with_palette(QString sheet)
{
    // The braces are part of each search text, so "{DARK_BG}" cannot match inside "{DARKER_BG}"
    // and the braces of the style rules stay untouched. A placeholder that is not in this list
    // would remain in the sheet as plain text, so a new one needs an entry here.
    const std::pair<const char *, const char *> names[] = {{"{DARK_BG}", DARK_BG},
                                                           {"{DARKER_BG}", DARKER_BG},
                                                           {"{ACCENT}", ACCENT},
                                                           {"{TEXT_PRIMARY}", TEXT_PRIMARY},
                                                           {"{TEXT_SECONDARY}", TEXT_SECONDARY}};
    for (const auto &[name, value] : names)
        sheet.replace(QLatin1String(name), QLatin1String(value));
    return sheet;
}

} // namespace

// clang-format off
const QString GLOBAL_STYLESHEET = with_palette(QStringLiteral(
    "QDialog, QWidget { background-color: {DARK_BG}; color: {TEXT_PRIMARY}; }"
    "QTabWidget::pane { border: 1px solid #555; background-color: {DARK_BG}; }"
    "QTabBar::tab { background-color: {DARKER_BG}; color: {TEXT_SECONDARY}; padding: 8px 16px;"
    " border: 1px solid #555; border-bottom: none; margin-right: 2px; }"
    "QTabBar::tab:selected { background-color: {DARK_BG}; color: {TEXT_PRIMARY}; font-weight: bold;"
    " border-bottom: 2px solid {ACCENT}; }"
    "QComboBox { background-color: {DARK_BG}; color: {TEXT_PRIMARY}; border: 1px solid #555; padding: 5px;"
    " min-width: 120px; }"
    "QComboBox:hover { border: 1px solid {ACCENT}; }"
    "QComboBox::drop-down { border: none; }"
    "QComboBox QAbstractItemView { background-color: {DARK_BG}; color: {TEXT_PRIMARY};"
    " selection-background-color: {ACCENT}; }"
    "QPushButton { background-color: #444; color: {TEXT_PRIMARY}; border: 1px solid #666;"
    " padding: 6px 14px; border-radius: 3px; }"
    "QPushButton:hover { background-color: #555; border: 1px solid {ACCENT}; }"
    "QSpinBox, QDateEdit { background-color: {DARKER_BG}; color: {TEXT_PRIMARY}; border: 1px solid #555;"
    " padding: 4px; }"
    "QTableWidget { background-color: {DARKER_BG}; color: {TEXT_PRIMARY}; gridline-color: #444;"
    " border: 1px solid #555; }"
    "QTableWidget::item { padding: 4px; }"
    "QHeaderView::section { background-color: #3a3a3a; color: {TEXT_PRIMARY}; padding: 4px;"
    " border: 1px solid #555; font-weight: bold; }"
    "QLabel, QCheckBox { color: {TEXT_PRIMARY}; }"
    // Arrows and check boxes in the palette's colours: the native ones barely show on it.
    "QSpinBox::up-button, QSpinBox::down-button { width: 16px; border-left: 1px solid #555; }"
    "QSpinBox::up-arrow { image: url(:/icons/arrow_up_night.png); width: 9px; height: 5px; }"
    "QSpinBox::down-arrow, QDateEdit::down-arrow, QComboBox::down-arrow {"
    " image: url(:/icons/arrow_down_night.png); width: 9px; height: 5px; }"
    "QDateEdit::drop-down { width: 16px; border-left: 1px solid #555; }"
    "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid #aaaaaa;"
    " border-radius: 2px; background-color: {DARKER_BG}; }"
    "QCheckBox::indicator:checked { background-color: {ACCENT}; border-color: {ACCENT};"
    " image: url(:/icons/check_mark.png); }"
    "QScrollArea { border: none; }"));
// clang-format on

QString format_mmss(std::optional<double> seconds)
{
    // NaN has to be caught here: std::max(0.0, NaN) gives 0.0, so a missing time would read "0:00"
    // further down.
    if (!seconds || std::isnan(*seconds))
        return {};
    // With infinity the remainder below would be infinity minus infinity, a NaN that cannot be
    // converted to int.
    if (std::isinf(*seconds))
        return *seconds > 0 ? QStringLiteral("\u221e") : QStringLiteral("0:00");
    // 125.9 becomes 125, then 2 minutes and a rest of 5, shown as "2:05"; -3 becomes 0 and shows
    // "0:00".
    const double value = std::floor(std::max(0.0, *seconds));
    // Whole minutes as a decimal number, however large: a cast to an integer type is
    // undefined beyond its range.
    const double minutes = std::floor(value / 60.0);
    // For very large values the division and product are rounded, so the difference may fall
    // outside 0 to 59; the clamp keeps the seconds at two digits.
    const double rest = std::clamp(value - minutes * 60.0, 0.0, 59.0);
    return QStringLiteral("%1:%2")
        .arg(QString::number(minutes, 'f', 0))
        .arg(int(rest), 2, 10, QLatin1Char('0'));
}

double points_to_px(double points)
{
    // At 100 pixels per inch, 10 points are 10 * 100 / 72 = 13.9 pixels.
    return points * FIGURE_DPI / 72.0;
}

double marker_area_to_px(double area)
{
    // Solves area = pi * r^2 for the diameter 2r in points, then converts it: an area of 36 gives
    // 6.77 points, about 9.4 pixels.
    return points_to_px(2.0 * std::sqrt(area / M_PI));
}

QFont chart_font(double points, bool bold)
{
    QFont font;
    // A pixel size keeps the text in proportion to the chart whatever the screen's own resolution;
    // 10 points give 14 pixels. Qt rejects sizes of 0 or less, hence the minimum of 1.
    font.setPixelSize(std::max(1, int(std::lround(points_to_px(points)))));
    font.setBold(bold);
    return font;
}

void setup_dark_figure(QChart *chart)
{
    chart->setBackgroundBrush(color(DARK_BG));
    chart->setBackgroundPen(Qt::NoPen);
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    // Without animation the series stand at their final places at once, so a chart captured right
    // after a redraw is complete.
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(6, 6, 10, 6));
    chart->legend()->setVisible(false);
}

void setup_dark_axes(QChart *chart, QValueAxis *x_axis, QValueAxis *y_axis)
{
    // Qt Charts leaves the plot area background off by default; the brush and pen set next would
    // not show without this.
    chart->setPlotAreaBackgroundVisible(true);
    chart->setPlotAreaBackgroundBrush(color(DARKER_BG));
    chart->setPlotAreaBackgroundPen(QPen(color(EDGE), 1.0));
    const QFont tick_font = chart_font(10);
    const QFont title_font = chart_font(10);
    for (QValueAxis *axis : {x_axis, y_axis}) {
        // Either axis may be null, for a chart that has no value axis in that direction; the other
        // one is still styled.
        if (!axis)
            continue;
        axis->setLinePen(QPen(color(EDGE), 1.0));
        axis->setLabelsBrush(color(TEXT_SECONDARY));
        axis->setLabelsFont(tick_font);
        axis->setTitleBrush(color(TEXT_SECONDARY));
        axis->setTitleFont(title_font);
        axis->setMinorGridLineVisible(false);
        axis->setShadesVisible(false);
    }
    // An axis draws the grid lines that cross it, so switching them off on the x axis removes the
    // vertical ones.
    if (x_axis)
        x_axis->setGridLineVisible(false);
    if (y_axis) {
        y_axis->setGridLineVisible(true);
        y_axis->setGridLinePen(QPen(color(EDGE, 0.2), 1.0));
    }
}

void set_chart_title(QChart *chart, const QString &title, const QString &subtitle, double points)
{
    // The title item renders rich text: escape the values and break lines with <br>.
    QString html = title.toHtmlEscaped();
    // The break is added after the title was escaped, so it stays markup while a "<" or "&" in
    // either text is shown as a character.
    if (!subtitle.isEmpty())
        html += QStringLiteral("<br>") + subtitle.toHtmlEscaped();
    chart->setTitle(html);
    chart->setTitleFont(chart_font(points, true));
    chart->setTitleBrush(color(TEXT_PRIMARY));
}

void style_legend(QLegend *legend, double points)
{
    legend->setVisible(true);
    // Like the plot area, a legend paints its brush and pen only when its background is switched
    // on.
    legend->setBackgroundVisible(true);
    legend->setBrush(color(CARD_BG));
    legend->setPen(QPen(color(EDGE), 1.0));
    legend->setLabelColor(color(TEXT_PRIMARY));
    legend->setFont(chart_font(points));
    legend->setMarkerShape(QLegend::MarkerShapeFromSeries);
}

QStringList box_colors(int count)
{
    QStringList colors;
    // Ends at the smaller of `count` and the palette size: 8 gives the first eight colours, 12
    // gives all ten, and 0 or a negative count gives an empty list.
    for (int i = 0; i < count && i < int(std::size(BOX_COLORS)); ++i)
        colors << QString::fromLatin1(BOX_COLORS[i]);
    return colors;
}

} // namespace tvm::analysis
