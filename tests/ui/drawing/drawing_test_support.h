/*
 * Drives drawing widgets without a window system and checks what they painted. The mouse helpers
 * all go through one function that builds an event and delivers it at once, so a test sends a
 * press, any moves and a release, and can look at the widget after each step. The colour helpers
 * read images grabbed from a widget and measure how far a pixel is from an expected colour. The
 * prompts class is handed to a widget in place of real dialogs: it passes each question on to an
 * inner script, where tests queue answers and read what was asked.
 */
#pragma once

// Helpers shared by the drawing widget tests: mouse events sent straight to a widget, pixel
// tests, and prompts that also remember the folder a save dialog was opened at.
#include "scripted_prompts.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

namespace tvm::test {

// Takes a position in the widget's own coordinates and derives the global one from it. The event
// can live on the stack because sendEvent delivers it before returning and does not take
// ownership.
inline void send_mouse(QWidget *widget, QEvent::Type type, const QPointF &pos,
                       Qt::MouseButton button = Qt::LeftButton,
                       Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// The pressed button appears both as the cause and among the buttons held, as Qt reports a real
// press.
inline void press(QWidget *w, const QPointF &p, Qt::MouseButton button = Qt::LeftButton)
{
    send_mouse(w, QEvent::MouseButtonPress, p, button, button);
}

// A move is caused by no button, so the first value is NoButton. The left button is reported as
// held, which is what marks the move as part of a drag.
inline void drag_to(QWidget *w, const QPointF &p)
{
    send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
}

// By the time of a release the button no longer counts as held, so the set of held buttons is
// empty.
inline void release(QWidget *w, const QPointF &p, Qt::MouseButton button = Qt::LeftButton)
{
    send_mouse(w, QEvent::MouseButtonRelease, p, button, Qt::NoButton);
}

// Cuts the fraction off instead of rounding: (330.6, 300) reads the pixel at column 330. The point
// has to lie inside the image, otherwise the colour is invalid.
inline QColor pixel(const QImage &image, const QPointF &p)
{
    return image.pixelColor(static_cast<int>(p.x()), static_cast<int>(p.y()));
}

// Sums the differences of the three channels and leaves alpha out, giving 0 for equal colours and
// 765 for black against white. #f5f5f5 and #ffffff are 30 apart.
inline int colour_distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
        + std::abs(a.blue() - b.blue());
}

// The smallest distance to `colour` of any pixel in `area`: text is antialiased, so its
// colour shows fully only on some pixels.
inline int closest_in(const QImage &image, const QRect &area, const QColor &colour)
{
    // The largest distance possible, which is also the answer for an empty area.
    int best = 3 * 255;
    // QRect's bottom and right belong to the rectangle, hence the <=. QRect(14, 10, 110, 16)
    // covers columns 14 to 123 and rows 10 to 25.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::min(best, colour_distance(image.pixelColor(x, y), colour));
    return best;
}

// ScriptedPrompts, plus the starting folder of the last save dialog.
class RecordingPrompts final : public Prompts
{
public:
    // Public so that tests can queue answers and read the log here, while the widget is given the
    // outer object.
    ScriptedPrompts script;
    // Holds the dir argument as it was passed, which may be a full path with a file name, and is
    // empty until a save dialog has been asked for.
    QString last_save_dir;

    // Like the other overrides except save_file, this only forwards its arguments, so the script's
    // log stays complete.
    Box::StandardButton message(QWidget *p, Box::Icon icon, const QString &title,
                                const QString &text, Box::StandardButtons buttons,
                                Box::StandardButton default_button, const QString &details) override
    {
        return script.message(p, icon, title, text, buttons, default_button, details);
    }
    int choose(QWidget *p, Box::Icon icon, const QString &title, const QString &text,
               const QStringList &buttons, int default_index, const QList<int> &disabled,
               const QString &details) override
    {
        return script.choose(p, icon, title, text, buttons, default_index, disabled, details);
    }
    std::optional<QString> get_text(QWidget *p, const QString &title, const QString &label,
                                    Box::Echo mode, const QString &text) override
    {
        return script.get_text(p, title, label, mode, text);
    }
    std::optional<QString> get_multiline_text(QWidget *p, const QString &title,
                                              const QString &label, const QString &text) override
    {
        return script.get_multiline_text(p, title, label, text);
    }
    std::optional<int> get_int(QWidget *p, const QString &title, const QString &label, int value,
                               int min, int max, int step) override
    {
        return script.get_int(p, title, label, value, min, max, step);
    }
    std::optional<QString> get_item(QWidget *p, const QString &title, const QString &label,
                                    const QStringList &items, int current, bool editable) override
    {
        return script.get_item(p, title, label, items, current, editable);
    }
    std::optional<QColor> get_color(QWidget *p, const QColor &initial,
                                    const QString &title) override
    {
        return script.get_color(p, initial, title);
    }
    QString open_file(QWidget *p, const QString &caption, const QString &dir,
                      const QString &filter) override
    {
        return script.open_file(p, caption, dir, filter);
    }
    QStringList open_files(QWidget *p, const QString &caption, const QString &dir,
                           const QString &filter) override
    {
        return script.open_files(p, caption, dir, filter);
    }
    QString save_file(QWidget *p, const QString &caption, const QString &dir,
                      const QString &filter) override
    {
        // Noted before the script answers, so the folder is known for a cancelled dialog too.
        last_save_dir = dir;
        return script.save_file(p, caption, dir, filter);
    }
    QString existing_directory(QWidget *p, const QString &caption, const QString &dir) override
    {
        return script.existing_directory(p, caption, dir);
    }
    int exec_dialog(QDialog &dialog) override { return script.exec_dialog(dialog); }
};

} // namespace tvm::test
