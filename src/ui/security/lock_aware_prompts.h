#pragma once

#include "base/prompts.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

namespace tvm {

class SecuritySession;

// Hands every prompt on to another Prompts as it is at the moment of asking (the main
// window's prompts can be replaced after it has handed them out).
class ForwardingPrompts : public Prompts
{
public:
    explicit ForwardingPrompts(std::function<Prompts &()> target);

    Box::StandardButton message(QWidget *parent, Box::Icon icon, const QString &title,
                                const QString &text, Box::StandardButtons buttons,
                                Box::StandardButton default_button,
                                const QString &details) override;
    int choose(QWidget *parent, Box::Icon icon, const QString &title, const QString &text,
               const QStringList &buttons, int default_index, const QList<int> &disabled,
               const QString &details) override;
    std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                    Box::Echo mode, const QString &text) override;
    std::optional<QString> get_multiline_text(QWidget *parent, const QString &title,
                                              const QString &label, const QString &text) override;
    std::optional<int> get_int(QWidget *parent, const QString &title, const QString &label,
                               int value, int min, int max, int step) override;
    std::optional<QString> get_item(QWidget *parent, const QString &title, const QString &label,
                                    const QStringList &items, int current, bool editable) override;
    std::optional<QColor> get_color(QWidget *parent, const QColor &initial,
                                    const QString &title) override;
    QString open_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QStringList open_files(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override;
    QString save_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QString existing_directory(QWidget *parent, const QString &caption,
                               const QString &dir) override;
    int exec_dialog(QDialog &dialog) override;
    void about(QWidget *parent, const QString &title, const QString &text) override;

protected:
    Prompts &target() const { return target_(); }

private:
    std::function<Prompts &()> target_;
};

// The prompts of everything outside the security session while a session lock may hide the
// application. While the session is locked no prompt reaches the screen:
// - a plain notice (an information, warning or critical box with only "OK", an about box) is
//   kept and shown, in order, once the session is unlocked; the caller goes on at once;
// - a prompt that needs an answer waits (its caller's event loop keeps running) until the
//   session is unlocked and is then shown.
// When the lock ends with the application closing, kept notices are dropped and waiting
// prompts give their "cancelled" answer. The session's own prompts (the "Session Expired" box,
// the lock's login) must bypass this: the session is given `ungated()`.
// Owned by the main window, which hands it out as its prompts; the inner prompts (the widget
// implementation, or a test's scripted one) sit behind it.
class LockAwarePrompts final : public QObject, public ForwardingPrompts
{
    Q_OBJECT

public:
    explicit LockAwarePrompts(std::unique_ptr<Prompts> inner);
    // Forwards to whatever `inner` gives at the moment of asking.
    explicit LockAwarePrompts(std::function<Prompts &()> inner);
    ~LockAwarePrompts() override;

    // Follows `session`'s lock from now on.
    void attach(SecuritySession &session);
    // Replaces an owned inner implementation.
    void set_inner(std::unique_ptr<Prompts> inner);
    Prompts &inner() const { return target(); }
    // The inner prompts without the lock's gate, for the security session itself.
    Prompts &ungated() { return ungated_; }

    // Notices kept during the current lock.
    std::size_t held_notices() const { return held_.size(); }

    Box::StandardButton message(QWidget *parent, Box::Icon icon, const QString &title,
                                const QString &text, Box::StandardButtons buttons,
                                Box::StandardButton default_button,
                                const QString &details) override;
    int choose(QWidget *parent, Box::Icon icon, const QString &title, const QString &text,
               const QStringList &buttons, int default_index, const QList<int> &disabled,
               const QString &details) override;
    std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                    Box::Echo mode, const QString &text) override;
    std::optional<QString> get_multiline_text(QWidget *parent, const QString &title,
                                              const QString &label, const QString &text) override;
    std::optional<int> get_int(QWidget *parent, const QString &title, const QString &label,
                               int value, int min, int max, int step) override;
    std::optional<QString> get_item(QWidget *parent, const QString &title, const QString &label,
                                    const QStringList &items, int current, bool editable) override;
    std::optional<QColor> get_color(QWidget *parent, const QColor &initial,
                                    const QString &title) override;
    QString open_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QStringList open_files(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override;
    QString save_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QString existing_directory(QWidget *parent, const QString &caption,
                               const QString &dir) override;
    int exec_dialog(QDialog &dialog) override;
    void about(QWidget *parent, const QString &title, const QString &text) override;

private:
    struct Notice
    {
        QPointer<QWidget> parent;
        bool about = false;
        Box::Icon icon = Box::NoIcon;
        QString title;
        QString text;
        Box::StandardButtons buttons;
        QString details;
    };

    bool locked() const;
    // True when the prompt may go ahead: at once when unlocked, else after waiting for the
    // unlock; false when the lock ended with the application closing.
    bool wait_for_unlock();
    void on_lock_ended(bool unlocked);
    void show_held_notices();

    std::unique_ptr<Prompts> owned_;
    ForwardingPrompts ungated_;
    QPointer<SecuritySession> session_;
    std::deque<Notice> held_;
};

} // namespace tvm
