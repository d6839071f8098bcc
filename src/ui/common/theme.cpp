/*
 * Builds the style sheets of the night and light themes from one shared template and two colour
 * tables. A table's colours go into the template's numbered markers by position, so the Palette
 * fields, the list in arg_all and the markers have to stay in step. The video label, the steps
 * table and the fixed buttons have sheets of their own that do not use the tables.
 */
#include "theme.h"

namespace tvm::theme {

namespace {

// One theme's colours as CSS values. Both tables below are filled by position, so a field added or
// moved here must be added or moved in NIGHT, LIGHT and arg_all as well.
struct Palette
{
    const char *background;
    const char *text;
    const char *group_border;
    const char *button_background;
    const char *button_border;
    const char *button_text;
    const char *button_hover;
    const char *field_background;
    const char *field_border;
    const char *field_text;
    const char *tab_background;
    const char *tab_border;
    const char *tab_selected;
    const char *progress_border;
    const char *progress_background;
    const char *disabled_text;
};

constexpr Palette NIGHT {"#121212", "#eeeeee", "#333333", "#2a2a2a", "#444", "white",
                         "#3a3a3a", "#1e1e1e", "#333",    "white",   "#222", "#333",
                         "#333",    "#333",    "#1e1e1e", "#666"};
// The selected tab has the window's own background, #f5f5f5, so it runs into the page below, while
// the other tabs are darker at #e0e0e0.
constexpr Palette LIGHT {"#f5f5f5", "#333333", "#cccccc", "#e0e0e0", "#bbb",    "#333",
                         "#d0d0d0", "#ffffff", "#ccc",    "#333",    "#e0e0e0", "#ccc",
                         "#f5f5f5", "#ccc",    "#eee",    "#aaa"};

// Fills the markers %1 to %16. Each arg() call replaces all occurrences of the lowest marker left:
// with NIGHT the first call turns every %1 into #121212, the next every %2 into #eeeeee, and the
// sixteenth %16 into #666. If the template stopped using one number, the colours from there on
// would land one marker too far.
QString arg_all(QString text, const Palette &p)
{
    // The position in this array is the marker number: background is %1 and disabled_text is %16.
    const char *values[] = {p.background,          p.text,
                            p.group_border,        p.button_background,
                            p.button_border,       p.button_text,
                            p.button_hover,        p.field_background,
                            p.field_border,        p.field_text,
                            p.tab_background,      p.tab_border,
                            p.tab_selected,        p.progress_border,
                            p.progress_background, p.disabled_text};
    // A value must not contain a percent sign followed by a digit, since a later round would take
    // it for a marker.
    for (const char *value : values)
        text = text.arg(QLatin1String(value));
    return text;
}

} // namespace

QString window_style_sheet(bool dark)
{
    // Built once and never changed, as arg_all works on its own copy. Qt reads up to two digits
    // after the percent sign, so %16 is not mistaken for %1 followed by a 6.
    static const QString TEMPLATE = QStringLiteral(
        "QWidget { background-color: %1; color: %2; }\n"
        "QGroupBox { border: 1px solid %3; border-radius: 6px; margin-top: 1.1em; "
        "font-weight: bold; padding-top: 10px; }\n"
        "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 3px; }\n"
        "QPushButton { background-color: %4; border: 1px solid %5; border-radius: 4px; "
        "padding: 5px; color: %6; }\n"
        "QPushButton:hover { background-color: %7; }\n"
        // Buttons switched off while a video loads or a case saves must look it.
        "QPushButton:disabled { background-color: %1; color: %16; border-color: %16; }\n"
        "QLineEdit, QComboBox, QListWidget, QTreeWidget, QListView, QTreeView { "
        "background-color: %8; border: 1px solid %9; color: %10; padding: 3px; }\n"
        "QTabBar::tab { background: %11; border: 1px solid %12; padding: 8px 12px; "
        "border-top-left-radius: 4px; border-top-right-radius: 4px; }\n"
        "QTabBar::tab:selected { background: %13; border-bottom-color: %13; }\n"
        "QProgressBar { border: 1px solid %14; text-align: center; background-color: %15; }\n"
        "QProgressBar::chunk { background-color: #1e90ff; }\n"
        // Spin boxes, date fields and drop-downs: drawn like the other fields, with arrows in
        // the theme's text colour (the native ones vanish on the night background).
        "QAbstractSpinBox { background-color: %8; border: 1px solid %9; color: %10; "
        "padding: 2px; }\n"
        "QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { width: 16px; "
        "border-left: 1px solid %9; }\n"
        "QAbstractSpinBox::up-arrow { image: url(:/icons/arrow_up_{ARROWS}.png); width: 9px; "
        "height: 5px; }\n"
        "QAbstractSpinBox::down-arrow, QDateEdit::down-arrow, QComboBox::down-arrow { "
        "image: url(:/icons/arrow_down_{ARROWS}.png); width: 9px; height: 5px; }\n"
        "QDateEdit::drop-down, QComboBox::drop-down { width: 16px; border-left: 1px solid %9; }\n"
        // Check boxes: an outlined box, blue with a white tick when ticked, on both themes.
        "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid #8a8a8a; "
        "border-radius: 2px; background-color: %8; }\n"
        "QCheckBox::indicator:checked { background-color: #1e90ff; border-color: #1e90ff; "
        "image: url(:/icons/check_mark.png); }\n");
    // {ARROWS} is no numbered marker, so arg() leaves it alone and it is replaced last. In the
    // night theme the up arrow becomes arrow_up_night.png; both names must exist in the resources
    // for both themes.
    return arg_all(TEMPLATE, dark ? NIGHT : LIGHT)
        .replace(QLatin1String("{ARROWS}"), dark ? QLatin1String("night") : QLatin1String("light"));
}

QString video_label_style(bool dark)
{
    // Bare declarations without a selector, so they apply to the widget they are set on and to its
    // children.
    return dark ? QStringLiteral("background-color: #000; color: #ddd; border: 1px solid #222;")
                : QStringLiteral("background-color: #ccc; color: #333; border: 1px solid #bbb;");
}

QString steps_table_style(bool dark)
{
    // The selected row has the same blue and white in both themes; only the table and header
    // colours differ.
    if (dark)
        return QStringLiteral(
            "QTreeWidget { background-color: #1e1e1e; color: white; }\n"
            "QHeaderView::section { background-color: #2a2a2a; color: white; padding: 4px; "
            "border: none; }\n"
            "QTreeWidget::item:selected { background-color: #1e90ff; color: white; }\n");
    return QStringLiteral(
        "QTreeWidget { background-color: #ffffff; color: #333; }\n"
        "QHeaderView::section { background-color: #eee; color: #333; padding: 4px; "
        "border: none; }\n"
        "QTreeWidget::item:selected { background-color: #1e90ff; color: white; }\n");
}

namespace {

// Gives only the declarations of the normal state; fixed_button_sheet wraps them in a selector.
const char *fixed_button_declarations(FixedButton button)
{
    // There is no default case, so a compiler that checks switches can point out a new button
    // without colours.
    switch (button) {
    case FixedButton::Handoff:
    case FixedButton::Annotate:
        return "background-color: #ffc107; color: black; font-weight: bold;";
    case FixedButton::Analysis:
        return "background-color: #28a745; color: white; font-weight: bold; padding: 6px;";
    case FixedButton::SaveCase:
        return "background-color: #007bff; color: white; font-weight: bold; padding: 6px;";
    case FixedButton::ShowSummary:
        return "background-color: #17a2b8; color: white; font-weight: bold; padding: 6px;";
    case FixedButton::LoadCase:
        return "background-color: #6c757d; color: white; font-weight: bold;";
    }
    // Reached only by a value outside the enum; the button then gets an empty normal rule but
    // still the disabled one.
    return "";
}

// The colours a fixed button keeps in both themes, and a greyed look while it is switched off
// (a widget's own style sheet would otherwise hide the disabled state).
QString fixed_button_sheet(const char *declarations)
{
    // The :disabled rule is the more specific one, so it wins for the two colours it names, and
    // the rest of the normal rule stays. A disabled SaveCase button turns from white on #007bff to
    // #d8d8d8 on #8a8a8a but keeps its bold text and 6px padding.
    return QStringLiteral("QPushButton { %1 }\n"
                          "QPushButton:disabled { background-color: #8a8a8a; color: #d8d8d8; }")
        .arg(QLatin1String(declarations));
}

} // namespace

QString fixed_button_style(FixedButton button)
{
    return fixed_button_sheet(fixed_button_declarations(button));
}

} // namespace tvm::theme
