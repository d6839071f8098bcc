/*
 * Fills two tables and a text label with case statistics taken from two different inputs. The
 * counts come from the window's full data, while the step rows and the sum-of-best text come from
 * its filtered data. The constructor lays out empty widgets and refresh() fills them, emptying
 * each table before writing it again, so it can be called repeatedly. The file-local helpers give
 * cells, headings and tables a common style and turn absent values into dashes or leave them out.
 */
#include "totals_tab.h"

#include "analysis_compute.h"
#include "analysis_style.h"
#include "analysis_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tvm {

using namespace analysis;

namespace {

// Returns an item that has no owner yet; the caller has to hand it to a table with setItem(),
// which takes it over.
QTableWidgetItem *cell(const QString &text, bool bold = false, bool centred = false)
{
    auto *item = new QTableWidgetItem(text);
    // Makes the cell itself read-only, independently of the edit triggers that make_table()
    // switches off for the whole view.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (bold) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    if (centred)
        item->setTextAlignment(Qt::AlignCenter);
    return item;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px; color: %1;")
                             .arg(QLatin1String(TEXT_PRIMARY)));
    return label;
}

// m:ss with a sign: "-0:28" for a best total under the sum of best.
QString signed_mmss(double seconds)
{
    // The sign is written separately so that format_mmss() receives a magnitude: -28 seconds is
    // passed on as 28. Zero gets no sign.
    return (seconds < 0 ? QStringLiteral("-") : QString()) + format_mmss(std::abs(seconds));
}

// One line per procedure: best times of different procedures are never added together.
QString sum_of_best_text(const std::vector<ProcedureSumOfBest> &procedures)
{
    // Having no procedure still yields a line of text, so the label does not go blank.
    if (procedures.empty())
        return QStringLiteral("Sum of best: -");
    QStringList lines;
    for (const auto &[procedure, s] : procedures) {
        // This form of arg() replaces the three markers in one pass, so a procedure name that
        // happens to contain "%2" is kept as it is. Chained arg() calls would substitute into the
        // name.
        QString line = QStringLiteral("%1 — Sum of best: %2    Best total: %3")
                           .arg(procedure, format_mmss(s.sum_of_best),
                                s.best_total ? format_mmss(*s.best_total) : QStringLiteral("-"));
        // The difference is optional in its own right, and without it the line ends after the best
        // total. A best total of 300 s against a sum of best of 328 s differs by -28 s, shown as
        // "-0:28".
        if (s.difference)
            line += QStringLiteral("    Best total - sum of best: %1")
                        .arg(signed_mmss(*s.difference));
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// The column count follows from the headers, so the fill methods have to write the same columns in
// the same order.
QTableWidget *make_table(const QStringList &headers, QWidget *parent)
{
    auto *table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->setTabKeyNavigation(false); // Tab leaves the table; arrows move in it
    return table;
}

} // namespace

TotalsTab::TotalsTab(AnalysisWindow *win)
    : QWidget(win)
    , win_(win)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(heading(QStringLiteral("Surgery Counts (all data)"), this));
    counts_table_
        = make_table({QStringLiteral("Modifier / Procedure"), QStringLiteral("Total Cases")}, this);
    counts_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    counts_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Capped at 200 pixels so that a long list of counts scrolls; the step table, added with
    // stretch 1, takes the spare height instead.
    counts_table_->setMaximumHeight(200);
    counts_table_->setAccessibleName(QStringLiteral("Surgery Counts"));
    layout->addWidget(counts_table_);
    layout->addWidget(heading(QStringLiteral("Step Performance (filtered)"), this));
    steps_table_
        = make_table({QStringLiteral("Step"), QStringLiteral("Count"), QStringLiteral("Avg Time"),
                      QStringLiteral("Best Time"), QStringLiteral("Possible Time Save")},
                     this);
    steps_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Starts at 1 because column 0 has just been set to take the spare width.
    for (int c = 1; c < steps_table_->columnCount(); ++c)
        steps_table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    steps_table_->setAccessibleName(QStringLiteral("Step Performance"));
    layout->addWidget(steps_table_, 1);
    sum_of_best_label_ = new QLabel(this);
    sum_of_best_label_->setStyleSheet(
        QStringLiteral("font-size: 13px; color: %1;").arg(QLatin1String(TEXT_PRIMARY)));
    sum_of_best_label_->setToolTip(
        QStringLiteral("For each procedure, the sum of every step's best time: the case the "
                       "filtered cases show is possible step by step, beside the fastest whole "
                       "case of that procedure."));
    layout->addWidget(sum_of_best_label_);
}

void TotalsTab::refresh()
{
    fill_counts();
    fill_steps();
}

void TotalsTab::fill_counts()
{
    // Dropping to zero rows deletes the old items, so when there are no counts the table stays
    // empty, without even a TOTAL row.
    counts_table_->setRowCount(0);
    const auto counts = modifier_counts(win_->df());
    if (counts.empty())
        return;
    int total = 0;
    // One extra row holds the total: three modifiers occupy rows 0 to 2 and TOTAL goes into row 3,
    // the index equal to counts.size().
    counts_table_->setRowCount(int(counts.size()) + 1);
    for (int r = 0; r < int(counts.size()); ++r) {
        counts_table_->setItem(r, 0, cell(counts[std::size_t(r)].first));
        counts_table_->setItem(r, 1,
                               cell(QString::number(counts[std::size_t(r)].second), false, true));
        // The total is the sum of the counts listed above it, not a separate count of the rows in
        // the data.
        total += counts[std::size_t(r)].second;
    }
    const int last = int(counts.size());
    counts_table_->setItem(last, 0, cell(QStringLiteral("TOTAL"), true));
    counts_table_->setItem(last, 1, cell(QString::number(total), true, true));
}

void TotalsTab::fill_steps()
{
    steps_table_->setRowCount(0);
    // The rows and the sum-of-best text are both computed from this one table, so they describe
    // the same set of cases.
    const AnalysisTable &cases = win_->get_filtered_df();
    const std::vector<StepTotalsRow> rows = step_totals(cases);
    steps_table_->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const StepTotalsRow &row = rows[std::size_t(r)];
        steps_table_->setItem(r, 0, cell(row.column));
        steps_table_->setItem(r, 1, cell(QString::number(row.count), false, true));
        steps_table_->setItem(r, 2, cell(format_mmss(row.mean), false, true));
        steps_table_->setItem(r, 3, cell(format_mmss(row.best), false, true));
        // A dash marks an absent value and keeps it distinct from a possible saving of zero.
        steps_table_->setItem(r, 4,
                              cell(row.possible_time_save ? format_mmss(*row.possible_time_save)
                                                          : QStringLiteral("-"),
                                   false, true));
    }
    const QString text = sum_of_best_text(sum_of_best_by_procedure(cases));
    sum_of_best_label_->setText(text);
    // Carries the same text for assistive tools, so it has to be updated together with the visible
    // text.
    sum_of_best_label_->setAccessibleDescription(text);
}

} // namespace tvm
