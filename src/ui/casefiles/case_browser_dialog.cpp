/*
 * Lists saved cases in a searchable table and reports the choice through the dialog's result code
 * and chosen_. The full list stays in cases_ in the order given, while fill() rebuilds the visible
 * rows at every change of the search text. Cells carry the index of their case in cases_, which is
 * how open_selected() finds the right case in a filtered table. chosen_ is set only when a case is
 * opened, so Cancel and "Other File..." leave it empty.
 */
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

// COLUMNS comes last and so equals the number of real columns, 5. The header labels and the cell
// array in fill() must keep this order.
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

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search by date, MRN, eye or procedure"));
    search_->setClearButtonEnabled(true);
    search_->setAccessibleName(QStringLiteral("Search saved cases"));
    layout->addWidget(search_);

    table_ = new QTableWidget(0, COLUMNS, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("MRN"),
                                       QStringLiteral("Eye"), QStringLiteral("Procedure"),
                                       QStringLiteral("Total time")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setAccessibleName(QStringLiteral("Saved cases"));
    layout->addWidget(table_, 1);

    note_ = new QLabel(this);
    note_->setWordWrap(true);
    if (unreadable > 0) {
        note_->setText(QStringLiteral("%1 saved case(s) could not be read with this password and "
                                      "are not listed.")
                           .arg(unreadable));
    }
    note_->setVisible(unreadable > 0);
    layout->addWidget(note_);

    auto *buttons = new QHBoxLayout;
    other_button_ = new QPushButton(QStringLiteral("Other File..."), this);
    other_button_->setToolTip(QStringLiteral("Open a case file kept outside Tavimora's data"));
    open_button_ = new QPushButton(QStringLiteral("Open"), this);
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Return pressed in the search box then opens the selected row. The other two buttons give up
    // auto-default so that they do not take over that role when focused.
    open_button_->setDefault(true);
    other_button_->setAutoDefault(false);
    cancel_button_->setAutoDefault(false);
    buttons->addWidget(other_button_);
    buttons->addStretch(1);
    buttons->addWidget(open_button_);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);

    connect(search_, &QLineEdit::textChanged, this, [this] { fill(); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { open_selected(); });
    connect(open_button_, &QPushButton::clicked, this, [this] { open_selected(); });
    // OTHER_FILE is 2, distinct from Rejected (0) and Accepted (1), so the caller can tell the
    // three endings apart.
    connect(other_button_, &QPushButton::clicked, this, [this] { done(OTHER_FILE); });
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);

    // Called last because fill() also uses the table and the Open button, which must exist by
    // then.
    fill();
    search_->setFocus();
}

void CaseBrowserDialog::fill()
{
    const QString text = search_->text();
    // Painting is held back while the rows are replaced, so a long list is not redrawn row by row.
    table_->setUpdatesEnabled(false);
    table_->setRowCount(0);
    for (std::size_t i = 0; i < cases_.size(); ++i) {
        const SavedCase &c = cases_[i];
        if (!c.matches(text))
            continue;
        const int row = table_->rowCount();
        table_->insertRow(row);
        // A total of zero leaves the cell blank instead of showing a time of zero.
        const QString cells[COLUMNS] = {c.date, c.mrn, c.eye, c.procedure,
                                        c.total_seconds ? format_mmss(c.total_seconds) : QString()};
        for (int column = 0; column < COLUMNS; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Row numbers shift with the filter, so the position in cases_ is stored: if the
            // search hides cases 0 and 1, row 0 carries index 2.
            item->setData(Qt::UserRole, qulonglong(i));
            table_->setItem(row, column, item);
        }
    }
    table_->setUpdatesEnabled(true);
    // Selecting the first match lets Open work at once; without a match the button is disabled.
    if (table_->rowCount() > 0)
        table_->selectRow(0);
    open_button_->setEnabled(table_->rowCount() > 0);
}

void CaseBrowserDialog::open_selected()
{
    const int row = table_->currentRow();
    // The current row is -1 when nothing is selected, for example after a search without matches.
    if (row < 0 || !table_->item(row, DATE))
        return;
    // Set before accept(), so the path is ready when the caller sees the accepted result.
    chosen_ = cases_.at(table_->item(row, DATE)->data(Qt::UserRole).toULongLong()).case_file;
    accept();
}

} // namespace tvm
