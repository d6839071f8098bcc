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

    QLabel *atypical_label = nullptr;
    QPushButton *mark_atypical_btn = nullptr; // "⚠ mark atypical…"
    QPushButton *export_report_btn = nullptr; // "Export case report (PDF)…"
    // Off by default: the report identifies the case by date, eye and procedure only.
    QCheckBox *report_mrn_check = nullptr; // "Print the MRN on the report"
};

} // namespace tvm
