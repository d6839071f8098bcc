/*
 * Opens the download page for the menu action and, on a separate path, runs the self-update check
 * on a thread and shows its answer. The silent flag stored when a check starts suppresses the
 * "latest version" and error boxes, but a release that was found is shown either way. The outcome
 * of an earlier installation is turned into an audit event or a delayed warning.
 */
#include "update_controller.h"

#include "base/console.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/update/app_updater.h"
#include "core/update/update_check_thread.h"
#include "ui/common/action_registry.h"
#include "update_actions.h"

#include <QAction>
#include <QDesktopServices>
#include <QTimer>

namespace tvm {

UpdateController::UpdateController(AppUpdater &updater, Prompts &prompts, QWidget *window,
                                   const QString &current_version, QObject *parent)
    : QObject(parent)
    , updater_(updater)
    , prompts_(prompts)
    , window_(window)
    , current_version_(current_version)
    , open_url_([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{ }

UpdateController::~UpdateController()
{
    // The thread is a child, deleted by the QObject base only after this class's members are gone.
    // Disconnecting first keeps a late result from reaching the handlers.
    if (update_thread_)
        update_thread_->disconnect(this);
}

void UpdateController::register_actions(ActionRegistry &registry)
{
    connect(registry.add(update_action::CHECK_FOR_UPDATES, tr("Check for Updates...")),
            &QAction::triggered, this, [this] { check_for_updates(); });
}

void UpdateController::check_for_updates(bool silent)
{
    if (silent)
        return;
    const QUrl page = updater_.options().download_page;
    // An unset opener is treated like one that fails: both end in the console line.
    if (!open_url_ || !open_url_(page))
        print_line(QStringLiteral("Could not open the download page %1").arg(page.toString()));
}

UpdateCheckThread *UpdateController::start_update_check(bool silent)
{
    if (update_thread_ && update_thread_->isRunning())
        return update_thread_;
    // Set only for a new check. A loud call that gets a running silent check back leaves it silent
    // unless set_update_check_silent is called.
    update_check_silent_ = silent;
    auto *thread = new UpdateCheckThread(updater_, current_version_, this);
    connect(thread, &UpdateCheckThread::result, this, &UpdateController::_on_update_check_result);
    connect(thread, &UpdateCheckThread::failed, this, &UpdateController::_on_update_check_failed);
    // The thread deletes itself through the event loop, and the QPointer then turns null. Until
    // then it can point to a finished thread, hence the isRunning() tests beside the null tests.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    update_thread_ = thread;
    thread->start();
    return thread;
}

UpdateCheckThread *UpdateController::update_thread() const
{
    return update_thread_;
}

bool UpdateController::stop_update_check(int ms)
{
    if (!update_thread_ || !update_thread_->isRunning())
        return true;
    // This only sets a flag that the thread has to poll. If the wait times out, the result is
    // false and the check may still be running.
    update_thread_->requestInterruption();
    return update_thread_->wait(ms);
}

void UpdateController::_on_update_check_result(const std::optional<QJsonObject> &release)
{
    // Qt does not support exceptions leaving a slot, so a failure to show the answer ends as a
    // console line.
    try {
        if (release) {
            _show_update_dialog(*release);
            return;
        }
        if (!update_check_silent_)
            prompts_.information(
                window_, QStringLiteral("Check for Updates"),
                QStringLiteral("You are running the latest version (v%1).").arg(current_version_));
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Update check result not shown: %1").arg(error_text(e)));
    }
}

void UpdateController::_on_update_check_failed(const QString &message)
{
    if (update_check_silent_)
        return;
    prompts_.warning(window_, QStringLiteral("Check for Updates"),
                     QStringLiteral("Error checking for updates: %1").arg(message));
}

void UpdateController::_show_update_dialog(const QJsonObject &release)
{
    UpdateDialog dialog(updater_, prompts_, release, current_version_, open_url_, window_);
    prompts_.exec_dialog(dialog);
}

void UpdateController::report_previous_update()
{
    const AppUpdater::ApplyOutcome outcome = updater_.take_apply_outcome(current_version_);
    switch (outcome.kind) {
    case AppUpdater::ApplyOutcome::None:
        return;
    case AppUpdater::ApplyOutcome::Applied: {
        const QString details = QStringLiteral("Updated from v%1 to v%2")
                                    .arg(outcome.from_version, outcome.to_version);
        print_line(details);
        if (audit_)
            audit_(EVENT_UPDATE_APPLIED, details);
        return;
    }
    case AppUpdater::ApplyOutcome::Failed:
        break;
    }
    // Only a failed installation gets this far; the other outcomes have returned.
    const QString text = QStringLiteral("The update to Tavimora v%1 could not be installed:\n%2"
                                        "\n\nYou are running v%3.")
                             .arg(outcome.to_version, outcome.message, current_version_);
    print_line(QStringLiteral("Update failed: %1").arg(outcome.message));
    // The zero timer delays the box until the event loop runs. The text is captured by value
    // because this function has returned by then, and `this` as context cancels the call if the
    // controller is destroyed first.
    QTimer::singleShot(0, this, [this, text] {
        try {
            prompts_.warning(window_, QStringLiteral("Update Failed"), text);
        } catch (const std::exception &e) {
            print_line(QStringLiteral("Update failure not shown: %1").arg(error_text(e)));
        }
    });
}

} // namespace tvm
