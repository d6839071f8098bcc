#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QPushButton;
class QTableWidget;

namespace tvm {

class AuditLogger;
class Prompts;

// "Audit Log Viewer": the audit log (the encrypted log, the plain log and the journal), newest
// first, filtered by user and event type on "Refresh", with an export of the whole log to a
// JSON file the user chooses. Administrators only (the caller checks).
class AuditViewerDialog final : public QDialog
{
    Q_OBJECT

public:
    // `user` is the logged-in user, named in the export's audit row.
    AuditViewerDialog(AuditLogger &logger, const QStringList &usernames, Prompts &prompts,
                      const QString &user, QWidget *parent = nullptr);

    // Refills the table from the log with the two drop-downs as filters.
    void refresh();
    // Asks where to write (saying that the export is not encrypted) and writes every row of
    // the log there as JSON, owner-only; says whether it worked.
    void export_json();

    QComboBox *user_filter() const { return user_filter_; }
    QComboBox *event_filter() const { return event_filter_; }
    QPushButton *refresh_button() const { return refresh_button_; }
    QTableWidget *table() const { return table_; }
    QPushButton *export_button() const { return export_button_; }

private:
    QComboBox *user_filter_ = nullptr;
    QComboBox *event_filter_ = nullptr;
    QPushButton *refresh_button_ = nullptr;
    QTableWidget *table_ = nullptr;
    QPushButton *export_button_ = nullptr;

    AuditLogger &logger_;
    Prompts &prompts_;
    QString user_;
};

} // namespace tvm
