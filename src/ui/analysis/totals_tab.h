#pragma once

#include <QWidget>

class QTableWidget;

namespace tvm {

class AnalysisWindow;

// The "Totals" tab: surgeries per modifier over all data, and for the filtered cases the
// number of timings, the average and the best time of every step column. It has no chart.
// Owned by the analysis window.
class TotalsTab final : public QWidget
{
public:
    explicit TotalsTab(AnalysisWindow *win);

    void refresh();

    QTableWidget *counts_table() const { return counts_table_; }
    QTableWidget *steps_table() const { return steps_table_; }

private:
    void fill_counts();
    void fill_steps();

    AnalysisWindow *win_;
    QTableWidget *counts_table_ = nullptr;
    QTableWidget *steps_table_ = nullptr;
};

} // namespace tvm
