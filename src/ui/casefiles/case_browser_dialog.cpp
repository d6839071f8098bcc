#include "case_browser_dialog.h"

#include "core/timing/time_format.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tvm {

namespace {

enum Column { DATE, MRN, EYE, PROCEDURE, TOTAL, COLUMNS };

} // namespace

CaseBrowserDialog::CaseBrowserDialog(std::vector<SavedCase> cases, int unreadable, QWidget *parent)
    : QDialog(parent)
    , cases_(std::move(cases))
{
    setWindowTitle(QStringLiteral("Load Saved Case"));
    setModal(true);
    resize(640, 480);
    auto *layout = new QVBoxLayout(this);

    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Search by date, MRN, eye or procedure"));
    search->setClearButtonEnabled(true);
    search->setAccessibleName(QStringLiteral("Search saved cases"));
    layout->addWidget(search);

    table = new QTableWidget(0, COLUMNS, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("MRN"),
                                      QStringLiteral("Eye"), QStringLiteral("Procedure"),
                                      QStringLiteral("Total time")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAccessibleName(QStringLiteral("Saved cases"));
    layout->addWidget(table, 1);

    note = new QLabel(this);
    note->setWordWrap(true);
    if (unreadable > 0) {
        note->setText(QStringLiteral("%1 saved case(s) could not be read with this password and "
                                     "are not listed.")
                          .arg(unreadable));
    }
    note->setVisible(unreadable > 0);
    layout->addWidget(note);

    auto *buttons = new QHBoxLayout;
    other_button = new QPushButton(QStringLiteral("Other File..."), this);
    other_button->setToolTip(QStringLiteral("Open a case file kept outside Tavimora's data"));
    open_button = new QPushButton(QStringLiteral("Open"), this);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    open_button->setDefault(true);
    other_button->setAutoDefault(false);
    cancel_button->setAutoDefault(false);
    buttons->addWidget(other_button);
    buttons->addStretch(1);
    buttons->addWidget(open_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(search, &QLineEdit::textChanged, this, [this] { fill(); });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { open_selected(); });
    connect(open_button, &QPushButton::clicked, this, [this] { open_selected(); });
    connect(other_button, &QPushButton::clicked, this, [this] { done(OTHER_FILE); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    fill();
    search->setFocus();
}

void CaseBrowserDialog::fill()
{
    const QString text = search->text();
    table->setUpdatesEnabled(false);
    table->setRowCount(0);
    for (std::size_t i = 0; i < cases_.size(); ++i) {
        const SavedCase &c = cases_[i];
        if (!c.matches(text))
            continue;
        const int row = table->rowCount();
        table->insertRow(row);
        const QString cells[COLUMNS] = {c.date, c.mrn, c.eye, c.procedure,
                                        c.total_seconds ? format_mmss(c.total_seconds) : QString()};
        for (int column = 0; column < COLUMNS; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setData(Qt::UserRole, qulonglong(i));
            table->setItem(row, column, item);
        }
    }
    table->setUpdatesEnabled(true);
    if (table->rowCount() > 0)
        table->selectRow(0);
    open_button->setEnabled(table->rowCount() > 0);
}

void CaseBrowserDialog::open_selected()
{
    const int row = table->currentRow();
    if (row < 0 || !table->item(row, DATE))
        return;
    chosen_ = cases_.at(table->item(row, DATE)->data(Qt::UserRole).toULongLong()).case_file;
    accept();
}

} // namespace tvm
