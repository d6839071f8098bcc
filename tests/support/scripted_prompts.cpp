#include "scripted_prompts.h"

#include <QColor>

namespace tvm::test {

QStringList ScriptedPrompts::titles() const
{
    QStringList out;
    for (const auto &a : asked_)
        out << a.title;
    return out;
}

QVariant ScriptedPrompts::next()
{
    if (answers_.empty())
        return {};
    QVariant v = answers_.front();
    answers_.pop_front();
    return v;
}

Box::StandardButton ScriptedPrompts::message(QWidget *, Box::Icon icon,
                                                     const QString &title, const QString &text,
                                                     Box::StandardButtons buttons,
                                                     Box::StandardButton default_button,
                                                     const QString &details)
{
    asked_.push_back({QStringLiteral("message"), title, text, details, icon, {}});
    const QVariant v = next();
    if (v.isValid())
        return static_cast<Box::StandardButton>(v.toInt());
    // Unscripted: the default button, else the first button offered (Ok for plain boxes).
    if (default_button != Box::NoButton)
        return default_button;
    for (auto b : {Box::Ok, Box::Yes, Box::No, Box::Cancel})
        if (buttons.testFlag(b))
            return b;
    return Box::NoButton;
}

int ScriptedPrompts::choose(QWidget *, Box::Icon icon, const QString &title,
                            const QString &text, const QStringList &buttons, int default_index,
                            const QList<int> &, const QString &details)
{
    asked_.push_back({QStringLiteral("choose"), title, text, details, icon, buttons});
    const QVariant v = next();
    return v.isValid() ? v.toInt() : default_index;
}

std::optional<QString> ScriptedPrompts::get_text(QWidget *, const QString &title,
                                                 const QString &label, Box::Echo,
                                                 const QString &)
{
    asked_.push_back({QStringLiteral("get_text"), title, label, {}, Box::NoIcon, {}});
    const QVariant v = next();
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<QString> ScriptedPrompts::get_multiline_text(QWidget *, const QString &title,
                                                           const QString &label, const QString &)
{
    asked_.push_back({QStringLiteral("get_multiline_text"), title, label, {}, Box::NoIcon, {}});
    const QVariant v = next();
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<int> ScriptedPrompts::get_int(QWidget *, const QString &title, const QString &label,
                                            int, int, int, int)
{
    asked_.push_back({QStringLiteral("get_int"), title, label, {}, Box::NoIcon, {}});
    const QVariant v = next();
    return v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt;
}

std::optional<QString> ScriptedPrompts::get_item(QWidget *, const QString &title,
                                                 const QString &label, const QStringList &items,
                                                 int, bool)
{
    asked_.push_back({QStringLiteral("get_item"), title, label, {}, Box::NoIcon, items});
    const QVariant v = next();
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<QColor> ScriptedPrompts::get_color(QWidget *, const QColor &, const QString &title)
{
    asked_.push_back({QStringLiteral("get_color"), title, {}, {}, Box::NoIcon, {}});
    const QVariant v = next();
    return v.isValid() ? std::optional<QColor>(v.value<QColor>()) : std::nullopt;
}

QString ScriptedPrompts::open_file(QWidget *, const QString &caption, const QString &,
                                   const QString &filter)
{
    asked_.push_back({QStringLiteral("open_file"), caption, filter, {}, Box::NoIcon, {}});
    return next().toString();
}

QStringList ScriptedPrompts::open_files(QWidget *, const QString &caption, const QString &,
                                        const QString &filter)
{
    asked_.push_back({QStringLiteral("open_files"), caption, filter, {}, Box::NoIcon, {}});
    return next().toStringList();
}

QString ScriptedPrompts::save_file(QWidget *, const QString &caption, const QString &,
                                   const QString &filter)
{
    asked_.push_back({QStringLiteral("save_file"), caption, filter, {}, Box::NoIcon, {}});
    return next().toString();
}

QString ScriptedPrompts::existing_directory(QWidget *, const QString &caption, const QString &)
{
    asked_.push_back({QStringLiteral("existing_directory"), caption, {}, {}, Box::NoIcon, {}});
    return next().toString();
}

int ScriptedPrompts::exec_dialog(QDialog &dialog)
{
    asked_.push_back({QStringLiteral("dialog"), dialog.windowTitle(), {}, {}, Box::NoIcon, {}});
    if (dialog_scripts_.empty())
        return QDialog::Rejected;
    DialogScript script = std::move(dialog_scripts_.front());
    dialog_scripts_.pop_front();
    return script(dialog);
}

} // namespace tvm::test
