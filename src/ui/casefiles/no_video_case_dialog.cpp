/*
 * Asks for the total operative time of a case that has no video and writes that case through
 * log_no_video_case. The logger checks the MRN before it opens the dialog and the time after, then
 * passes on a copy of the snapshot with the dialog's atypical reason in it. Cancelling, a refused
 * input or a failed write gives nullopt. The files come back only after the success box has been
 * shown.
 */
#include "no_video_case_dialog.h"

#include "base/error.h"
#include "base/prompts.h"
#include "core/timing/time_format.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tvm {

namespace {

// The range clamps typed values too, so total_seconds can add the three fields without checking
// them.
QSpinBox *make_spin(QWidget *parent, int maximum, const QString &suffix)
{
    auto *spin = new QSpinBox(parent);
    spin->setRange(0, maximum);
    spin->setSuffix(suffix);
    spin->setValue(0);
    return spin;
}

} // namespace

NoVideoCaseDialog::NoVideoCaseDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Log Case Without Video"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Enter the total operative time. Vitreoretinal skill "
                                            "counts from the Timer tab will be included."),
                             this);
    label->setWordWrap(true);
    layout->addWidget(label);

    auto *row = new QHBoxLayout();
    // With these limits the total runs from 0 to 23 * 3600 + 59 * 60 + 59 = 86399 seconds.
    hours_ = make_spin(this, 23, QStringLiteral(" hr"));
    minutes_ = make_spin(this, 59, QStringLiteral(" min"));
    seconds_ = make_spin(this, 59, QStringLiteral(" sec"));
    row->addWidget(hours_);
    row->addWidget(minutes_);
    row->addWidget(seconds_);
    layout->addLayout(row);

    auto *marks = new QFormLayout;
    atypical_reason_ = new QLineEdit(this);
    atypical_reason_->setPlaceholderText(QStringLiteral("empty: a typical case"));
    // The limit also applies to setText, so a longer reason taken over from the snapshot is cut to
    // 80 characters.
    atypical_reason_->setMaxLength(80);
    atypical_reason_->setToolTip(QStringLiteral(
        "An atypical case (a complication) stays in the tables but counts in no statistic"));
    marks->addRow(QStringLiteral("atypical (reason)"), atypical_reason_);
    layout->addLayout(marks);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// For example, 1 hr 5 min 30 sec gives 3600 + 300 + 30 = 3930.
int NoVideoCaseDialog::total_seconds() const
{
    return hours_->value() * 3600 + minutes_->value() * 60 + seconds_->value();
}

// Storage and prompts are held by reference and must outlive the logger. The parent is a QPointer,
// which turns null if the window is destroyed first.
NoVideoCaseLogger::NoVideoCaseLogger(const CaseStorage &storage, Prompts &prompts,
                                     QWidget *dialog_parent)
    : storage_(storage)
    , prompts_(prompts)
    , dialog_parent_(dialog_parent)
{ }

std::optional<NoVideoCaseFiles>
NoVideoCaseLogger::log_case_without_video(const CaseSnapshot &snapshot,
                                          const NoVideoCaseHooks &hooks,
                                          const std::function<void(const QString &)> &set_status)
{
    // Trimming makes an MRN of blanks count as missing. These trimmed fields serve only this check
    // and the status line; the snapshot is passed on with its own.
    const CaseFields fields = snapshot.fields.trimmed();
    if (fields.mrn.isEmpty()) {
        prompts_.warning(dialog_parent_, QStringLiteral("Missing information"),
                         QStringLiteral("Please enter an MRN."));
        return std::nullopt;
    }
    NoVideoCaseDialog dialog(dialog_parent_);
    dialog.atypical_reason()->setText(snapshot.atypical.case_reason);
    if (prompts_.exec_dialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    // A case without video has no steps to mark: only the whole case can be atypical.
    CaseSnapshot logged = snapshot;
    // Drops every mark the snapshot carried before the reason is set. simplified() turns a reason
    // of blanks into an empty one, which leaves the case unmarked.
    logged.atypical = {};
    logged.atypical.case_reason = dialog.atypical_reason()->text().simplified();
    const int total = dialog.total_seconds();
    // The spin boxes start at 0, so accepting the dialog untouched ends here, before anything is
    // written.
    if (total == 0) {
        prompts_.warning(dialog_parent_, QStringLiteral("Invalid time"),
                         QStringLiteral("Total operative time must be greater than zero."));
        return std::nullopt;
    }

    // The caller's hooks are const, so a copy gets the overwrite question and keeps the other
    // hooks. Only Yes allows the overwrite; any other answer gives false.
    NoVideoCaseHooks asked = hooks;
    asked.confirm_overwrite = [this] {
        return prompts_.message(dialog_parent_, Box::Question,
                                QStringLiteral("Duplicate Case"),
                                QStringLiteral("A matching case already exists. Overwrite it?"),
                                Box::Yes | Box::No, Box::No)
            == Box::Yes;
    };
    std::optional<NoVideoCaseFiles> files;
    try {
        files = log_no_video_case(storage_, logged, double(total), asked);
    } catch (const std::exception &e) {
        prompts_.critical(dialog_parent_, QStringLiteral("Save Error"),
                          QStringLiteral("The no-video case could not be saved."), error_text(e));
        return std::nullopt;
    }
    // No files and no exception means that the logging stopped by itself; no further message is
    // shown here.
    if (!files)
        return std::nullopt;
    // The status callback is optional, and calling an empty std::function would throw after the
    // case has already been written.
    if (set_status)
        set_status(QStringLiteral("Logged no-video case: ") + fields.mrn);
    prompts_.information(dialog_parent_, QStringLiteral("Case Logged"),
                         QStringLiteral("The case was saved without video.\n\nTotal time: ")
                             + format_mmss(double(total)));
    return files;
}

} // namespace tvm
