// A logged-in session that records patient activity in the audit log and then waits to be
// killed: the crash test looks at what such a process leaves on disk and on its console.
// Usage: tvm_session_probe <data dir> <user> <password> <case id> <case file>
#include "core/security/audit_logger.h"
#include "scripted_prompts.h"
#include "ui/security/login_dialog.h"
#include "ui/security/security_session.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QString user = QString::fromLocal8Bit(argv[2]);
    const QString password = QString::fromLocal8Bit(argv[3]);

    tvm::test::ScriptedPrompts prompts;
    prompts.push_dialog([&](QDialog &d) {
        auto &login = dynamic_cast<tvm::LoginDialog &>(d);
        login.username_input()->setText(user);
        login.password_input()->setText(password);
        login.login_button()->click();
        return login.result();
    });
    QMainWindow window;
    tvm::SecuritySession session(&window, prompts,
                                 {dir.filePath(QStringLiteral("security_config.json")),
                                  dir.filePath(QStringLiteral("users.encrypted")),
                                  dir.filePath(QStringLiteral("audit_log.csv")),
                                  dir.filePath(QStringLiteral(".tavimora_salt")),
                                  dir.filePath(QStringLiteral("default_admin.json"))});
    if (!session.perform_login())
        return 3;
    session.audit_logger()->log_create(user, QString::fromLocal8Bit(argv[4]));
    session.audit_logger()->log_access(user, QString::fromLocal8Bit(argv[5]),
                                       QStringLiteral("Load case access"));
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}
