#pragma once

#include "analysis_compute.h"
#include "chart_builder.h"

#include <QWidget>

#include <optional>
#include <vector>

class QChart;
class QTableWidget;

namespace tvm {

class AnalysisWindow;
namespace analysis {
class ChartCanvas;
}

// The "Distributions" tab: a box plot of the whole-case time and of each step, the
// histogram of the box the user clicks, and a table of every outlying case. Owned by the
// analysis window; its box plot is what "Export PNG" writes on this tab.
class DistributionTab final : public QWidget
{
public:
    explicit DistributionTab(AnalysisWindow *win);

    void refresh();

    QChart *figure() const;
    analysis::ChartCanvas *canvas() const { return canvas_; }
    QChart *hist_figure() const;
    analysis::ChartCanvas *hist_canvas() const { return hist_canvas_; }
    QTableWidget *outlier_table() const { return outlier_table_; }
    // The label of the series whose histogram is shown; absent before the first drawing.
    const std::optional<QString> &selected_step() const { return selected_step_; }
    const std::vector<analysis::NamedSeries> &boxes() const { return series_; }

    // A press at a chart position of the box plot: selects the nearest box within 0.5.
    void on_box_press(const QPointF &chart_pos);

private:
    void draw_histogram(const analysis::NamedSeries &series);
    void fill_outlier_table(const AnalysisTable &table);

    AnalysisWindow *win_;
    analysis::ChartCanvas *canvas_ = nullptr;
    analysis::ChartCanvas *hist_canvas_ = nullptr;
    QTableWidget *outlier_table_ = nullptr;
    std::optional<QString> selected_step_;
    std::vector<analysis::NamedSeries> series_; // the boxes last drawn, at x = 1, 2, ...
    analysis::XYChart drawn_;
};

} // namespace tvm
