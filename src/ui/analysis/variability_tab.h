#pragma once

#include "analysis_compute.h"

#include <QWidget>

#include <vector>

class QChart;
class QCheckBox;
class QSpinBox;

namespace tvm {

class AnalysisWindow;
namespace analysis {
class ChartCanvas;
}

// The "Variability" tab: the coefficient of variation of every step as a bar chart, green,
// orange or red by its size. Owned by the analysis window.
class VariabilityTab final : public QWidget
{
public:
    explicit VariabilityTab(AnalysisWindow *win);

    void refresh();

    QChart *figure() const;
    analysis::ChartCanvas *canvas() const { return canvas_; }
    QCheckBox *sort_cv_cb() const { return sort_cv_cb_; }
    QSpinBox *min_n_spin() const { return min_n_spin_; }
    // The bars drawn, in x order (tests).
    const std::vector<analysis::VariabilityBar> &bars() const { return bars_; }

private:
    AnalysisWindow *win_;
    QCheckBox *sort_cv_cb_ = nullptr;
    QSpinBox *min_n_spin_ = nullptr;
    analysis::ChartCanvas *canvas_ = nullptr;
    std::vector<analysis::VariabilityBar> bars_;
};

} // namespace tvm
