#pragma once

#include <QWidget>

class QLabel;
class QTableWidget;

namespace tvm {

class AnalysisWindow;

// The "Totals" tab: surgeries per modifier over all data, and for the filtered cases the
// number of timings, the average, the best time and the possible time save of every step
// column, with the sum of the steps' best times beside the best total of each procedure. It
// has no chart.
// Owned by the analysis window.
class TotalsTab final : public QWidget
{
public:
    explicit TotalsTab(AnalysisWindow *win);

    void refresh();

    QTableWidget *counts_table() const { return counts_table_; }
    QTableWidget *steps_table() const { return steps_table_; }
    QLabel *sum_of_best_label() const { return sum_of_best_label_; }

private:
    void fill_counts();
    void fill_steps();

    AnalysisWindow *win_;
    QTableWidget *counts_table_ = nullptr;
    QTableWidget *steps_table_ = nullptr;
    QLabel *sum_of_best_label_ = nullptr;
};

} // namespace tvm
