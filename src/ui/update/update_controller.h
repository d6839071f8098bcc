#pragma once

#include "core/update/app_updater.h"
#include "ui/update/update_dialog.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

namespace tvm {

class ActionRegistry;
class Prompts;
class UpdateCheckThread;

// The main window's side of updates: "Check for Updates..." (which in this release opens the
// download page), and the self-update pipeline's check results and update dialog. The main
// window holds one, next to its AppUpdater; every box goes through its Prompts.
class UpdateController final : public QObject
{
    Q_OBJECT

public:
    UpdateController(AppUpdater &updater, Prompts &prompts, QWidget *window,
                     const QString &current_version, QObject *parent = nullptr);
    ~UpdateController() override;

    // Writes one audit event: its type and its details.
    using AuditWriter = std::function<void(const QString &event_type, const QString &details)>;
    static inline const QString EVENT_UPDATE_APPLIED = QStringLiteral("UPDATE_APPLIED");

    // Opening a web page (default: QDesktopServices::openUrl) and writing the audit event of
    // an applied update (default: none); tests and the main window replace them.
    void set_url_opener(UpdateDialog::UrlOpener open_url) { open_url_ = std::move(open_url); }
    void set_audit_writer(AuditWriter audit) { audit_ = std::move(audit); }

    // At start, before the staging folder is cleaned: an update applied before this start
    // that now runs is audited ("UPDATE_APPLIED", "Updated from v{from} to v{to}"); one that
    // failed is reported to the user in a warning box, once the event loop runs.
    void report_previous_update();

    // Registers "Check for Updates..." (update_actions.h), run by check_for_updates().
    void register_actions(ActionRegistry &registry);

    // Opens the download page in the default web browser; a silent call does nothing.
    void check_for_updates(bool silent = false);

    // Starts the self-update check on UpdateCheckThread; its answer goes to the two handlers
    // below. A check already running is returned instead of starting another.
    UpdateCheckThread *start_update_check(bool silent);
    // The running check, if any (the main window's `_update_thread`).
    UpdateCheckThread *update_thread() const;
    // Asks a running check to stop and waits up to `ms` for it; true when none runs now.
    bool stop_update_check(int ms);

    bool update_check_silent() const { return update_check_silent_; }
    void set_update_check_silent(bool silent) { update_check_silent_ = silent; }

    void _on_update_check_result(const std::optional<QJsonObject> &release);
    void _on_update_check_failed(const QString &message);
    void _show_update_dialog(const QJsonObject &release);

private:
    AppUpdater &updater_;
    Prompts &prompts_;
    QWidget *window_;
    QString current_version_;
    UpdateDialog::UrlOpener open_url_;
    AuditWriter audit_;
    QPointer<UpdateCheckThread> update_thread_;
    bool update_check_silent_ = false;
};

} // namespace tvm
