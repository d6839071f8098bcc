/*
 * Implements the prompts with Qt's message, input, colour and file dialogs. Every prompt blocks
 * until its box closes and creates a guard first that reactivates the parent's window on return.
 * The file prompts add a second guard that cleans Qt's stored dialog history. Both guards work in
 * their destructors, so they also run when a box is cancelled. A cancelled input or colour prompt
 * gives an empty optional, a cancelled file prompt an empty string or list.
 */
#include "widget_prompts.h"

#include "base/app_paths.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

namespace tvm {

namespace {

// Gives the keyboard focus back to the window a box was opened over once the box closes:
// without a window manager (kiosks, Xvfb) nothing else reactivates it.
class ReactivateOnClose final
{
public:
    // Keeps the top-level window, since the parent may be a widget inside it. Without a parent the
    // guard does nothing.
    explicit ReactivateOnClose(QWidget *parent)
        : window_(parent ? parent->window() : nullptr)
    { }
    ~ReactivateOnClose()
    {
        // The pointer is null if the window was deleted while the box was open. A window hidden
        // meanwhile is not activated.
        if (window_ && window_->isVisible())
            window_->activateWindow();
    }
    // A copy would activate the window a second time.
    ReactivateOnClose(const ReactivateOnClose &) = delete;
    ReactivateOnClose &operator=(const ReactivateOnClose &) = delete;

private:
    QPointer<QWidget> window_;
};

// Takes every folder inside the data directory out of the history and last folder that Qt's
// file dialog keeps in the user's "QtProject" settings.
void scrub_file_dialog_history()
{
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    settings.beginGroup(QStringLiteral("FileDialog"));
    // The data directory and each entry go through the same resolving step, so that the two are
    // compared in the same form.
    const QString data_dir = app_paths::resolved_path(app_paths::storage_dir());
    const auto names_data_dir = [&data_dir](const QString &entry) {
        const QUrl url(entry);
        const QString path = url.isLocalFile() ? url.toLocalFile() : entry;
        return !path.isEmpty() && app_paths::lies_within(app_paths::resolved_path(path), data_dir);
    };
    bool changed = false;
    if (settings.contains(QStringLiteral("history"))) {
        const QStringList history = settings.value(QStringLiteral("history")).toStringList();
        QStringList kept;
        for (const QString &entry : history)
            if (!names_data_dir(entry))
                kept << entry;
        // Written back only when an entry was dropped, so a history without such folders is left
        // untouched.
        if (kept != history) {
            settings.setValue(QStringLiteral("history"), kept);
            changed = true;
        }
    }
    // Checked apart from the history, because the last folder is stored under its own key and can
    // name the data directory by itself.
    const QString last = settings.value(QStringLiteral("lastVisited")).toString();
    if (!last.isEmpty() && names_data_dir(last)) {
        settings.remove(QStringLiteral("lastVisited"));
        changed = true;
    }
    settings.endGroup();
    // Writes the removals out now instead of leaving them to a later sync by Qt.
    if (changed)
        settings.sync();
}

// Qt's own file dialog, everywhere: a system dialog keeps its own list of recent files and
// folders (which would name case folders), beyond the reach of ScrubDialogHistory.
constexpr QFileDialog::Options FILE_DIALOG = QFileDialog::DontUseNativeDialog;

// Qt's file dialog stores its history and last folder in the user's "QtProject" settings
// when it closes. Once it has, every folder inside the data directory (whose names may
// identify patients) is taken out of them again.
class ScrubDialogHistory final
{
public:
    ScrubDialogHistory() = default;
    // The work belongs in the destructor: before the dialog has closed, Qt would write the entries
    // again after the scrub.
    ~ScrubDialogHistory() { scrub_file_dialog_history(); }
    ScrubDialogHistory(const ScrubDialogHistory &) = delete;
    ScrubDialogHistory &operator=(const ScrubDialogHistory &) = delete;
};

} // namespace

Box::StandardButton WidgetPrompts::message(QWidget *parent, Box::Icon icon, const QString &title,
                                           const QString &text, Box::StandardButtons buttons,
                                           Box::StandardButton default_button,
                                           const QString &details)
{
    // Declared before the box, so it is destroyed after it: the window is activated once the box
    // is gone. The other prompts rely on the same order.
    const ReactivateOnClose reactivate(parent);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text,
                    QMessageBox::StandardButtons(buttons.toInt()), parent);
    // With NoButton, Qt picks the default button itself.
    if (default_button != Box::NoButton)
        box.setDefaultButton(static_cast<QMessageBox::StandardButton>(default_button));
    if (!details.isEmpty())
        box.setDetailedText(details);
    // For standard buttons exec() returns the value of the button chosen, which casts straight
    // back to the prompt's enum.
    return static_cast<Box::StandardButton>(box.exec());
}

// The prompt enums pass through unchanged.
static_assert(int(Box::Question) == int(QMessageBox::Question));
// The casts in this file rely on equal numbers in both enums. A sample that differs stops the
// build instead of showing a wrong button or icon.
static_assert(unsigned(Box::RestoreDefaults) == unsigned(QMessageBox::RestoreDefaults));
static_assert(unsigned(Box::Yes) == unsigned(QMessageBox::Yes));
// Covers the echo mode cast in get_text.
static_assert(int(Box::Password) == int(QLineEdit::Password));

// Shows a box with the caller's own button texts and returns the position of the one chosen in
// `buttons`, or -1 if none of them closed the box. With {"Save", "Discard", "Cancel"}, Escape
// returns 2.
int WidgetPrompts::choose(QWidget *parent, Box::Icon icon, const QString &title,
                          const QString &text, const QStringList &buttons, int default_index,
                          const QList<int> &disabled, const QString &details)
{
    const ReactivateOnClose reactivate(parent);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::NoButton,
                    parent);
    if (!details.isEmpty())
        box.setDetailedText(details);
    // Runs parallel to `buttons`, so a place in this list is the index to return.
    QList<QAbstractButton *> made;
    for (int i = 0; i < buttons.size(); ++i) {
        // A "Cancel" button is what Escape and the title bar's close button choose.
        const bool cancel = buttons.at(i) == QLatin1String("Cancel");
        QPushButton *button = box.addButton(
            buttons.at(i), cancel ? QMessageBox::RejectRole : QMessageBox::ActionRole);
        if (cancel)
            box.setEscapeButton(button);
        button->setEnabled(!disabled.contains(i));
        // An index outside the list, such as -1, matches no button and leaves the default to Qt.
        if (i == default_index)
            box.setDefaultButton(button);
        made.append(button);
    }
    box.exec();
    // For custom buttons the result of exec() is not an index, so the clicked button is looked up
    // instead.
    return int(made.indexOf(box.clickedButton()));
}

std::optional<QString> WidgetPrompts::get_text(QWidget *parent, const QString &title,
                                               const QString &label, Box::Echo mode,
                                               const QString &text)
{
    const ReactivateOnClose reactivate(parent);
    bool ok = false;
    const QString value = QInputDialog::getText(parent, title, label,
                                                static_cast<QLineEdit::EchoMode>(mode), text, &ok);
    // The flag tells an empty text that was accepted from a cancelled box: the first gives an
    // optional holding "", the second nullopt.
    return ok ? std::optional<QString>(value) : std::nullopt;
}

std::optional<QString> WidgetPrompts::get_multiline_text(QWidget *parent, const QString &title,
                                                         const QString &label, const QString &text)
{
    const ReactivateOnClose reactivate(parent);
    bool ok = false;
    const QString value = QInputDialog::getMultiLineText(parent, title, label, text, &ok);
    return ok ? std::optional<QString>(value) : std::nullopt;
}

std::optional<int> WidgetPrompts::get_int(QWidget *parent, const QString &title,
                                          const QString &label, int value, int min, int max,
                                          int step)
{
    const ReactivateOnClose reactivate(parent);
    bool ok = false;
    const int chosen = QInputDialog::getInt(parent, title, label, value, min, max, step, &ok);
    // On cancel Qt returns the initial value, so the number alone cannot show whether the user
    // agreed.
    return ok ? std::optional<int>(chosen) : std::nullopt;
}

std::optional<QString> WidgetPrompts::get_item(QWidget *parent, const QString &title,
                                               const QString &label, const QStringList &items,
                                               int current, bool editable)
{
    const ReactivateOnClose reactivate(parent);
    bool ok = false;
    const QString value
        = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
    // On cancel Qt returns the item at `current`, so here too only the flag tells the two apart.
    return ok ? std::optional<QString>(value) : std::nullopt;
}

std::optional<QColor> WidgetPrompts::get_color(QWidget *parent, const QColor &initial,
                                               const QString &title)
{
    const ReactivateOnClose reactivate(parent);
    const QColor color = QColorDialog::getColor(initial, parent, title);
    // The colour dialog has no ok flag; it reports a cancel as an invalid colour.
    return color.isValid() ? std::optional<QColor>(color) : std::nullopt;
}

QString WidgetPrompts::open_file(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter)
{
    const ReactivateOnClose reactivate(parent);
    // Destroyed before `reactivate` and after the dialog has closed, so the history is scrubbed
    // first and the window activated next.
    const ScrubDialogHistory scrub;
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, nullptr, FILE_DIALOG);
}

QStringList WidgetPrompts::open_files(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter)
{
    const ReactivateOnClose reactivate(parent);
    const ScrubDialogHistory scrub;
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter, nullptr, FILE_DIALOG);
}

QString WidgetPrompts::save_file(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter)
{
    const ReactivateOnClose reactivate(parent);
    const ScrubDialogHistory scrub;
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, nullptr, FILE_DIALOG);
}

QString WidgetPrompts::existing_directory(QWidget *parent, const QString &caption,
                                          const QString &dir)
{
    const ReactivateOnClose reactivate(parent);
    const ScrubDialogHistory scrub;
    // ShowDirsOnly is added to the shared options, so the non-native dialog is used here as well.
    return QFileDialog::getExistingDirectory(parent, caption, dir,
                                             FILE_DIALOG | QFileDialog::ShowDirsOnly);
}

void WidgetPrompts::about(QWidget *parent, const QString &title, const QString &text)
{
    const ReactivateOnClose reactivate(parent);
    QMessageBox::about(parent, title, text);
}

// Runs a dialog the caller owns and returns its result code; the dialog still exists afterwards,
// so its fields can be read.
int WidgetPrompts::exec_dialog(QDialog &dialog)
{
    const ReactivateOnClose reactivate(dialog.parentWidget());
    return dialog.exec();
}

} // namespace tvm
