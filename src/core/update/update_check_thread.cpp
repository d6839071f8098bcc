/*
 * Runs a single update check away from the owner's thread, using a configuration copied in the
 * constructor, and turns its return value or exception into a signal.
 */
#include "update_check_thread.h"

#include "base/error.h"
#include "core/update/app_updater.h"

namespace tvm {

UpdateCheckThread::UpdateCheckThread(const AppUpdater &updater, const QString &current_version,
                                     QObject *parent)
    : QThread(parent)
    , config_(updater.check_config())
    , current_version_(current_version)
{ }

UpdateCheckThread::~UpdateCheckThread()
{
    requestInterruption();
    wait();
}

void UpdateCheckThread::run()
{
    try {
        const std::optional<QJsonObject> release = check_update_service(
            config_, current_version_, [this] { return isInterruptionRequested(); });
        // A check that was interrupted has no meaningful answer, so it ends without sending a
        // result.
        if (!isInterruptionRequested())
            emit result(release);
    } catch (const std::exception &e) {
        emit failed(error_text(e));
    } catch (...) {
        emit failed(QStringLiteral("unknown error"));
    }
}

} // namespace tvm
