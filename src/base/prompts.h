#pragma once

#include <QColor>
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QDialog;
class QWidget;

namespace tvm {

// The icons, buttons and echo modes a prompt can ask for. The values equal Qt's own
// (QMessageBox, QLineEdit), so the widget implementation passes them straight through while
// the code that asks questions needs no widget header.
struct Box
{
    enum Icon { NoIcon = 0, Information = 1, Warning = 2, Critical = 3, Question = 4 };
    enum StandardButton : unsigned {
        NoButton = 0x00000000,
        Ok = 0x00000400,
        Save = 0x00000800,
        SaveAll = 0x00001000,
        Open = 0x00002000,
        Yes = 0x00004000,
        YesToAll = 0x00008000,
        No = 0x00010000,
        NoToAll = 0x00020000,
        Abort = 0x00040000,
        Retry = 0x00080000,
        Ignore = 0x00100000,
        Close = 0x00200000,
        Cancel = 0x00400000,
        Discard = 0x00800000,
        Help = 0x01000000,
        Apply = 0x02000000,
        Reset = 0x04000000,
        RestoreDefaults = 0x08000000,
    };
    Q_DECLARE_FLAGS(StandardButtons, StandardButton)
    enum Echo { Normal = 0, NoEcho = 1, Password = 2, PasswordEchoOnEdit = 3 };
};
Q_DECLARE_OPERATORS_FOR_FLAGS(Box::StandardButtons)

// Every modal question, warning, input box, colour and file dialog of the application goes
// through this interface. The main window owns one (WidgetPrompts in the running program);
// tests hand it a scripted implementation that answers and records each prompt.
class Prompts
{
public:
    virtual ~Prompts() = default;

    // A message box. `buttons`/`default_button` as for QMessageBox; `details` goes into the
    // box's detailed text. Gives the button that closed it.
    virtual Box::StandardButton message(QWidget *parent, Box::Icon icon,
                                                const QString &title, const QString &text,
                                                Box::StandardButtons buttons = Box::Ok,
                                                Box::StandardButton default_button = Box::NoButton,
                                                const QString &details = {})
        = 0;

    // A message box with buttons of our own wording. Gives the index of the chosen button
    // in `buttons`, or -1 when the box was closed otherwise. Buttons listed in `disabled`
    // are shown but cannot be chosen. A button titled "Cancel" is what Escape and closing the
    // box choose.
    virtual int choose(QWidget *parent, Box::Icon icon, const QString &title,
                       const QString &text, const QStringList &buttons, int default_index = 0,
                       const QList<int> &disabled = {}, const QString &details = {})
        = 0;

    virtual std::optional<QString> get_text(QWidget *parent, const QString &title,
                                            const QString &label,
                                            Box::Echo mode = Box::Normal,
                                            const QString &text = {})
        = 0;
    virtual std::optional<QString> get_multiline_text(QWidget *parent, const QString &title,
                                                      const QString &label, const QString &text = {})
        = 0;
    virtual std::optional<int> get_int(QWidget *parent, const QString &title, const QString &label,
                                       int value, int min, int max, int step = 1)
        = 0;
    virtual std::optional<QString> get_item(QWidget *parent, const QString &title,
                                            const QString &label, const QStringList &items,
                                            int current = 0, bool editable = false)
        = 0;
    virtual std::optional<QColor> get_color(QWidget *parent, const QColor &initial,
                                            const QString &title)
        = 0;

    // File dialogs give an empty result when cancelled.
    virtual QString open_file(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter)
        = 0;
    virtual QStringList open_files(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter)
        = 0;
    virtual QString save_file(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter)
        = 0;
    virtual QString existing_directory(QWidget *parent, const QString &caption, const QString &dir) = 0;

    // Runs one of the application's own modal dialogs (login, presets, summary ...) and gives
    // its result code; a scripted implementation fills and closes it instead.
    virtual int exec_dialog(QDialog &dialog) = 0;

    // The application's about box: a title and rich text beside the application icon.
    // By default shown as an information message.
    virtual void about(QWidget *parent, const QString &title, const QString &text);

    // Convenience wrappers over message().
    void information(QWidget *parent, const QString &title, const QString &text,
                     const QString &details = {});
    void warning(QWidget *parent, const QString &title, const QString &text,
                 const QString &details = {});
    void critical(QWidget *parent, const QString &title, const QString &text,
                  const QString &details = {});
    // Yes/No question; true for Yes.
    bool question(QWidget *parent, const QString &title, const QString &text,
                  Box::StandardButton default_button = Box::No);
};

} // namespace tvm
