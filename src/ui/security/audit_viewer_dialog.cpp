#include "audit_viewer_dialog.h"

#include "core/security/audit_logger.h"
#include "base/error.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace tvm {

AuditViewerDialog::AuditViewerDialog(AuditLogger &logger, const QStringList &usernames,
                                     QWidget *parent)
    : QDialog(parent)
    , logger_(logger)
{
    setWindowTitle(QStringLiteral("Audit Log Viewer"));
    resize(900, 600);
    setModal(true);
    auto *layout = new QVBoxLayout(this);

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("User:"), this));
    user_filter = new QComboBox(this);
    user_filter->addItem(QStringLiteral("All Users"));
    user_filter->addItems(usernames);
    filters->addWidget(user_filter);
    filters->addWidget(new QLabel(QStringLiteral("Event:"), this));
    event_filter = new QComboBox(this);
    event_filter->addItems({QStringLiteral("All Events"), QStringLiteral("LOGIN"),
                            QStringLiteral("ACCESS"), QStringLiteral("MODIFY"),
                            QStringLiteral("EXPORT"), QStringLiteral("CREATE"),
                            QStringLiteral("DELETE")});
    filters->addWidget(event_filter);
    refresh_button = new QPushButton(QStringLiteral("Refresh"), this);
    filters->addWidget(refresh_button);
    layout->addLayout(filters);

    table = new QTableWidget(0, 6, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Timestamp"), QStringLiteral("Type"),
                                      QStringLiteral("User"), QStringLiteral("Action"),
                                      QStringLiteral("Resource"), QStringLiteral("Details")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table);

    export_button = new QPushButton(QStringLiteral("Export Audit Log (JSON)"), this);
    layout->addWidget(export_button);

    connect(refresh_button, &QPushButton::clicked, this, &AuditViewerDialog::refresh);
    connect(export_button, &QPushButton::clicked, this, &AuditViewerDialog::export_json);
    refresh();
}

void AuditViewerDialog::refresh()
{
    AuditFilter filter;
    filter.user = user_filter->currentText();
    filter.event_type = event_filter->currentText();
    const QList<AuditRecord> rows = logger_.generate_report(filter);
    static const QStringList fields {QStringLiteral("Timestamp"), QStringLiteral("Event Type"),
                                     QStringLiteral("User"),      QStringLiteral("Action"),
                                     QStringLiteral("Resource"),  QStringLiteral("Details")};
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const AuditRecord &row = rows[rows.size() - 1 - i]; // newest first
        for (int c = 0; c < fields.size(); ++c)
            table->setItem(static_cast<int>(i), c, new QTableWidgetItem(row.value(fields[c])));
    }
}

void AuditViewerDialog::export_json()
{
    try {
        logger_.export_report(QStringLiteral("audit_report.json"));
    } catch (const std::exception &e) {
        // Not shown to the user; a console line keeps the failure traceable.
        std::fprintf(stdout, "Audit export failed: %s\n", qPrintable(error_text(e)));
        std::fflush(stdout);
    }
}

} // namespace tvm
