/*
 * Shows a table of surgical skills with a count for each and keeps it in step with the case's
 * counts. Two stores lie behind it: the catalog of skill names, saved in the settings, and the
 * counts of the current case, created from that catalog and the loaded document. Stepping or
 * ticking refreshes one row in place, while loading, adding, removing and resetting rebuild all
 * rows. User edits emit `changed`; loading and reset_counts() do not.
 */
#include "ui/drawing/vitreoretinal_skills_widget.h"

#include "base/app_settings.h"
#include "base/prompts.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tvm {

namespace {

constexpr int ADJUST_BUTTON_WIDTH = 38;
// The typographic minus, not the hyphen of the keyboard.
const QString MINUS_SIGN = QStringLiteral("\u2212");
// Has to match the "#skill_row" selector in `SELECTED_ROW_STYLE`. The selector needs the name
// because QLabel is itself a QFrame, and a bare "QFrame" rule would match the labels too.
const QString ROW_NAME = QStringLiteral("skill_row");
// The native outline of an empty box disappears on the night theme's dark background; a
// mid-grey border shows on both themes (a ticked box keeps its native look).
const QString PERFORMED_STYLE = QStringLiteral(
    "QCheckBox::indicator:unchecked { width: 12px; height: 12px; border: 1px solid #8a8a8a; "
    "border-radius: 2px; background: transparent; }");
// The selected row: the selection colour of the window's lists, white text on it.
const QString SELECTED_ROW_STYLE
    = QStringLiteral("QFrame#skill_row { background-color: #1e90ff; }\n"
                     "QLabel, QCheckBox { background-color: transparent; color: white; }");

// Grid columns of a row. The first three values are also indexes into column_titles(); its fourth
// title, "Adjust", stands over both `MINUS` and `PLUS`.
enum Column { SKILL = 0, PERFORMED = 1, COUNT = 2, MINUS = 3, PLUS = 4 };

// The grid of one row (or of the headings): the name takes the spare width, the other
// columns keep the same widths in every row, so that the rows line up as a table.
QGridLayout *row_grid(QWidget *row, const QFontMetrics &metrics)
{
    auto *grid = new QGridLayout(row);
    grid->setContentsMargins(4, 1, 4, 1);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(SKILL, 1);
    // Measured from the heading's text, so the column follows the font; the 8 pixels leave some
    // air around it. Headings and rows get the same minimum because both come through this
    // function.
    grid->setColumnMinimumWidth(PERFORMED,
                                metrics.horizontalAdvance(QStringLiteral("Performed")) + 8);
    grid->setColumnMinimumWidth(COUNT, metrics.horizontalAdvance(QStringLiteral("Count")) + 8);
    grid->setColumnMinimumWidth(MINUS, ADJUST_BUTTON_WIDTH);
    grid->setColumnMinimumWidth(PLUS, ADJUST_BUTTON_WIDTH);
    return grid;
}

} // namespace

VitreoretinalSkillsWidget::VitreoretinalSkillsWidget(Prompts &prompts, AppSettings &settings,
                                                     QWidget *parent)
    : QWidget(parent)
    , prompts_(prompts)
    , settings_(settings)
{
    // The catalog has to be ready before reset_counts() at the end of the constructor, which makes
    // the first counts from it.
    catalog_ = skills::parse_catalog(settings_.skill_catalog().value_or(QString()));

    auto *layout = new QVBoxLayout(this);
    // The tab column is narrow: the rows get its whole width.
    layout->setContentsMargins(0, 4, 0, 0);
    auto *heading = new QLabel(QStringLiteral("<b>Vitreoretinal skill counts</b>"), this);
    heading->setTextFormat(Qt::RichText);
    heading->setToolTip(
        QStringLiteral("Track how many times each skill was performed in this case."));
    layout->addWidget(heading);

    // The field keeps a row of its own with "Add Skill": beside all three buttons the tab
    // column leaves it too narrow for its placeholder.
    auto *add_row_layout = new QHBoxLayout;
    skill_input_ = new QLineEdit(this);
    skill_input_->setPlaceholderText(QStringLiteral("Add another skill…"));
    skill_input_->setAccessibleName(QStringLiteral("New skill"));
    add_row_layout->addWidget(skill_input_, 1);
    add_btn_ = new QPushButton(QStringLiteral("Add Skill"), this);
    add_row_layout->addWidget(add_btn_);
    layout->addLayout(add_row_layout);
    auto *edit_row = new QHBoxLayout;
    remove_btn_ = new QPushButton(QStringLiteral("Remove Selected"), this);
    reset_btn_ = new QPushButton(QStringLiteral("Reset Counts"), this);
    edit_row->addWidget(remove_btn_);
    edit_row->addWidget(reset_btn_);
    edit_row->addStretch(1);
    layout->addLayout(edit_row);

    auto *headings = new QWidget(this);
    QGridLayout *heading_grid = row_grid(headings, fontMetrics());
    const QStringList titles = column_titles();
    // Covers `SKILL`, `PERFORMED` and `COUNT`, where title index and grid column agree.
    for (int c = 0; c < 3; ++c) {
        auto *title = new QLabel(QStringLiteral("<b>%1</b>").arg(titles.at(c)), headings);
        title->setTextFormat(Qt::RichText);
        heading_grid->addWidget(title, 0, c, c == SKILL ? Qt::AlignLeft : Qt::AlignCenter);
    }
    auto *adjust_title = new QLabel(QStringLiteral("<b>%1</b>").arg(titles.at(3)), headings);
    adjust_title->setTextFormat(Qt::RichText);
    // Row 0, starting at column 3, one row high and two columns wide: the title is centred over
    // both buttons.
    heading_grid->addWidget(adjust_title, 0, MINUS, 1, 2, Qt::AlignCenter);
    layout->addWidget(headings);

    list_area_ = new QScrollArea(this);
    // The rows take the width of the visible area. With no horizontal scroll bar, a long name has
    // to wrap instead of widening the row.
    list_area_->setWidgetResizable(true);
    list_area_->setFrameShape(QFrame::NoFrame);
    list_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control of the rows, not to the area around them.
    list_area_->setFocusPolicy(Qt::NoFocus);
    rows_host_ = new QWidget(list_area_);
    rows_layout_ = new QVBoxLayout(rows_host_);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(0);
    // The stretch stays the last entry and pushes the rows to the top; add_row() inserts in front
    // of it.
    rows_layout_->addStretch(1);
    list_area_->setWidget(rows_host_);
    layout->addWidget(list_area_, 1);

    total_label_ = new QLabel(this);
    total_label_->setTextFormat(Qt::RichText);
    total_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(total_label_);

    connect(add_btn_, &QPushButton::clicked, this, &VitreoretinalSkillsWidget::add_skill);
    connect(skill_input_, &QLineEdit::returnPressed, this, &VitreoretinalSkillsWidget::add_skill);
    connect(remove_btn_, &QPushButton::clicked, this, &VitreoretinalSkillsWidget::remove_selected);
    connect(reset_btn_, &QPushButton::clicked, this,
            &VitreoretinalSkillsWidget::reset_with_question);

    // Comes last because it fills `rows_layout_` and writes to `total_label_`, which must both
    // exist.
    reset_counts();
}

QStringList VitreoretinalSkillsWidget::column_titles() const
{
    return {QStringLiteral("Skill"), QStringLiteral("Performed"), QStringLiteral("Count"),
            QStringLiteral("Adjust")};
}

void VitreoretinalSkillsWidget::load_document(const skills::Json &document)
{
    // The catalog takes part as well as the document, so the counts have to be made anew for each
    // case that is loaded.
    counts_ = skills::SkillCounts::from_document(catalog_, document);
    rebuild_table();
}

void VitreoretinalSkillsWidget::reset_counts()
{
    // A null document leaves only the catalog to build from. Neither a question nor `changed`
    // follows, unlike reset_with_question().
    load_document(skills::Json());
}

void VitreoretinalSkillsWidget::store_catalog()
{
    settings_.set_skill_catalog(skills::catalog_setting_text(catalog_));
}

// Replaces every row by a new one from the current counts. The rows are deleted at once, so this
// is for callers outside them: a row's own button would be destroyed while its click is still
// being handled. That is why on_step() and on_performed() use show_count() instead.
void VitreoretinalSkillsWidget::rebuild_table()
{
    // Deleting the frame takes its labels and buttons along and removes it from the layout; the
    // stretch at the end stays.
    for (Row &r : rows_)
        delete r.frame;
    rows_.clear();
    // The selection does not survive a rebuild, so after adding or resetting nothing is selected
    // for removal.
    selected_.clear();
    for (const auto &[name, count] : counts_.entries())
        add_row(name, count);
    show_total();
}

void VitreoretinalSkillsWidget::add_row(const QString &name, int count)
{
    Row r;
    r.name = name;
    r.frame = new QFrame(rows_host_);
    r.frame->setObjectName(ROW_NAME);
    r.frame->setAccessibleName(name);
    QGridLayout *grid = row_grid(r.frame, fontMetrics());

    r.name_label = new QLabel(name, r.frame);
    // Long names take a second line rather than push the buttons out of a narrow column.
    r.name_label->setWordWrap(true);
    grid->addWidget(r.name_label, 0, SKILL);

    r.performed = new QCheckBox(r.frame);
    // Ticked before `toggled` is connected; otherwise building a row with a count above zero would
    // be taken for an edit by the user.
    r.performed->setChecked(count > 0);
    r.performed->setStyleSheet(PERFORMED_STYLE);
    r.performed->setToolTip(QStringLiteral("Mark %1 as performed once").arg(name));
    r.performed->setAccessibleName(QStringLiteral("%1 performed").arg(name));
    grid->addWidget(r.performed, 0, PERFORMED, Qt::AlignCenter);
    // The handlers keep the skill's name, not a pointer to its row, because `r` is a local copy
    // and the stored rows move and are replaced.
    connect(r.performed, &QCheckBox::toggled, this,
            [this, name](bool checked) { on_performed(name, checked); });

    r.count = new QLabel(QString::number(count), r.frame);
    r.count->setAlignment(Qt::AlignCenter);
    // A description, not a name: the count itself stays what a screen reader reads.
    r.count->setAccessibleDescription(QStringLiteral("%1 count").arg(name));
    grid->addWidget(r.count, 0, COUNT);

    r.minus = new QPushButton(MINUS_SIGN, r.frame);
    r.minus->setFixedWidth(ADJUST_BUTTON_WIDTH);
    r.minus->setToolTip(QStringLiteral("Decrease %1").arg(name));
    r.minus->setAccessibleName(QStringLiteral("Decrease %1").arg(name));
    grid->addWidget(r.minus, 0, MINUS);
    r.plus = new QPushButton(QStringLiteral("+"), r.frame);
    r.plus->setFixedWidth(ADJUST_BUTTON_WIDTH);
    r.plus->setToolTip(QStringLiteral("Increase %1").arg(name));
    r.plus->setAccessibleName(QStringLiteral("Increase %1").arg(name));
    grid->addWidget(r.plus, 0, PLUS);
    connect(r.minus, &QPushButton::clicked, this, [this, name] { on_step(name, -1); });
    connect(r.plus, &QPushButton::clicked, this, [this, name] { on_step(name, +1); });

    // A click anywhere on the row, or the focus moving into it, selects it.
    for (QWidget *part : {static_cast<QWidget *>(r.frame), static_cast<QWidget *>(r.name_label),
                          static_cast<QWidget *>(r.count), static_cast<QWidget *>(r.performed),
                          static_cast<QWidget *>(r.minus), static_cast<QWidget *>(r.plus)})
        part->installEventFilter(this);

    // Inserts just before the stretch: with two rows present the layout counts 3 entries and the
    // new row gets index 2.
    rows_layout_->insertWidget(rows_layout_->count() - 1, r.frame);
    rows_.push_back(r);
}

// Finds a row by its exact name, or gives null. The pointer is good only until `rows_` next
// changes, so callers use it at once and do not keep it.
const VitreoretinalSkillsWidget::Row *VitreoretinalSkillsWidget::row(const QString &name) const
{
    for (const Row &r : rows_)
        if (r.name == name)
            return &r;
    return nullptr;
}

QStringList VitreoretinalSkillsWidget::listed_skills() const
{
    QStringList names;
    for (const Row &r : rows_)
        names << r.name;
    return names;
}

// Null for a skill that is not listed; the three accessors below answer in the same way.
QCheckBox *VitreoretinalSkillsWidget::performed_box(const QString &name) const
{
    const Row *r = row(name);
    return r ? r->performed : nullptr;
}

QLabel *VitreoretinalSkillsWidget::count_label(const QString &name) const
{
    const Row *r = row(name);
    return r ? r->count : nullptr;
}

QPushButton *VitreoretinalSkillsWidget::decrease_button(const QString &name) const
{
    const Row *r = row(name);
    return r ? r->minus : nullptr;
}

QPushButton *VitreoretinalSkillsWidget::increase_button(const QString &name) const
{
    const Row *r = row(name);
    return r ? r->plus : nullptr;
}

void VitreoretinalSkillsWidget::select_skill(const QString &name)
{
    // A name without a row clears the selection instead of leaving one that remove_selected()
    // would act on.
    selected_ = row(name) ? name : QString();
    show_selection();
}

void VitreoretinalSkillsWidget::show_selection()
{
    // Visits every row, so the previously selected one loses its colours in the same pass; an
    // empty style sheet returns it to the normal look.
    for (const Row &r : rows_)
        r.frame->setStyleSheet(r.name == selected_ ? SELECTED_ROW_STYLE : QString());
}

bool VitreoretinalSkillsWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        for (const Row &r : rows_) {
            // Both tests are needed, as a widget does not count as its own ancestor: the first
            // catches the frame, the second the labels and controls in it.
            if (watched == r.frame || r.frame->isAncestorOf(qobject_cast<QWidget *>(watched))) {
                // A click on a button can bring both a focus event and a press; the second finds
                // the row already selected and restyles nothing.
                if (selected_ != r.name)
                    select_skill(r.name);
                break;
            }
        }
    }
    // The event is only observed, not consumed, so the click that selects a row still reaches the
    // button or box under it.
    return QWidget::eventFilter(watched, event);
}

void VitreoretinalSkillsWidget::show_count(const QString &name)
{
    const Row *r = row(name);
    if (!r)
        return;
    const int count = counts_.count(name);
    r->count->setText(QString::number(count));
    // Without the blocker, the new tick would call on_performed() and treat the display update as
    // another edit. Going from 0 to 1 with "+" ticks the box silently.
    const QSignalBlocker blocker(r->performed);
    r->performed->setChecked(count > 0);
}

void VitreoretinalSkillsWidget::show_total()
{
    // The total is read from the counts, not summed from the labels.
    total_label_->setText(QStringLiteral("Total skills performed: <b>%1</b>").arg(counts_.total()));
}

void VitreoretinalSkillsWidget::on_performed(const QString &name, bool checked)
{
    // False means that the counts did not change, and then neither the display nor the case needs
    // an update.
    if (!counts_.set_performed(name, checked))
        return;
    show_count(name);
    show_total();
    emit changed();
}

void VitreoretinalSkillsWidget::on_step(const QString &name, int step)
{
    // Only the sign of the step matters; the buttons pass -1 and +1. A step the counts turn down
    // ends without `changed`.
    const bool moved = step > 0 ? counts_.increment(name) : counts_.decrement(name);
    if (!moved)
        return;
    show_count(name);
    show_total();
    emit changed();
}

void VitreoretinalSkillsWidget::add_skill()
{
    // The cleaned name is used from here on, for the check, the counts and the catalog alike;
    // nothing left after cleaning means nothing to add.
    const QString name = skills::clean_skill_name(skill_input_->text());
    if (name.isEmpty())
        return;
    // The message shows the name as it is listed, which need not be spelled as typed. The input
    // stays in the field so that it can be corrected.
    if (const auto existing = counts_.find_listed(name)) {
        prompts_.information(this, QStringLiteral("Skill already listed"),
                             QStringLiteral("%1 is already in the list.").arg(*existing));
        return;
    }
    counts_.add(name);
    // The catalog may hold a name that this case does not list, so it is tested separately to
    // avoid a duplicate.
    if (!catalog_.contains(name))
        catalog_.append(name);
    // Saved at once, so the new skill is in the settings even if the case itself is not saved.
    store_catalog();
    skill_input_->clear();
    rebuild_table();
    emit changed();
}

void VitreoretinalSkillsWidget::remove_selected()
{
    if (selected_.isEmpty())
        return;
    // A copy, because `selected_` can change while the question is open and is cleared by the
    // rebuild.
    const QString name = selected_;
    if (!prompts_.question(this, QStringLiteral("Remove skill"),
                           QStringLiteral("Remove '%1' from this case?").arg(name)))
        return;
    counts_.remove(name);
    // The name leaves the catalog too, since later documents are loaded against that list.
    catalog_.removeAll(name);
    store_catalog();
    rebuild_table();
    emit changed();
}

void VitreoretinalSkillsWidget::reset_with_question()
{
    // With nothing to reset, no question is asked.
    if (counts_.all_zero())
        return;
    if (!prompts_.question(this, QStringLiteral("Reset skill counts"),
                           QStringLiteral("Set every skill count to zero?")))
        return;
    // Changes the counts of this case only; the catalog and its setting are left alone.
    counts_.reset();
    rebuild_table();
    emit changed();
}

} // namespace tvm
