/*
 * Shows audit records in a read-only table of six columns and exports the log to a JSON file. The
 * constructor builds the widgets, connects the two buttons and fills the table once; after that,
 * choosing another user or event changes nothing until "Refresh" is pressed. The export takes no
 * filter from the drop-downs. The logger and the prompts are held by reference, so both must
 * outlive the dialog.
 */
#include "audit_viewer_dialog.h"

#include "base/error.h"
#include "base/prompts.h"
#include "core/security/audit_logger.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tvm {

AuditViewerDialog::AuditViewerDialog(AuditLogger &logger, const QStringList &usernames,
                                     Prompts &prompts, const QString &user, QWidget *parent)
    : QDialog(parent)
    , logger_(logger)
    , prompts_(prompts)
    , user_(user)
{
    setWindowTitle(QStringLiteral("Audit Log Viewer"));
    resize(900, 600);
    setModal(true);
    auto *layout = new QVBoxLayout(this);

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("User:"), this));
    user_filter_ = new QComboBox(this);
    // refresh() hands the entry's text itself to the logger, this one included, so rewording an
    // entry also changes the filter that is sent.
    user_filter_->addItem(QStringLiteral("All Users"));
    user_filter_->addItems(usernames);
    filters->addWidget(user_filter_);
    filters->addWidget(new QLabel(QStringLiteral("Event:"), this));
    event_filter_ = new QComboBox(this);
    event_filter_->addItems({QStringLiteral("All Events"), QStringLiteral("LOGIN"),
                             QStringLiteral("ACCESS"), QStringLiteral("MODIFY"),
                             QStringLiteral("EXPORT"), QStringLiteral("CREATE"),
                             QStringLiteral("DELETE")});
    filters->addWidget(event_filter_);
    refresh_button_ = new QPushButton(QStringLiteral("Refresh"), this);
    filters->addWidget(refresh_button_);
    layout->addLayout(filters);

    table_ = new QTableWidget(0, 6, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Timestamp"), QStringLiteral("Type"),
                                       QStringLiteral("User"), QStringLiteral("Action"),
                                       QStringLiteral("Resource"), QStringLiteral("Details")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table_);

    export_button_ = new QPushButton(QStringLiteral("Export Audit Log (JSON)"), this);
    layout->addWidget(export_button_);

    connect(refresh_button_, &QPushButton::clicked, this, &AuditViewerDialog::refresh);
    connect(export_button_, &QPushButton::clicked, this, &AuditViewerDialog::export_json);
    // Has to stay after the widgets are made, since refresh() reads both drop-downs and fills the
    // table.
    refresh();
}

void AuditViewerDialog::refresh()
{
    AuditFilter filter;
    filter.user = user_filter_->currentText();
    filter.event_type = event_filter_->currentText();
    const QList<AuditRecord> rows = logger_.generate_report(filter);
    // Keys into each record, in column order. They are not the header labels: the second column is
    // looked up as "Event Type" but headed "Type", so a key and its heading must be changed
    // separately.
    static const QStringList fields {QStringLiteral("Timestamp"), QStringLiteral("Event Type"),
                                     QStringLiteral("User"),      QStringLiteral("Action"),
                                     QStringLiteral("Resource"),  QStringLiteral("Details")};
    // Going through zero rows deletes the old items, so nothing of the previous result is left
    // behind.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The index is mirrored: with 3 rows, table row 0 takes rows[2] and row 2 takes rows[0].
        // The order on screen therefore relies on the logger returning the oldest record first.
        const AuditRecord &row = rows[rows.size() - 1 - i]; // newest first
        for (int c = 0; c < fields.size(); ++c)
            table_->setItem(static_cast<int>(i), c, new QTableWidgetItem(row.value(fields[c])));
    }
}

void AuditViewerDialog::export_json()
{
    // The rows name patients: the export goes only where the user says, knowing it is plain.
    QString path = prompts_.save_file(
        this, QStringLiteral("Export Audit Log (JSON) - the exported file is NOT encrypted"),
        QDir::home().filePath(QStringLiteral("audit_report.json")),
        QStringLiteral("JSON files (*.json)"));
    if (path.isEmpty())
        return;
    // Case is ignored, so "log.JSON" is kept as typed, while "log" becomes "log.json".
    if (!path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
        path += QStringLiteral(".json");
    try {
        // A failed export is known only by its exception; the handler returns, so the success box
        // below is reached only when nothing was thrown.
        logger_.export_report(path, user_);
    } catch (const std::exception &e) {
        prompts_.warning(this, QStringLiteral("Export Failed"),
                         QStringLiteral("The audit log could not be exported."), error_text(e));
        return;
    }
    prompts_.information(this, QStringLiteral("Audit Log Exported"),
                         QStringLiteral("The audit log was written to %1.\n\nThe file is not "
                                        "encrypted and names patients: keep it safe and delete it "
                                        "when it is no longer needed.")
                             .arg(QDir::toNativeSeparators(path)));
}

} // namespace tvm
