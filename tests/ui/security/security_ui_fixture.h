#pragma once

#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "core/security/authentication_manager.h"
#include "ui/security/login_dialog.h"
#include "scripted_prompts.h"
#include "ui/security/security_session.h"
#include "security_test_support.h"
#include "test_support.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>

namespace tvm::test {

// Stands in for the main window: its close handler runs the security part of closing.
class FakeMainWindow final : public QMainWindow
{
public:
    std::function<void()> on_close;
    int close_events = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++close_events;
        if (on_close)
            on_close();
        QMainWindow::closeEvent(event);
    }
};

// A login-dialog script: types the name and password and presses "Login" (once per
// password given); gives the dialog's result.
inline ScriptedPrompts::DialogScript login_with(const QString &username,
                                                const QStringList &passwords)
{
    return [=](QDialog &d) {
        auto &login = dynamic_cast<LoginDialog &>(d);
        login.username_input()->setText(username);
        for (const QString &pw : passwords) {
            login.password_input()->setText(pw);
            login.login_button()->click();
        }
        return login.result();
    };
}

// A temporary data directory with the security files' paths.
class SecurityDir
{
public:
    SecurityPaths paths() const
    {
        return {file(QStringLiteral("security_config.json")),
                file(QStringLiteral("users.encrypted")), file(QStringLiteral("audit_log.csv")),
                file(QStringLiteral(".tavimora_salt")), file(QStringLiteral("default_admin.json"))};
    }
    QString file(const QString &name) const { return dir.filePath(name); }

    // Makes the account (cost-4 hashes under FastHashing).
    void add_account(const QString &name, const QString &password,
                     const QString &role = QStringLiteral("admin")) const
    {
        AuthenticationManager m(file(QStringLiteral("users.encrypted")));
        m.create_user(name, password, role);
    }
    // Every audit row: the plain log's, and with the session's key also the encrypted log's
    // and the journal's.
    QList<AuditRecord> audit_rows(std::shared_ptr<const EncryptionHandler> key = nullptr) const
    {
        return AuditLogger(file(QStringLiteral("audit_log.csv")), std::move(key))
            .generate_report();
    }

    QTemporaryDir dir;
};

inline QStringList describe(const QList<AuditRecord> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << QStringList {r.value(QStringLiteral("Event Type")), r.value(QStringLiteral("User")),
                            r.value(QStringLiteral("Action")), r.value(QStringLiteral("Success"))}
                   .join(QLatin1Char('|'));
    return out;
}

} // namespace tvm::test
