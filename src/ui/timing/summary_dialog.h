#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace tvm {

// "Surgery Summary": the case's summary text, read-only, with buttons that copy it or one
// spreadsheet row to the clipboard. Run modally through Prompts::exec_dialog by its opener.
class SummaryDialog final : public QDialog
{
    Q_OBJECT

public:
    SummaryDialog(const QString &summary_text, const QString &spreadsheet_text,
                  QWidget *parent = nullptr);

    QPlainTextEdit *text_edit = nullptr;
    QPushButton *copy_btn = nullptr;
    QPushButton *copy_sheet_btn = nullptr;
    QPushButton *ok_btn = nullptr;

private:
    QString spreadsheet_text_;
};

} // namespace tvm
