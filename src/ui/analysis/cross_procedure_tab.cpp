/*
 * Compares one step across the procedures it was timed in, as box plots above a table of figures.
 * refresh() does the whole job on each call: it rebuilds the list of shared steps, clears the last
 * result, loads the times of the chosen step and groups them by procedure. Chart and table are
 * both filled from that one grouping, so a box and the table row in the same place describe the
 * same procedure. With nothing to compare, a message takes the chart's place and the table stays
 * empty.
 */
#include "cross_procedure_tab.h"

#include "analysis_style.h"
#include "analysis_window.h"
#include "chart_builder.h"
#include "chart_canvas.h"

#include "core/analysis/statistics_engine.h"

#include <QChart>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <map>

namespace tvm {

using namespace analysis;

CrossProcedureTab::CrossProcedureTab(AnalysisWindow *win)
    : QWidget(win)
    , win_(win)
{
    auto *layout = new QVBoxLayout(this);
    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Shared Step:"), this));
    step_combo_ = new QComboBox(this);
    step_combo_->setAccessibleName(QStringLiteral("Shared Step"));
    controls->addWidget(step_combo_);
    controls->addStretch(1);
    layout->addLayout(controls);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    canvas_ = new ChartCanvas(QSizeF(12, 5), splitter);
    splitter->addWidget(canvas_);
    stats_table_ = new QTableWidget(0, 6, splitter);
    stats_table_->setAccessibleName(QStringLiteral("Statistics by procedure"));
    stats_table_->setTabKeyNavigation(false); // Tab leaves the table; arrows move in it
    stats_table_->setHorizontalHeaderLabels({QStringLiteral("Procedure"), QStringLiteral("N Cases"),
                                             QStringLiteral("Avg"), QStringLiteral("Median"),
                                             QStringLiteral("Best"), QStringLiteral("CV%")});
    stats_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    stats_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stats_table_->verticalHeader()->setVisible(false);
    splitter->addWidget(stats_table_);
    splitter->setSizes({450, 200});
    layout->addWidget(splitter, 1);

    // Connected last, and the combo box is still empty here, so the tab draws nothing until
    // refresh() is called or a step is picked.
    connect(step_combo_, &QComboBox::currentTextChanged, this, [this] { refresh(); });
}

QChart *CrossProcedureTab::figure() const
{
    return canvas_->figure();
}

void CrossProcedureTab::refresh()
{
    QStringList shared;
    for (const auto &entry : AnalysisDataManager::find_shared_steps(win_->procedure_presets()))
        shared.append(entry.first);
    std::sort(shared.begin(), shared.end());
    {
        // Clearing and refilling the combo box changes its text, which would call refresh() again
        // from inside itself. The block ends once the selection is restored.
        const QSignalBlocker blocker(step_combo_);
        // Read before clear(), so the chosen step survives a reload. If it is no longer shared,
        // the first step that addItems() selected stays current; with no steps at all the index is
        // -1.
        const QString previous = step_combo_->currentText();
        step_combo_->clear();
        step_combo_->addItems(shared);
        const int keep = step_combo_->findText(previous);
        if (keep >= 0)
            step_combo_->setCurrentIndex(keep);
    }

    // Cleared ahead of the early returns below, so that no figures of the previous step remain
    // beside a message.
    procedures_.clear();
    stats_table_->setRowCount(0);
    canvas_->reset_chart();
    const QString step = step_combo_->currentText();
    if (step_combo_->currentIndex() < 0) {
        show_no_data(*canvas_,
                     QStringLiteral("No shared steps found across procedure types.\nLoad data "
                                    "from 2+ procedure types to compare."),
                     13);
        return;
    }
    const StepTimeTable rows = win_->data_mgr().get_step_data_across_procedures(step);
    if (rows.empty()) {
        show_no_data(*canvas_, QStringLiteral("No data found for '%1' across procedures").arg(step),
                     13);
        return;
    }
    std::map<QString, std::vector<double>> by_procedure; // ascending code-point order
    for (const StepTimeRow &row : rows)
        by_procedure[row.procedure].push_back(row.time);

    std::vector<BoxSummary> boxes;
    QStringList labels;
    std::vector<std::pair<double, QString>> ticks;
    for (const auto &[procedure, times] : by_procedure) {
        procedures_.append(procedure);
        boxes.push_back(box_summary(times));
        labels.append(QStringLiteral("%1\n(n=%2)").arg(procedure).arg(times.size()));
        // The size after the append is the 1-based box position: the first procedure gets its tick
        // at 1.0, the second at 2.0.
        ticks.emplace_back(double(procedures_.size()), labels.back());
    }
    const int k = int(boxes.size());
    // Half a unit is left at either end: three procedures give an x range from 0.5 to 3.5 around
    // ticks 1 to 3.
    const XYChart xy = make_xy_chart(*canvas_, {0.5, k + 0.5, 1.0}, box_plot_range(boxes));
    xy.y->setTitleText(QStringLiteral("Time (seconds)"));
    set_chart_title(xy.chart, QStringLiteral("'%1' Across Procedures").arg(step));
    draw_box_plot(xy, boxes, labels, box_colors(8));
    set_x_tick_labels(xy, ticks, 10, QString(), false);

    stats_table_->setRowCount(k);
    int r = 0;
    for (const auto &[procedure, times] : by_procedure) {
        // Dereferenced without a check: a procedure enters the map only together with a time, so
        // times has at least one value.
        const SummaryStats s = *StatisticsEngine::comprehensive_stats(times);
        // Same order as the header labels set in the constructor; change the two together.
        const QStringList cells
            = {procedure,           QString::number(s.count),
               format_mmss(s.mean), format_mmss(s.median),
               format_mmss(s.best), QString::number(s.cv, 'f', 1) + QStringLiteral("%")};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            stats_table_->setItem(r, c, item);
        }
        ++r;
    }
}

} // namespace tvm
