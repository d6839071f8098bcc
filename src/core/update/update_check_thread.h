#pragma once

#include "core/update/update_service.h"

#include <QJsonObject>
#include <QString>
#include <QThread>

#include <optional>

namespace tvm {

class AppUpdater;

// Runs one update check (AppUpdater::check_for_update) on its own thread and reports it with
// one queued signal. It copies what it needs from the updater, so the updater may go first.
// An interruption request ends the check within a tenth of a second; deleting the thread
// asks for that and waits.
class UpdateCheckThread final : public QThread
{
    Q_OBJECT

public:
    UpdateCheckThread(const AppUpdater &updater, const QString &current_version,
                      QObject *parent = nullptr);
    ~UpdateCheckThread() override;

signals:
    void result(const std::optional<QJsonObject> &release);
    void failed(const QString &message);

protected:
    void run() override;

private:
    UpdateCheckConfig config_;
    QString current_version_;
};

} // namespace tvm
