#include "widget_prompts.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tvm {

namespace {

// Gives the keyboard focus back to the window a box was opened over once the box closes:
// without a window manager (kiosks, Xvfb) nothing else reactivates it.
class ReactivateOnClose final
{
public:
    explicit ReactivateOnClose(QWidget *parent)
        : window_(parent ? parent->window() : nullptr)
    {
    }
    ~ReactivateOnClose()
    {
        if (window_ && window_->isVisible())
            window_->activateWindow();
    }
    ReactivateOnClose(const ReactivateOnClose &) = delete;
    ReactivateOnClose &operator=(const ReactivateOnClose &) = delete;

private:
    QPointer<QWidget> window_;
};

} // namespace

Box::StandardButton WidgetPrompts::message(QWidget *parent, Box::Icon icon, const QString &title,
                                           const QString &text, Box::StandardButtons buttons,
                                           Box::StandardButton default_button,
                                           const QString &details)
{
    const ReactivateOnClose reactivate(parent);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text,
                    QMessageBox::StandardButtons(buttons.toInt()), parent);
    if (default_button != Box::NoButton)
        box.setDefaultButton(static_cast<QMessageBox::StandardButton>(default_button));
    if (!details.isEmpty())
        box.setDetailedText(details);
    return static_cast<Box::StandardButton>(box.exec());
}

// The prompt enums pass through unchanged.
static_assert(int(Box::Question) == int(QMessageBox::Question));
static_assert(unsigned(Box::RestoreDefaults) == unsigned(QMessageBox::RestoreDefaults));
static_assert(unsigned(Box::Yes) == unsigned(QMessageBox::Yes));
static_assert(int(Box::Password) == int(QLineEdit::Password));

int WidgetPrompts::choose(QWidget *parent, Box::Icon icon, const QString &title,
                          const QString &text, const QStringList &buttons, int default_index,
                          const QList<int> &disabled, const QString &details)
{
    const ReactivateOnClose reactivate(parent);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::NoButton, parent);
    if (!details.isEmpty())
        box.setDetailedText(details);
    QList<QAbstractButton *> made;
    for (int i = 0; i < buttons.size(); ++i) {
        // A "Cancel" button is what Escape and the title bar's close button choose.
        const bool cancel = buttons.at(i) == QLatin1String("Cancel");
        QPushButton *button
            = box.addButton(buttons.at(i), cancel ? QMessageBox::RejectRole : QMessageBox::ActionRole);
        if (cancel)
            box.setEscapeButton(button);
        button->setEnabled(!disabled.contains(i));
        if (i == default_index)
            box.setDefaultButton(button);
        made.append(button);
    }
    box.exec();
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
    return ok ? std::optional<int>(chosen) : std::nullopt;
}

std::optional<QString> WidgetPrompts::get_item(QWidget *parent, const QString &title,
                                               const QString &label, const QStringList &items,
                                               int current, bool editable)
{
    const ReactivateOnClose reactivate(parent);
    bool ok = false;
    const QString value = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
    return ok ? std::optional<QString>(value) : std::nullopt;
}

std::optional<QColor> WidgetPrompts::get_color(QWidget *parent, const QColor &initial,
                                               const QString &title)
{
    const ReactivateOnClose reactivate(parent);
    const QColor color = QColorDialog::getColor(initial, parent, title);
    return color.isValid() ? std::optional<QColor>(color) : std::nullopt;
}

QString WidgetPrompts::open_file(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter)
{
    const ReactivateOnClose reactivate(parent);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList WidgetPrompts::open_files(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter)
{
    const ReactivateOnClose reactivate(parent);
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString WidgetPrompts::save_file(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter)
{
    const ReactivateOnClose reactivate(parent);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString WidgetPrompts::existing_directory(QWidget *parent, const QString &caption,
                                          const QString &dir)
{
    const ReactivateOnClose reactivate(parent);
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

void WidgetPrompts::about(QWidget *parent, const QString &title, const QString &text)
{
    const ReactivateOnClose reactivate(parent);
    QMessageBox::about(parent, title, text);
}

int WidgetPrompts::exec_dialog(QDialog &dialog)
{
    const ReactivateOnClose reactivate(dialog.parentWidget());
    return dialog.exec();
}

} // namespace tvm
