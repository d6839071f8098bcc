/*
 * Lays out the atypical-mark button, the label listing the marks, the report button and its MRN
 * check box from top to bottom. No click is handled here: the owner connects the widgets through
 * the accessors and passes new marks to set_atypical_lines().
 */
#include "case_results_panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvm {

CaseResultsPanel::CaseResultsPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mark_atypical_btn_ = new QPushButton(QStringLiteral("\u26a0 mark atypical\u2026"), this);
    mark_atypical_btn_->setToolTip(tr("Mark the case or one step as atypical (a complication): "
                                      "its times stay in the tables but count in no statistic"));
    layout->addWidget(mark_atypical_btn_);
    atypical_label_ = new QLabel(this);
    atypical_label_->setWordWrap(true);
    atypical_label_->setStyleSheet(QStringLiteral("color: #999; font-style: italic;"));
    layout->addWidget(atypical_label_);
    // Gives the label its "no atypical marks" text from the start; it must come after the label is
    // created.
    set_atypical_lines({});

    layout->addSpacing(10);
    export_report_btn_ = new QPushButton(tr("Export case report (PDF)\u2026"), this);
    export_report_btn_->setToolTip(tr("One A4 page on this case for a teaching review"));
    layout->addWidget(export_report_btn_);
    report_mrn_check_ = new QCheckBox(tr("Print the MRN on the report"), this);
    report_mrn_check_->setChecked(false);
    layout->addWidget(report_mrn_check_);
}

// Replaces the whole text on each call, so pass the full list. The accessible description gets the
// same text and must change along with it, or assistive tools would read out old marks.
void CaseResultsPanel::set_atypical_lines(const QStringList &lines)
{
    const QString text
        = lines.isEmpty() ? QStringLiteral("no atypical marks") : lines.join(QLatin1Char('\n'));
    atypical_label_->setText(text);
    atypical_label_->setAccessibleDescription(text);
}

} // namespace tvm
