#include "ui/drawing/vitreoretinal_skills_widget.h"

#include "base/app_settings.h"
#include "base/prompts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tvm {

namespace {

enum Column { SKILL = 0, PERFORMED = 1, COUNT = 2, ADJUST = 3 };
constexpr int ADJUST_BUTTON_WIDTH = 38;
const QString MINUS_SIGN = QStringLiteral("\u2212");
// The native outline of an empty box disappears on the night theme's dark background; a
// mid-grey border shows on both themes (a ticked box keeps its native look).
const QString PERFORMED_STYLE = QStringLiteral(
    "QCheckBox::indicator:unchecked { width: 12px; height: 12px; border: 1px solid #8a8a8a; "
    "border-radius: 2px; background: transparent; }");

QCheckBox *performed_box(const QTableWidget *table, int row)
{
    QWidget *cell = table->cellWidget(row, PERFORMED);
    return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

} // namespace

VitreoretinalSkillsWidget::VitreoretinalSkillsWidget(Prompts &prompts, AppSettings &settings,
                                                     QWidget *parent)
    : QWidget(parent)
    , prompts_(prompts)
    , settings_(settings)
{
    catalog_ = skills::parse_catalog(settings_.skill_catalog().value_or(QString()));

    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("<b>Vitreoretinal skill counts</b>"), this);
    heading->setTextFormat(Qt::RichText);
    heading->setToolTip(
        QStringLiteral("Track how many times each skill was performed in this case."));
    layout->addWidget(heading);

    auto *row = new QHBoxLayout;
    skill_input_ = new QLineEdit(this);
    skill_input_->setPlaceholderText(QStringLiteral("Add another skill…"));
    row->addWidget(skill_input_, 1);
    add_btn_ = new QPushButton(QStringLiteral("Add Skill"), this);
    remove_btn_ = new QPushButton(QStringLiteral("Remove Selected"), this);
    reset_btn_ = new QPushButton(QStringLiteral("Reset Counts"), this);
    row->addWidget(add_btn_);
    row->addWidget(remove_btn_);
    row->addWidget(reset_btn_);
    layout->addLayout(row);

    table_ = new QTableWidget(0, 4, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Skill"), QStringLiteral("Performed"),
                                       QStringLiteral("Count"), QStringLiteral("Adjust")});
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView *header = table_->horizontalHeader();
    header->setSectionResizeMode(SKILL, QHeaderView::Stretch);
    header->setSectionResizeMode(PERFORMED, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COUNT, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ADJUST, QHeaderView::ResizeToContents);
    layout->addWidget(table_, 1);

    total_label_ = new QLabel(this);
    total_label_->setTextFormat(Qt::RichText);
    total_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(total_label_);

    connect(add_btn_, &QPushButton::clicked, this, &VitreoretinalSkillsWidget::add_skill);
    connect(skill_input_, &QLineEdit::returnPressed, this, &VitreoretinalSkillsWidget::add_skill);
    connect(remove_btn_, &QPushButton::clicked, this, &VitreoretinalSkillsWidget::remove_selected);
    connect(reset_btn_, &QPushButton::clicked, this,
            &VitreoretinalSkillsWidget::reset_with_question);

    reset_counts();
}

void VitreoretinalSkillsWidget::load_document(const skills::Json &document)
{
    counts_ = skills::SkillCounts::from_document(catalog_, document);
    rebuild_table();
}

void VitreoretinalSkillsWidget::reset_counts()
{
    load_document(skills::Json());
}

void VitreoretinalSkillsWidget::store_catalog()
{
    settings_.set_skill_catalog(skills::catalog_setting_text(catalog_));
}

void VitreoretinalSkillsWidget::rebuild_table()
{
    table_->setRowCount(0);
    for (const auto &[name, count] : counts_.entries())
        add_row(name, count);
    show_total();
}

void VitreoretinalSkillsWidget::add_row(const QString &name, int count)
{
    const int row = table_->rowCount();
    table_->insertRow(row);

    auto *skill = new QTableWidgetItem(name);
    skill->setData(Qt::UserRole, name);
    table_->setItem(row, SKILL, skill);

    auto *performed_cell = new QWidget(table_);
    auto *performed_layout = new QHBoxLayout(performed_cell);
    performed_layout->setContentsMargins(0, 0, 0, 0);
    performed_layout->setAlignment(Qt::AlignCenter);
    auto *performed = new QCheckBox(performed_cell);
    performed->setChecked(count > 0);
    performed->setStyleSheet(PERFORMED_STYLE);
    performed->setToolTip(QStringLiteral("Mark %1 as performed once").arg(name));
    performed->setAccessibleName(QStringLiteral("%1 performed").arg(name));
    performed_layout->addWidget(performed);
    table_->setCellWidget(row, PERFORMED, performed_cell);
    connect(performed, &QCheckBox::toggled, this,
            [this, name](bool checked) { on_performed(name, checked); });

    auto *count_item = new QTableWidgetItem(QString::number(count));
    count_item->setTextAlignment(Qt::AlignCenter);
    table_->setItem(row, COUNT, count_item);

    auto *adjust_cell = new QWidget(table_);
    auto *adjust_layout = new QHBoxLayout(adjust_cell);
    adjust_layout->setContentsMargins(2, 0, 2, 0);
    adjust_layout->setSpacing(2);
    auto *minus = new QPushButton(MINUS_SIGN, adjust_cell);
    minus->setFixedWidth(ADJUST_BUTTON_WIDTH);
    minus->setToolTip(QStringLiteral("Decrease %1").arg(name));
    minus->setAccessibleName(QStringLiteral("Decrease %1").arg(name));
    auto *plus = new QPushButton(QStringLiteral("+"), adjust_cell);
    plus->setFixedWidth(ADJUST_BUTTON_WIDTH);
    plus->setToolTip(QStringLiteral("Increase %1").arg(name));
    plus->setAccessibleName(QStringLiteral("Increase %1").arg(name));
    adjust_layout->addWidget(minus);
    adjust_layout->addWidget(plus);
    table_->setCellWidget(row, ADJUST, adjust_cell);
    connect(minus, &QPushButton::clicked, this, [this, name] { on_step(name, -1); });
    connect(plus, &QPushButton::clicked, this, [this, name] { on_step(name, +1); });
}

int VitreoretinalSkillsWidget::row_of(const QString &name) const
{
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QTableWidgetItem *item = table_->item(row, SKILL);
        if (item && item->data(Qt::UserRole).toString() == name)
            return row;
    }
    return -1;
}

void VitreoretinalSkillsWidget::show_count(const QString &name)
{
    const int row = row_of(name);
    if (row < 0)
        return;
    const int count = counts_.count(name);
    if (QTableWidgetItem *item = table_->item(row, COUNT))
        item->setText(QString::number(count));
    if (QCheckBox *box = performed_box(table_, row)) {
        const QSignalBlocker blocker(box);
        box->setChecked(count > 0);
    }
}

void VitreoretinalSkillsWidget::show_total()
{
    total_label_->setText(QStringLiteral("Total skills performed: <b>%1</b>").arg(counts_.total()));
}

void VitreoretinalSkillsWidget::on_performed(const QString &name, bool checked)
{
    if (!counts_.set_performed(name, checked))
        return;
    show_count(name);
    show_total();
    emit changed();
}

void VitreoretinalSkillsWidget::on_step(const QString &name, int step)
{
    const bool moved = step > 0 ? counts_.increment(name) : counts_.decrement(name);
    if (!moved)
        return;
    show_count(name);
    show_total();
    emit changed();
}

void VitreoretinalSkillsWidget::add_skill()
{
    const QString name = skills::clean_skill_name(skill_input_->text());
    if (name.isEmpty())
        return;
    if (const auto existing = counts_.find_listed(name)) {
        prompts_.information(this, QStringLiteral("Skill already listed"),
                             QStringLiteral("%1 is already in the list.").arg(*existing));
        return;
    }
    counts_.add(name);
    if (!catalog_.contains(name))
        catalog_.append(name);
    store_catalog();
    skill_input_->clear();
    rebuild_table();
    emit changed();
}

void VitreoretinalSkillsWidget::remove_selected()
{
    // The current row counts only while it is selected: the table gives itself a current
    // row on focus, and that row alone must not be offered for removal.
    const int row = table_->currentRow();
    if (row < 0 || !table_->selectionModel()->isRowSelected(row, QModelIndex()))
        return;
    const QTableWidgetItem *item = table_->item(row, SKILL);
    if (!item)
        return;
    const QString name = item->data(Qt::UserRole).toString();
    if (!prompts_.question(this, QStringLiteral("Remove skill"),
                           QStringLiteral("Remove '%1' from this case?").arg(name)))
        return;
    counts_.remove(name);
    catalog_.removeAll(name);
    store_catalog();
    rebuild_table();
    emit changed();
}

void VitreoretinalSkillsWidget::reset_with_question()
{
    if (counts_.all_zero())
        return;
    if (!prompts_.question(this, QStringLiteral("Reset skill counts"),
                           QStringLiteral("Set every skill count to zero?")))
        return;
    counts_.reset();
    rebuild_table();
    emit changed();
}

} // namespace tvm
