#pragma once

#include <QColor>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <optional>

class QDialog;
class QWidget;

namespace tvm {

// Every modal question, warning, input box, colour and file dialog of the application goes
// through this interface. The main window owns one (WidgetPrompts in the running program);
// tests hand it a scripted implementation that answers and records each prompt.
class Prompts
{
public:
    virtual ~Prompts() = default;

    // A message box. `buttons`/`default_button` as for QMessageBox; `details` goes into the
    // box's detailed text. Gives the button that closed it.
    virtual QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon,
                                                const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton default_button = QMessageBox::NoButton,
                                                const QString &details = {})
        = 0;

    // A message box with buttons of our own wording. Gives the index of the chosen button
    // in `buttons`, or -1 when the box was closed otherwise. Buttons listed in `disabled`
    // are shown but cannot be chosen.
    virtual int choose(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                       const QString &text, const QStringList &buttons, int default_index = 0,
                       const QList<int> &disabled = {}, const QString &details = {})
        = 0;

    virtual std::optional<QString> get_text(QWidget *parent, const QString &title,
                                            const QString &label,
                                            QLineEdit::EchoMode mode = QLineEdit::Normal,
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
                  QMessageBox::StandardButton default_button = QMessageBox::No);
};

// The real dialogs of Qt.
class WidgetPrompts final : public Prompts
{
public:
    QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button,
                                        const QString &details) override;
    int choose(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
               const QStringList &buttons, int default_index, const QList<int> &disabled,
               const QString &details) override;
    std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                    QLineEdit::EchoMode mode, const QString &text) override;
    std::optional<QString> get_multiline_text(QWidget *parent, const QString &title,
                                              const QString &label, const QString &text) override;
    std::optional<int> get_int(QWidget *parent, const QString &title, const QString &label, int value,
                               int min, int max, int step) override;
    std::optional<QString> get_item(QWidget *parent, const QString &title, const QString &label,
                                    const QStringList &items, int current, bool editable) override;
    std::optional<QColor> get_color(QWidget *parent, const QColor &initial, const QString &title) override;
    QString open_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QStringList open_files(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override;
    QString save_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QString existing_directory(QWidget *parent, const QString &caption, const QString &dir) override;
    int exec_dialog(QDialog &dialog) override;
    void about(QWidget *parent, const QString &title, const QString &text) override;
};

} // namespace tvm
