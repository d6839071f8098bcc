#pragma once

#include "analysis_compute.h"

#include <QWidget>

#include <vector>

class QChart;
class QComboBox;
class QTableWidget;

namespace tvm {

class AnalysisWindow;
namespace analysis {
class ChartCanvas;
}

// The "Cross-Procedure" tab: one step that several procedure presets share, compared across
// the procedures (modifiers) it was timed in, as box plots and a statistics table. It reads
// every saved case: the window's filters do not apply. Owned by the analysis window.
class CrossProcedureTab final : public QWidget
{
public:
    explicit CrossProcedureTab(AnalysisWindow *win);

    void refresh();

    QChart *figure() const;
    analysis::ChartCanvas *canvas() const { return canvas_; }
    QComboBox *step_combo() const { return step_combo_; }
    QTableWidget *stats_table() const { return stats_table_; }
    // The procedures drawn, in box order (tests).
    const QStringList &procedures() const { return procedures_; }

private:
    AnalysisWindow *win_;
    QComboBox *step_combo_ = nullptr;
    analysis::ChartCanvas *canvas_ = nullptr;
    QTableWidget *stats_table_ = nullptr;
    QStringList procedures_;
};

} // namespace tvm
