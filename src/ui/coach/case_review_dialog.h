#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

namespace tvm {

// Shows the AI coach's review of a whole case as read-only text, with a button that puts
// it on the clipboard. Opened modally by the coach's review handler.
class CaseReviewDialog final : public QDialog
{
    Q_OBJECT

public:
    CaseReviewDialog(const QString &review, QWidget *parent);

    QTextEdit *text_view() const { return text_; }
    QPushButton *copy_button() const { return copy_btn_; }
    QPushButton *ok_button() const { return ok_btn_; }

private:
    QString review_;
    QTextEdit *text_ = nullptr;
    QPushButton *copy_btn_ = nullptr;
    QPushButton *ok_btn_ = nullptr;
};

} // namespace tvm
