/*
 * Builds a modal dialog that shows the case summary as read-only text above an optional table of
 * saved splits, with goal and atypical lines below. The constructor fixes the summary and
 * spreadsheet texts and leaves the other parts hidden. The setters fill those parts and show them
 * only when they have something to say, and each call replaces what an earlier one wrote. The copy
 * buttons put one of the two texts on the clipboard, and OK accepts the dialog.
 */
#include "summary_dialog.h"
#include "ui/common/app_clipboard.h"

#include "core/timing/time_format.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tvm {

namespace {

// The item is created without an owner; the table takes ownership when it is passed to setItem.
QTableWidgetItem *read_only_item(const QString &text, Qt::Alignment alignment)
{
    auto *item = new QTableWidgetItem(text);
    // Clears only the editable flag, so the cell can still be selected.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setTextAlignment(alignment);
    return item;
}

// m:ss.cc: splits are timed to the hundredth, and the two sums may lie seconds apart.
QString sum_of_best_text(const SumOfBest &history)
{
    const QString none = QStringLiteral("-");
    QString text = QStringLiteral("Sum of best: ")
        + (history.sum_of_best ? format_mmss(history.sum_of_best, true) : none);
    // The count of steps is added only when a sum exists, and has its own wording for one: " (1
    // step without a time)" against " (2 steps without a time)". With no sum the text is just "-".
    if (history.sum_of_best && history.steps_without_best > 0)
        text += history.steps_without_best == 1
            ? QStringLiteral(" (1 step without a time)")
            : QStringLiteral(" (%1 steps without a time)").arg(history.steps_without_best);
    text += QStringLiteral("    Best total: ")
        + (history.best_total ? format_mmss(history.best_total, true) : none);
    return text;
}

} // namespace

SummaryDialog::SummaryDialog(const QString &summary_text, const QString &spreadsheet_text,
                             QWidget *parent)
    : QDialog(parent)
    , spreadsheet_text_(spreadsheet_text)
{
    setWindowTitle(tr("Surgery Summary"));
    resize(500, 400);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    // The text and the history share the fixed height; the user moves the line between them.
    auto *splitter = new QSplitter(Qt::Vertical, this);
    // Neither pane can be dragged down to nothing, so the summary and a visible history both stay
    // in sight.
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    text_edit_ = new QPlainTextEdit(summary_text, splitter);
    text_edit_->setReadOnly(true);
    text_edit_->setAccessibleName(tr("Summary"));
    splitter->addWidget(text_edit_);

    history_box_ = new QWidget(splitter);
    auto *history = new QVBoxLayout(history_box_);
    history->setContentsMargins(0, 0, 0, 0);
    history->addWidget(new QLabel(tr("Saved cases: best split, average and possible time "
                                     "save per step"),
                                  history_box_));
    history_table_ = new QTableWidget(0, 4, history_box_);
    history_table_->setHorizontalHeaderLabels(
        {tr("Step"), tr("Best"), tr("Average"), tr("Possible Save")});
    history_table_->setAccessibleName(tr("Best splits"));
    history_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    history_table_->verticalHeader()->setVisible(false);
    // Row height follows the dialog's font with 6 px to spare, which fits more rows into the
    // limited space than a fixed height would with a small font.
    history_table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    history_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < 4; ++c)
        history_table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    history->addWidget(history_table_);
    sum_of_best_label_ = new QLabel(history_box_);
    history->addWidget(sum_of_best_label_);
    // Hidden until set_history has a total to show; until then the summary has the splitter to
    // itself.
    history_box_->hide();
    splitter->addWidget(history_box_);
    // Extra height is shared one part to the summary and two to the history.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);

    goal_label_ = new QLabel(this);
    goal_label_->setWordWrap(true);
    goal_label_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    goal_label_->hide();
    layout->addWidget(goal_label_);

    atypical_label_ = new QLabel(this);
    atypical_label_->setWordWrap(true);
    atypical_label_->setStyleSheet(QStringLiteral("color: #cccccc; font-style: italic;"));
    atypical_label_->hide();
    layout->addWidget(atypical_label_);

    auto *buttons = new QHBoxLayout;
    mark_atypical_btn_ = new QPushButton(tr("Mark Atypical\u2026"), this);
    mark_atypical_btn_->setToolTip(tr("Mark the case or one step as atypical: its times stay "
                                      "in the tables but count in no statistic"));
    buttons->addWidget(mark_atypical_btn_);
    copy_btn_ = new QPushButton(tr("Copy to Clipboard"), this);
    copy_sheet_btn_ = new QPushButton(tr("Copy for Spreadsheet"), this);
    ok_btn_ = new QPushButton(tr("OK"), this);
    buttons->addWidget(copy_btn_);
    buttons->addWidget(copy_sheet_btn_);
    buttons->addStretch();
    buttons->addWidget(ok_btn_);
    layout->addLayout(buttons);

    // The summary is copied from the read-only editor, so the clipboard gets the text on display.
    // The spreadsheet version is not displayed, which is why the dialog keeps its own copy of it.
    connect(copy_btn_, &QPushButton::clicked, this,
            [this] { app_clipboard::put_text(text_edit_->toPlainText()); });
    connect(copy_sheet_btn_, &QPushButton::clicked, this,
            [this] { app_clipboard::put_text(spreadsheet_text_); });
    connect(ok_btn_, &QPushButton::clicked, this, &QDialog::accept);
}

void SummaryDialog::set_goal_lines(const QStringList &lines)
{
    // Lines are joined into one label text, repeated as the accessible description; an empty list
    // hides the label.
    const QString text = lines.join(QLatin1Char('\n'));
    goal_label_->setText(text);
    goal_label_->setAccessibleDescription(text);
    goal_label_->setVisible(!lines.isEmpty());
}

void SummaryDialog::set_atypical_lines(const QStringList &lines)
{
    // Works like set_goal_lines, on its own label, so either note can be shown without the other.
    const QString text = lines.join(QLatin1Char('\n'));
    atypical_label_->setText(text);
    atypical_label_->setAccessibleDescription(text);
    atypical_label_->setVisible(!lines.isEmpty());
}

void SummaryDialog::set_history(const SumOfBest &history)
{
    // One total is enough to show the box; the missing one appears as "-". With neither, the box
    // is hidden even if there are step rows.
    const bool any = history.sum_of_best || history.best_total;
    // Setting the count first drops rows left from a longer earlier history and makes room for the
    // items; setItem then replaces any item already in a cell.
    history_table_->setRowCount(int(history.steps.size()));
    for (int r = 0; r < int(history.steps.size()); ++r) {
        const StepTimeSave &step = history.steps[std::size_t(r)];
        const Qt::Alignment centre = Qt::AlignCenter;
        // Step names are left-aligned and the three times centred. The row index follows the order
        // of history.steps, with no sorting here.
        history_table_->setItem(r, 0, read_only_item(step.step, Qt::AlignLeft | Qt::AlignVCenter));
        history_table_->setItem(r, 1, read_only_item(format_stat_cell(step.best), centre));
        history_table_->setItem(r, 2, read_only_item(format_stat_cell(step.avg), centre));
        history_table_->setItem(r, 3,
                                read_only_item(format_stat_cell(step.possible_time_save), centre));
    }
    const QString text = sum_of_best_text(history);
    sum_of_best_label_->setText(text);
    sum_of_best_label_->setAccessibleDescription(text);
    history_box_->setVisible(any);
}

} // namespace tvm
