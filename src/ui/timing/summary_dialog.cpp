#include "summary_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvm {

SummaryDialog::SummaryDialog(const QString &summary_text, const QString &spreadsheet_text,
                             QWidget *parent)
    : QDialog(parent)
    , spreadsheet_text_(spreadsheet_text)
{
    setWindowTitle(tr("Surgery Summary"));
    resize(500, 400);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    text_edit = new QPlainTextEdit(summary_text, this);
    text_edit->setReadOnly(true);
    text_edit->setAccessibleName(tr("Summary"));
    layout->addWidget(text_edit);

    auto *buttons = new QHBoxLayout;
    copy_btn = new QPushButton(tr("Copy to Clipboard"), this);
    copy_sheet_btn = new QPushButton(tr("Copy for Spreadsheet"), this);
    ok_btn = new QPushButton(tr("OK"), this);
    buttons->addWidget(copy_btn);
    buttons->addWidget(copy_sheet_btn);
    buttons->addStretch();
    buttons->addWidget(ok_btn);
    layout->addLayout(buttons);

    connect(copy_btn, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(text_edit->toPlainText()); });
    connect(copy_sheet_btn, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(spreadsheet_text_); });
    connect(ok_btn, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace tvm
