/*
 * Shows a finished review as read-only plain text, with a button that copies it and one that
 * closes the dialog.
 */
#include "case_review_dialog.h"
#include "ui/common/app_clipboard.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tvm {

CaseReviewDialog::CaseReviewDialog(const QString &review, QWidget *parent)
    : QDialog(parent)
    , review_(review)
{
    setWindowTitle(QStringLiteral("AI Coach \u2014 Case Review"));
    resize(600, 450);

    auto *layout = new QVBoxLayout(this);
    text_ = new QTextEdit(this);
    text_->setReadOnly(true);
    text_->setAcceptRichText(false);
    text_->setStyleSheet(QStringLiteral("font-size: 13px;"));
    // Plain text, so any markup in the review appears literally. It must be set before the
    // spacing, which reaches only paragraphs that already exist.
    text_->setPlainText(review_);
    // Line height 1.4 for every paragraph of the review.
    QTextCursor cursor(text_->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(spacing);
    layout->addWidget(text_);

    auto *buttons = new QHBoxLayout;
    copy_btn_ = new QPushButton(tr("Copy to Clipboard"), this);
    ok_btn_ = new QPushButton(tr("OK"), this);
    // Enter closes the dialog rather than copying.
    ok_btn_->setDefault(true);
    buttons->addWidget(copy_btn_);
    buttons->addStretch(1);
    buttons->addWidget(ok_btn_);
    layout->addLayout(buttons);

    // Copies the whole review as it was passed in, whatever part of the text is selected.
    connect(copy_btn_, &QPushButton::clicked, this, [this] { app_clipboard::put_text(review_); });
    connect(ok_btn_, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace tvm
