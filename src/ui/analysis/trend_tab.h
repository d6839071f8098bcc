#pragma once

#include "analysis_compute.h"
#include "chart_builder.h"
#include "core/cases/case_columns.h"

#include <QWidget>

#include <vector>

class QChart;
class QComboBox;
class QSpinBox;

namespace tvm {

class AnalysisWindow;
namespace analysis {
class ChartCanvas;
}

// The "Trends" tab: one time (the whole case or one step) case by case in date order, with
// its rolling average and spread, the running best-ten average, the best time, a trend
// line, outliers and milestones. Owned by the analysis window.
class TrendTab final : public QWidget
{
public:
    explicit TrendTab(AnalysisWindow *win);

    void refresh();

    QChart *figure() const;
    analysis::ChartCanvas *canvas() const { return canvas_; }
    QComboBox *step_combo() const { return step_combo_; }
    QSpinBox *window_spin() const { return window_spin_; }
    QSpinBox *zoom_spin() const { return zoom_spin_; }
    const QString &current_step() const { return current_step_; }
    // The cases drawn, in x order (tests and tool tips).
    const std::vector<analysis::CasePoint> &drawn_cases() const { return cases_; }

private:
    void draw(const std::vector<analysis::CasePoint> &cases, const QString &title);

    AnalysisWindow *win_;
    QString current_step_ = case_columns::TOTAL_TIME;
    QComboBox *step_combo_ = nullptr;
    QSpinBox *window_spin_ = nullptr;
    QSpinBox *zoom_spin_ = nullptr;
    analysis::ChartCanvas *canvas_ = nullptr;
    std::vector<analysis::CasePoint> cases_;
    analysis::XYChart drawn_;
};

} // namespace tvm
