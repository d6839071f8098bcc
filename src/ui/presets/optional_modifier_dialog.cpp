/*
 * Builds a modal form for one optional modifier and turns what was typed back into an
 * OptionalModifier. The widgets are the only store: the constructor fills them from an existing
 * modifier, the step buttons change the list widget directly, and get_config reads everything out
 * on request. Save and Cancel only set the dialog's result, so the caller has to check for
 * acceptance before it uses get_config.
 */
#include "optional_modifier_dialog.h"

#include "base/prompts.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvm {

namespace {

const char *const EXAMPLE_TEXT
    = "<b>Example:</b><br>"
      "Checkbox Label: <i>Malyugin Ring</i><br>"
      "Suffix Code: <i>R</i><br>"
      "Steps: <i>Insert Malyugin</i>, <i>Remove Malyugin</i><br><br>"
      "When checked, modifier 'CC' becomes 'CCR' and the two steps are added to the list.";

} // namespace

// The widgets get Qt parents and are deleted with the dialog, so the raw member pointers need no
// cleanup. The Prompts object is kept by reference and has to outlive the dialog.
OptionalModifierDialog::OptionalModifierDialog(Prompts &prompts,
                                               const std::optional<OptionalModifier> &existing,
                                               QWidget *parent)
    : QDialog(parent)
    , prompts_(prompts)
{
    setWindowTitle(QStringLiteral("Configure Optional Modifier"));
    setModal(true);
    resize(500, 400);

    auto *layout = new QVBoxLayout(this);

    auto *info_group = new QGroupBox(QStringLiteral("Modifier Information"), this);
    auto *info_form = new QFormLayout(info_group);
    label_input = new QLineEdit(info_group);
    label_input->setObjectName(QStringLiteral("label_input"));
    label_input->setPlaceholderText(QStringLiteral("e.g., Malyugin Ring"));
    info_form->addRow(QStringLiteral("Checkbox Label:"), label_input);
    suffix_input = new QLineEdit(info_group);
    suffix_input->setObjectName(QStringLiteral("suffix_input"));
    suffix_input->setPlaceholderText(QStringLiteral("e.g., R (will append to base modifier)"));
    info_form->addRow(QStringLiteral("Suffix Code:"), suffix_input);
    layout->addWidget(info_group);

    auto *steps_group = new QGroupBox(QStringLiteral("Steps to Add When Checked"), this);
    auto *steps_layout = new QVBoxLayout(steps_group);
    steps_layout->addWidget(new QLabel(
        QStringLiteral("Steps (will be added to the end, then you can reorder):"), steps_group));
    steps_list = new QListWidget(steps_group);
    steps_list->setObjectName(QStringLiteral("steps_list"));
    steps_list->setSelectionMode(QAbstractItemView::SingleSelection);
    steps_layout->addWidget(steps_list);
    auto *step_buttons = new QHBoxLayout;
    auto *add_btn = new QPushButton(QStringLiteral("\u2795 Add Step"), steps_group);
    auto *edit_btn = new QPushButton(QStringLiteral("\u270f\ufe0f Edit Step"), steps_group);
    auto *remove_btn = new QPushButton(QStringLiteral("\u274c Remove Step"), steps_group);
    connect(add_btn, &QPushButton::clicked, this, &OptionalModifierDialog::add_step);
    connect(edit_btn, &QPushButton::clicked, this, &OptionalModifierDialog::edit_step);
    connect(remove_btn, &QPushButton::clicked, this, &OptionalModifierDialog::remove_step);
    step_buttons->addWidget(add_btn);
    step_buttons->addWidget(edit_btn);
    step_buttons->addWidget(remove_btn);
    steps_layout->addLayout(step_buttons);
    layout->addWidget(steps_group);

    auto *example = new QLabel(QString::fromUtf8(EXAMPLE_TEXT), this);
    example->setObjectName(QStringLiteral("example_label"));
    // Set explicitly so that the bold, italic and line break tags in the example are rendered
    // instead of being left to Qt's format detection.
    example->setTextFormat(Qt::RichText);
    example->setWordWrap(true);
    example->setStyleSheet(
        QStringLiteral("background-color: #f0f0f0; padding: 8px; border-radius: 4px;"));
    layout->addWidget(example);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel_btn = new QPushButton(QStringLiteral("Cancel"), this);
    auto *save_btn = new QPushButton(QStringLiteral("Save"), this);
    save_btn->setStyleSheet(
        QStringLiteral("background-color: #007bff; color: white; font-weight: bold;"));
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_btn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(save_btn);
    layout->addLayout(buttons);

    // Comes last because it writes into widgets created above. The values are copied into the
    // widgets, so editing here never touches the caller's modifier; a cancelled dialog leaves it
    // as it was.
    if (existing) {
        label_input->setText(existing->label);
        suffix_input->setText(existing->suffix);
        steps_list->addItems(existing->insert_steps);
    }
}

// Can be called after the dialog has closed, as long as the object exists, since hiding a dialog
// keeps its widgets. Steps are taken in row order without trimming, because add_step and edit_step
// trim before they store; prefilled steps come back exactly as they were given.
OptionalModifier OptionalModifierDialog::get_config() const
{
    OptionalModifier out;
    out.label = label_input->text().trimmed();
    out.suffix = suffix_input->text().trimmed();
    for (int i = 0; i < steps_list->count(); ++i)
        out.insert_steps << steps_list->item(i)->text();
    return out;
}

void OptionalModifierDialog::add_step()
{
    const std::optional<QString> name
        = prompts_.get_text(this, QStringLiteral("Add Step"), QStringLiteral("Enter step name:"));
    // A missing answer and one made only of spaces both leave the list unchanged, so no blank row
    // can be entered here. For example, "  Insert ring " is stored as "Insert ring".
    if (name && !name->trimmed().isEmpty())
        steps_list->addItem(name->trimmed());
}

// Rewrites the text of the selected row in place, so the step keeps its position in the order that
// get_config returns.
void OptionalModifierDialog::edit_step()
{
    const QList<QListWidgetItem *> selected = steps_list->selectedItems();
    // Single selection mode means there is at most one selected item, so the first one is the
    // whole selection.
    QListWidgetItem *item = selected.isEmpty() ? nullptr : selected.first();
    if (!item) {
        prompts_.warning(this, QStringLiteral("No Selection"),
                         QStringLiteral("Please select a step to edit."));
        return;
    }
    const std::optional<QString> name
        = prompts_.get_text(this, QStringLiteral("Edit Step"), QStringLiteral("Enter step name:"),
                            Box::Normal, item->text());
    if (name && !name->trimmed().isEmpty())
        item->setText(name->trimmed());
}

// Does nothing when no row is selected, and asks no question before removing.
void OptionalModifierDialog::remove_step()
{
    const QList<QListWidgetItem *> selected = steps_list->selectedItems();
    // takeItem hands ownership of the item to the caller, so without the delete it would leak.
    if (!selected.isEmpty())
        delete steps_list->takeItem(steps_list->row(selected.first()));
}

} // namespace tvm
