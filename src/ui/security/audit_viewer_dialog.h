#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QPushButton;
class QTableWidget;

namespace tvm {

class AuditLogger;

// "Audit Log Viewer": the current run's plain audit log, newest first, filtered by user and
// event type on "Refresh", with an export of the whole log to "audit_report.json" in the
// working folder. Administrators only (the caller checks).
class AuditViewerDialog final : public QDialog
{
    Q_OBJECT

public:
    AuditViewerDialog(AuditLogger &logger, const QStringList &usernames, QWidget *parent = nullptr);

    // Refills the table from the log with the two drop-downs as filters.
    void refresh();
    // Writes every row of the log to "audit_report.json"; failures are not shown.
    void export_json();

    QComboBox *user_filter = nullptr;
    QComboBox *event_filter = nullptr;
    QPushButton *refresh_button = nullptr;
    QTableWidget *table = nullptr;
    QPushButton *export_button = nullptr;

private:
    AuditLogger &logger_;
};

} // namespace tvm
