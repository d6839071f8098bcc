#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tvm {

// The Results tab's part for the case on screen beyond the comparison: its atypical marks
// with the button that sets them, and the one-page case report with the choice of printing
// the MRN. Only shows and reports clicks; the window connects the buttons to the timing
// controller and the report export. Owned by the Results tab page.
class CaseResultsPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit CaseResultsPanel(QWidget *parent = nullptr);

    // One line per mark ("Atypical case: ...", "Atypical step Phaco: ..."); "no atypical
    // marks" without any.
    void set_atypical_lines(const QStringList &lines);

    QLabel *atypical_label() const { return atypical_label_; }
    QPushButton *mark_atypical_btn() const { return mark_atypical_btn_; } // "⚠ mark atypical…"
    // "Export case report (PDF)…"
    QPushButton *export_report_btn() const { return export_report_btn_; }
    // "Print the MRN on the report"; off by default: the report identifies the case by date,
    // eye and procedure only.
    QCheckBox *report_mrn_check() const { return report_mrn_check_; }

private:
    QLabel *atypical_label_ = nullptr;
    QPushButton *mark_atypical_btn_ = nullptr;
    QPushButton *export_report_btn_ = nullptr;
    QCheckBox *report_mrn_check_ = nullptr;
};

} // namespace tvm
