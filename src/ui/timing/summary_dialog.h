#pragma once

#include "core/timing/step_statistics.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace tvm {

// "Surgery Summary": the case's summary text, read-only, with buttons that copy it or one
// spreadsheet row to the clipboard. Below the text, once set_history is given the saved
// cases' statistics, every step's best split, average and possible time save, and the sum of
// the best splits beside the best total; neither copy includes them. Run modally through
// Prompts::exec_dialog by its opener.
class SummaryDialog final : public QDialog
{
    Q_OBJECT

public:
    SummaryDialog(const QString &summary_text, const QString &spreadsheet_text,
                  QWidget *parent = nullptr);

    // Shows the history part; it stays hidden when no step has a saved time and there is
    // no best total.
    void set_history(const SumOfBest &history);
    // The case's atypical marks, one a line; the label is hidden without marks.
    void set_atypical_lines(const QStringList &lines);
    // The race against the goal (goal and result, the steps that cost most); hidden when empty.
    void set_goal_lines(const QStringList &lines);

    QPlainTextEdit *text_edit() const { return text_edit_; }
    QPushButton *copy_btn() const { return copy_btn_; }
    QPushButton *copy_sheet_btn() const { return copy_sheet_btn_; }
    QWidget *history_box() const { return history_box_; }
    // Columns "Step", "Best", "Average", "Possible Save".
    QTableWidget *history_table() const { return history_table_; }
    QLabel *sum_of_best_label() const { return sum_of_best_label_; }
    QLabel *atypical_label() const { return atypical_label_; }
    QLabel *goal_label() const { return goal_label_; }
    // "Mark Atypical..." (the opener connects it).
    QPushButton *mark_atypical_btn() const { return mark_atypical_btn_; }

private:
    QPlainTextEdit *text_edit_ = nullptr;
    QPushButton *copy_btn_ = nullptr;
    QPushButton *copy_sheet_btn_ = nullptr;
    QPushButton *ok_btn_ = nullptr;
    QWidget *history_box_ = nullptr;
    QTableWidget *history_table_ = nullptr;
    QLabel *sum_of_best_label_ = nullptr;
    QLabel *atypical_label_ = nullptr;
    QLabel *goal_label_ = nullptr;
    QPushButton *mark_atypical_btn_ = nullptr;

    QString spreadsheet_text_;
};

} // namespace tvm
