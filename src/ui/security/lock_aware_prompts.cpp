/*
 * Passes prompts on to an inner implementation and, in the lock-aware class, holds them back while
 * the session is locked. Each override there either queues a notice in held_ and returns at once,
 * or calls wait_for_unlock(), which runs a nested event loop until the session reports the end of
 * the lock. That same signal reaches on_lock_ended(), which drops the queue or schedules
 * show_held_notices(). attach() must come first: without a session nothing counts as locked. The
 * forwarding base class knows nothing of the lock, which is why a plain instance of it can serve
 * as the ungated route.
 */
#include "lock_aware_prompts.h"

#include "security_session.h"

#include <QDialog>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace tvm {

// The function is kept and called again for each prompt, so a replaced implementation takes effect
// from the next prompt on. The object it refers to must stay alive until that prompt returns.
ForwardingPrompts::ForwardingPrompts(std::function<Prompts &()> target)
    : target_(std::move(target))
{ }

Box::StandardButton ForwardingPrompts::message(QWidget *parent, Box::Icon icon,
                                               const QString &title, const QString &text,
                                               Box::StandardButtons buttons,
                                               Box::StandardButton default_button,
                                               const QString &details)
{
    return target_().message(parent, icon, title, text, buttons, default_button, details);
}

int ForwardingPrompts::choose(QWidget *parent, Box::Icon icon, const QString &title,
                              const QString &text, const QStringList &buttons, int default_index,
                              const QList<int> &disabled, const QString &details)
{
    return target_().choose(parent, icon, title, text, buttons, default_index, disabled, details);
}

std::optional<QString> ForwardingPrompts::get_text(QWidget *parent, const QString &title,
                                                   const QString &label, Box::Echo mode,
                                                   const QString &text)
{
    return target_().get_text(parent, title, label, mode, text);
}

std::optional<QString> ForwardingPrompts::get_multiline_text(QWidget *parent, const QString &title,
                                                             const QString &label,
                                                             const QString &text)
{
    return target_().get_multiline_text(parent, title, label, text);
}

std::optional<int> ForwardingPrompts::get_int(QWidget *parent, const QString &title,
                                              const QString &label, int value, int min, int max,
                                              int step)
{
    return target_().get_int(parent, title, label, value, min, max, step);
}

std::optional<QString> ForwardingPrompts::get_item(QWidget *parent, const QString &title,
                                                   const QString &label, const QStringList &items,
                                                   int current, bool editable)
{
    return target_().get_item(parent, title, label, items, current, editable);
}

std::optional<QColor> ForwardingPrompts::get_color(QWidget *parent, const QColor &initial,
                                                   const QString &title)
{
    return target_().get_color(parent, initial, title);
}

QString ForwardingPrompts::open_file(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter)
{
    return target_().open_file(parent, caption, dir, filter);
}

QStringList ForwardingPrompts::open_files(QWidget *parent, const QString &caption,
                                          const QString &dir, const QString &filter)
{
    return target_().open_files(parent, caption, dir, filter);
}

QString ForwardingPrompts::save_file(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter)
{
    return target_().save_file(parent, caption, dir, filter);
}

QString ForwardingPrompts::existing_directory(QWidget *parent, const QString &caption,
                                              const QString &dir)
{
    return target_().existing_directory(parent, caption, dir);
}

// The dialog stays the caller's: it is passed by reference and only its result code comes back.
int ForwardingPrompts::exec_dialog(QDialog &dialog)
{
    return target_().exec_dialog(dialog);
}

void ForwardingPrompts::about(QWidget *parent, const QString &title, const QString &text)
{
    target_().about(parent, title, text);
}

// The base is built before owned_, but its lambda runs only when a prompt is asked for, and by
// then owned_ is set. Both lambdas look the target up anew, so set_inner() reaches the gated and
// the ungated route alike. ungated_ goes through target() and not through the overrides below,
// which is what skips the lock check.
LockAwarePrompts::LockAwarePrompts(std::unique_ptr<Prompts> inner)
    : ForwardingPrompts([this]() -> Prompts & { return *owned_; })
    , owned_(std::move(inner))
    , ungated_([this]() -> Prompts & { return target(); })
{ }

// owned_ stays null in this form, which makes set_inner() do nothing: the replacement is up to the
// function given here.
LockAwarePrompts::LockAwarePrompts(std::function<Prompts &()> inner)
    : ForwardingPrompts(std::move(inner))
    , ungated_([this]() -> Prompts & { return target(); })
{ }

LockAwarePrompts::~LockAwarePrompts() = default;

void LockAwarePrompts::attach(SecuritySession &session)
{
    // Cuts the link to the earlier session. It also keeps a second attach() of the same session
    // from connecting twice and running on_lock_ended() twice for each signal.
    if (session_)
        disconnect(session_, nullptr, this, nullptr);
    session_ = &session;
    connect(&session, &SecuritySession::lock_ended, this, &LockAwarePrompts::on_lock_ended);
}

void LockAwarePrompts::set_inner(std::unique_ptr<Prompts> inner)
{
    // A null argument is ignored, because the forwarding lambda dereferences owned_ unchecked. The
    // old implementation is destroyed here, so none of its prompts may still be open.
    if (inner && owned_)
        owned_ = std::move(inner);
}

bool LockAwarePrompts::locked() const
{
    // session_ is a QPointer and turns null when the session is destroyed; from then on prompts go
    // straight through.
    return session_ && session_->is_locked();
}

bool LockAwarePrompts::wait_for_unlock()
{
    if (!locked())
        return true;
    // The caller needs an answer: its box waits, while events (the lock's login among them)
    // go on being handled. The session ends the lock from within the login dialog, so this
    // loop returns before the dialog's own loop below it has to.
    bool unlocked = false;
    QEventLoop loop;
    // With the loop as context object the connection ends with it at the latest, so the lambda
    // cannot run after the locals it refers to are gone.
    const auto connection
        = connect(session_, &SecuritySession::lock_ended, &loop, [&](bool ended_unlocked) {
              unlocked = ended_unlocked;
              loop.quit();
          });
    // A session destroyed without reporting the end of its lock would leave this loop running.
    // Quitting here keeps unlocked at false, so the prompt counts as cancelled.
    const auto gone = connect(session_, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(connection);
    disconnect(gone);
    return unlocked;
}

// Connected in attach(), hence before the connection of a waiting prompt, so it can run while such
// prompts are still in their loops. It therefore shows nothing itself and only schedules the
// notices.
void LockAwarePrompts::on_lock_ended(bool unlocked)
{
    if (!unlocked) {
        // Only the titles are printed; the texts and details are dropped with the queue.
        for (const Notice &notice : held_)
            std::fprintf(stdout, "Message not shown (the application closed while locked): %s\n",
                         qPrintable(notice.title));
        std::fflush(stdout);
        held_.clear();
        return;
    }
    // After the prompts that were waiting, which return first as their loops unwind.
    if (!held_.empty())
        QTimer::singleShot(0, this, &LockAwarePrompts::show_held_notices);
}

void LockAwarePrompts::show_held_notices()
{
    // Showing a notice can run an event loop in which the session locks again. The check before
    // each one leaves the rest queued until the next unlock.
    while (!held_.empty() && !locked()) {
        // Copied and removed before it is shown: the queue may change while the box is open, and a
        // notice still at the front could be shown twice.
        const Notice notice = held_.front();
        held_.pop_front();
        if (notice.about)
            target().about(notice.parent, notice.title, notice.text);
        else
            target().message(notice.parent, notice.icon, notice.title, notice.text, notice.buttons,
                             Box::NoButton, notice.details);
    }
}

Box::StandardButton LockAwarePrompts::message(QWidget *parent, Box::Icon icon, const QString &title,
                                              const QString &text, Box::StandardButtons buttons,
                                              Box::StandardButton default_button,
                                              const QString &details)
{
    // A box counts as a notice when its answer carries no choice. A warning with only Ok is
    // queued, whereas one with Ok and Cancel waits, and so does a question even if Ok is its only
    // button.
    const bool notice = icon != Box::Question
        && (buttons == Box::StandardButtons(Box::Ok) || buttons == Box::NoButton);
    if (notice && locked()) {
        // The caller gets Ok before anyone has seen the box. The default button is not kept, and
        // the parent is held weakly, so it may be null by the time the notice is shown.
        held_.push_back({parent, false, icon, title, text, buttons, details});
        return Box::Ok;
    }
    // NoButton is the answer when the lock ends without an unlock, so callers must not treat "not
    // Cancel" as consent.
    if (!wait_for_unlock())
        return Box::NoButton;
    return target().message(parent, icon, title, text, buttons, default_button, details);
}

void LockAwarePrompts::about(QWidget *parent, const QString &title, const QString &text)
{
    // An about box has no answer to give, so it is queued whenever the session is locked and never
    // waits.
    if (locked()) {
        held_.push_back({parent, true, Box::Information, title, text, Box::Ok, {}});
        return;
    }
    target().about(parent, title, text);
}

// A cancelled wait gives -1, which is no position in `buttons`; callers have to test for it before
// using the result as an index.
int LockAwarePrompts::choose(QWidget *parent, Box::Icon icon, const QString &title,
                             const QString &text, const QStringList &buttons, int default_index,
                             const QList<int> &disabled, const QString &details)
{
    if (!wait_for_unlock())
        return -1;
    // The target is looked up after the wait, so an implementation replaced during the lock is the
    // one that asks.
    return target().choose(parent, icon, title, text, buttons, default_index, disabled, details);
}

// Without an unlock the answer is nullopt, which stays distinct from an empty text that was really
// entered.
std::optional<QString> LockAwarePrompts::get_text(QWidget *parent, const QString &title,
                                                  const QString &label, Box::Echo mode,
                                                  const QString &text)
{
    if (!wait_for_unlock())
        return std::nullopt;
    return target().get_text(parent, title, label, mode, text);
}

std::optional<QString> LockAwarePrompts::get_multiline_text(QWidget *parent, const QString &title,
                                                            const QString &label,
                                                            const QString &text)
{
    if (!wait_for_unlock())
        return std::nullopt;
    return target().get_multiline_text(parent, title, label, text);
}

std::optional<int> LockAwarePrompts::get_int(QWidget *parent, const QString &title,
                                             const QString &label, int value, int min, int max,
                                             int step)
{
    // nullopt rather than `value`, so a caller cannot mistake the starting number for one the user
    // confirmed.
    if (!wait_for_unlock())
        return std::nullopt;
    return target().get_int(parent, title, label, value, min, max, step);
}

std::optional<QString> LockAwarePrompts::get_item(QWidget *parent, const QString &title,
                                                  const QString &label, const QStringList &items,
                                                  int current, bool editable)
{
    if (!wait_for_unlock())
        return std::nullopt;
    return target().get_item(parent, title, label, items, current, editable);
}

std::optional<QColor> LockAwarePrompts::get_color(QWidget *parent, const QColor &initial,
                                                  const QString &title)
{
    if (!wait_for_unlock())
        return std::nullopt;
    return target().get_color(parent, initial, title);
}

QString LockAwarePrompts::open_file(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter)
{
    // An empty path stands for "nothing chosen"; the other path prompts below answer a cancelled
    // wait in the same way, open_files() with an empty list.
    if (!wait_for_unlock())
        return {};
    return target().open_file(parent, caption, dir, filter);
}

QStringList LockAwarePrompts::open_files(QWidget *parent, const QString &caption,
                                         const QString &dir, const QString &filter)
{
    if (!wait_for_unlock())
        return {};
    return target().open_files(parent, caption, dir, filter);
}

QString LockAwarePrompts::save_file(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter)
{
    if (!wait_for_unlock())
        return {};
    return target().save_file(parent, caption, dir, filter);
}

QString LockAwarePrompts::existing_directory(QWidget *parent, const QString &caption,
                                             const QString &dir)
{
    if (!wait_for_unlock())
        return {};
    return target().existing_directory(parent, caption, dir);
}

int LockAwarePrompts::exec_dialog(QDialog &dialog)
{
    // The dialog is never run in this case, so its fields hold whatever the caller put there and
    // the caller sees an ordinary rejection.
    if (!wait_for_unlock())
        return QDialog::Rejected;
    return target().exec_dialog(dialog);
}

} // namespace tvm
