#pragma once

#include <QString>

#include <initializer_list>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Small builders shared by the account dialogs, so that their fields, link buttons and
// status lines look alike.
namespace tvm::dialog_style {

// A line edit at least 35 px high with a placeholder; hidden echo when `secret`.
QLineEdit *input(QWidget *parent, const QString &placeholder, bool secret = false);
// A flat, underlined link-like button in `color` at `font_px`.
QPushButton *link_button(QWidget *parent, const QString &text, const QString &color, int font_px);
// A push button with white bold text on `background` and 4 px rounded corners.
QPushButton *filled_button(QWidget *parent, const QString &text, const QString &background,
                           const QString &hover_background = {});
// A label styled with the given CSS.
QLabel *label(QWidget *parent, const QString &text, const QString &css);
// The grey instruction box above the password fields.
QLabel *instruction_box(QWidget *parent, const QString &text, int font_px = 0);
// Makes `box` switch every edit in `fields` between clear and hidden echo.
void toggle_echo(QCheckBox *box, std::initializer_list<QLineEdit *> fields);
// The "Show Passwords" box under the password fields, wired to `fields`.
QCheckBox *show_passwords_box(QWidget *parent, std::initializer_list<QLineEdit *> fields);
// The red, word-wrapped line under a form that tells why an entry was refused.
QLabel *status_line(QWidget *parent);

} // namespace tvm::dialog_style
