/*
 * Builds the widgets that the account dialogs have in common and sets their look through style
 * sheets. The builders pass the new widget to the given parent, which then owns it, and return it
 * so that the caller can lay it out and connect it. With a null parent the caller owns the widget.
 */
#include "dialog_style.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <vector>

namespace tvm::dialog_style {

QLineEdit *input(QWidget *parent, const QString &placeholder, bool secret)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumHeight(35);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton *link_button(QWidget *parent, const QString &text, const QString &color, int font_px)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: %2px; "
                                         "text-decoration: underline; border: none; }")
                              .arg(color)
                              .arg(font_px));
    return button;
}

QPushButton *filled_button(QWidget *parent, const QString &text, const QString &background,
                           const QString &hover_background)
{
    auto *button = new QPushButton(text, parent);
    QString css = QStringLiteral("QPushButton { background-color: %1; color: white; "
                                 "font-weight: bold; border-radius: 4px; padding: 8px 16px; }")
                      .arg(background);
    // The hover rule is a second rule in the same sheet; without a hover colour the button keeps
    // its background under the mouse.
    if (!hover_background.isEmpty())
        css += QStringLiteral(" QPushButton:hover { background-color: %1; }").arg(hover_background);
    button->setStyleSheet(css);
    return button;
}

QLabel *label(QWidget *parent, const QString &text, const QString &css)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(css);
    return l;
}

QLabel *instruction_box(QWidget *parent, const QString &text, int font_px)
{
    QString css = QStringLiteral("background-color: #f0f0f0; padding: 10px; border-radius: 4px;");
    // Zero, the default, leaves the font size to the surrounding style.
    if (font_px > 0)
        css += QStringLiteral(" font-size: %1px;").arg(font_px);
    return label(parent, text, css);
}

// Acts only when the box changes and sets no echo mode at the start. The fields should therefore
// begin hidden, as input() makes them with `secret`, to agree with an unticked box.
void toggle_echo(QCheckBox *box, std::initializer_list<QLineEdit *> fields)
{
    // Copied because the array behind an initializer_list is gone after the call, while the lambda
    // runs later. The copy holds plain pointers, so the fields must live as long as the box can be
    // toggled.
    const std::vector<QLineEdit *> edits(fields);
    QObject::connect(box, &QCheckBox::toggled, box, [edits](bool shown) {
        for (QLineEdit *e : edits)
            e->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
}

QCheckBox *show_passwords_box(QWidget *parent, std::initializer_list<QLineEdit *> fields)
{
    auto *box = new QCheckBox(QStringLiteral("Show Passwords"), parent);
    toggle_echo(box, fields);
    return box;
}

QLabel *status_line(QWidget *parent)
{
    // Starts empty; the caller fills in the text.
    QLabel *status = label(parent, QString(), QStringLiteral("color: red;"));
    status->setWordWrap(true);
    return status;
}

} // namespace tvm::dialog_style
