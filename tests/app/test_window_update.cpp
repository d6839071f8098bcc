// A mandatory update met by the real main window: its dialog is open, the download is applied
// (the apply script started), and the application's own quit closes the window and ends the
// application's event loop; nothing in the window holds the quit back.
#include "window_fixture.h"
#include "window_probe.h"

#include "core/update/app_updater.h"
#include "fake_install.h"
#include "local_http_server.h"
#include "ui/update/update_controller.h"
#include "ui/update/update_dialog.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using namespace tvm;
using tvm::test::LocalHttpServer;

TEST_F(WindowTest, AMandatoryUpdateClosesTheWindowAndEndsTheApplication)
{
    LocalHttpServer server; // served by this thread's event loop
    const QByteArray body = test::random_bytes(2 * 65536);
    server.set("/dl/t.tar.gz", LocalHttpServer::ok(body));
    const QJsonObject release {
        {"version", "1.0.10"},
        {"min_required_version", "1.0.9"}, // this build is 1.0.8: the update is mandatory
        {"platforms",
         QJsonObject {{"linux",
                       QJsonObject {{"download_url", server.url("/dl/t.tar.gz").toString()},
                                    {"checksum_sha256", test::sha256_of(body)}}}}}};
    server.set("/releases/check", LocalHttpServer::json(QJsonDocument(release).toJson()));

    QTemporaryDir install;
    QStringList started;
    updater_options = [&](UpdaterOptions &options) {
        options.service_url = server.url("/");
        options.platform = "linux";
        options.staging_dir = install.filePath("staging");
        options.executable
            = test::make_self_contained_install(install.filePath("app"), {{"bin/tavimora", "old"}});
        // The script is noted, not run; the quit is the application's own.
        options.start_detached
            = [&](const QString &program, const QStringList &args, const QString &) {
                  started << program + ' ' + args.join(' ');
                  return true;
              };
    };
    auto window = make_window(true);

    bool mandatory = false;
    bool applying = false;
    int dialog_result = -1;
    prompts->push_dialog([&](QDialog &d) {
        auto &dialog = dynamic_cast<UpdateDialog &>(d);
        mandatory = dialog.mandatory();
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.update_button()->click(); });
        dialog_result = dialog.exec(); // the dialog really open, in its own event loop
        applying = dialog.applying();
        return dialog_result;
    });
    QTimer::singleShot(0, window.get(),
                       [&] { probe(window).update_controller().start_update_check(false); });
    // Only a failure ever waits this long: the quit never came or was cancelled.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    watchdog.start(60000);

    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(mandatory);
    EXPECT_TRUE(applying);
    EXPECT_EQ(dialog_result, QDialog::Rejected);
    EXPECT_EQ(started, QStringList {"/bin/bash " + install.filePath("staging/_update.sh")});
    EXPECT_TRUE(probe(window).is_closing());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(prompts->titles(), QStringList {"Update Available"});
}
