/*
 * Lets the rest of the program ask its questions through the `Prompts` interface instead of naming
 * Qt dialog classes. Each call takes the parent widget and the texts and hands back the answer, so
 * a caller needs no knowledge of how the dialog is shown. Text, number, item and colour questions
 * answer with an optional, and file questions with plain strings or a list.
 */
#pragma once

#include "base/prompts.h"

namespace tvm {

// The real dialogs of Qt.
class WidgetPrompts final : public Prompts
{
public:
    // The caller compares the returned button with the one it needs: the PNG export goes on only
    // for `Box::Ok`.
    Box::StandardButton message(QWidget *parent, Box::Icon icon, const QString &title,
                                        const QString &text, Box::StandardButtons buttons,
                                        Box::StandardButton default_button,
                                        const QString &details) override;
    int choose(QWidget *parent, Box::Icon icon, const QString &title, const QString &text,
               const QStringList &buttons, int default_index, const QList<int> &disabled,
               const QString &details) override;
    // An empty optional is distinct from an answer that is an empty text; the drawing canvas adds
    // no label without a value.
    std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                    Box::Echo mode, const QString &text) override;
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
    // The PNG export reads an empty string as "no file chosen" and adds a missing ".png" itself.
    QString save_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QString existing_directory(QWidget *parent, const QString &caption, const QString &dir) override;
    int exec_dialog(QDialog &dialog) override;
    void about(QWidget *parent, const QString &title, const QString &text) override;
};

} // namespace tvm
