#include "core/update/app_updater.h"
#include "core/update/update_check_thread.h"
#include "fake_install.h"
#include "local_http_server.h"
#include "qt_printers.h"
#include "scripted_prompts.h"
#include "test_support.h"
#include "ui/update/update_controller.h"
#include "ui/update/update_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

using namespace tvm;
using tvm::test::LocalHttpServer;
using tvm::test::ScriptedPrompts;

namespace {

QJsonObject release_for(const QUrl &download, const QString &checksum, const QString &minimum = {})
{
    QJsonObject release {{"version", "1.0.10"},
                         {"changelog", "Faster saving.\n<b>not bold</b>"},
                         {"platforms",
                          QJsonObject {{"linux",
                                        QJsonObject {{"download_url", download.toString()},
                                                     {"checksum_sha256", checksum}}}}}};
    if (!minimum.isEmpty())
        release.insert("min_required_version", minimum);
    return release;
}

QStringList label_texts(const QWidget &w)
{
    QStringList texts;
    for (const QLabel *label : w.findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

class UpdateUiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server_ = std::make_unique<LocalHttpServer>();
        UpdaterOptions options;
        options.staging_dir = root_.filePath("staging");
        options.service_url = server_->url("/");
        options.download_page = QUrl("https://example.org/download");
        options.releases_page = QUrl("https://example.org/releases");
        options.platform = "linux";
        options.executable
            = test::make_self_contained_install(root_.filePath("app"), {{"bin/tavimora", "old"}});
        options.start_detached
            = [this](const QString &program, const QStringList &args, const QString &) {
                  started_.append(program + ' ' + args.join(' '));
                  return true;
              };
        options.quit = [this] {
            ++quits_;
        };
        updater_ = std::make_unique<AppUpdater>(options, nullptr);
        controller_ = std::make_unique<UpdateController>(*updater_, prompts_, nullptr, "1.0.8");
        controller_->set_url_opener([this](const QUrl &url) {
            opened_.append(url);
            return true;
        });
        controller_->set_audit_writer([this](const QString &type, const QString &details) {
            audits_.append(type + " | " + details);
        });
    }

    // Pushes a dialog script that clicks "Update Now", runs `between` once the first attempt
    // has ended (answering the failure question is the test's business), and then, when
    // asked, makes a second attempt; it ends when the application quits or a failure ends it.
    void script_update(std::function<void(UpdateDialog &)> check_dialog,
                       std::function<void(UpdateDialog &)> between = {})
    {
        prompts_.push_dialog([this, check_dialog, between](QDialog &d) {
            auto &dialog = dynamic_cast<UpdateDialog &>(d);
            if (check_dialog)
                check_dialog(dialog);
            const auto attempt = [&] {
                const qsizetype asked = prompts_.asked().size();
                dialog.update_button()->click();
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return quits_ > 0 || qsizetype(prompts_.asked().size()) > asked; },
                    20000));
            };
            attempt();
            if (between) {
                between(dialog);
                attempt();
            }
            tvm::test::run_events_until_idle(); // a handler connected twice would have run
            return int(QDialog::Rejected);
        });
    }

    QTemporaryDir root_;
    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<AppUpdater> updater_;
    ScriptedPrompts prompts_;
    std::unique_ptr<UpdateController> controller_;
    QList<QUrl> opened_;
    QStringList audits_;
    QStringList started_;
    int quits_ = 0;
};

} // namespace

TEST_F(UpdateUiTest, CheckForUpdatesOpensTheDownloadPageOnly)
{
    controller_->check_for_updates();
    EXPECT_EQ(opened_, QList<QUrl> {QUrl("https://example.org/download")});
    controller_->check_for_updates(true);
    EXPECT_EQ(opened_.size(), 1);
    EXPECT_TRUE(prompts_.asked().empty());
    EXPECT_TRUE(server_->requests().isEmpty());
    EXPECT_EQ(controller_->update_thread(), nullptr);
}

TEST_F(UpdateUiTest, CheckResultsSpeakUnlessSilent)
{
    controller_->_on_update_check_result(std::nullopt);
    controller_->_on_update_check_failed("service unreachable");
    ASSERT_EQ(prompts_.asked().size(), 2u);
    EXPECT_EQ(prompts_.asked()[0].title, "Check for Updates");
    EXPECT_EQ(prompts_.asked()[0].text, "You are running the latest version (v1.0.8).");
    EXPECT_EQ(prompts_.asked()[0].icon, Box::Information);
    EXPECT_EQ(prompts_.asked()[1].title, "Check for Updates");
    EXPECT_EQ(prompts_.asked()[1].text, "Error checking for updates: service unreachable");
    EXPECT_EQ(prompts_.asked()[1].icon, Box::Warning);

    prompts_.clear();
    controller_->set_update_check_silent(true);
    controller_->_on_update_check_result(std::nullopt);
    controller_->_on_update_check_failed("service unreachable");
    EXPECT_TRUE(prompts_.asked().empty());

    // A newer version shows the dialog even after a silent check.
    controller_->_on_update_check_result(QJsonObject {{"version", "1.0.10"}});
    EXPECT_EQ(prompts_.titles(), QStringList {"Update Available"});
}

TEST_F(UpdateUiTest, CheckThreadLeadsToTheDialogOrTheAnswer)
{
    server_->set("/releases/check", LocalHttpServer::json(R"({"version":"1.0.10"})"));
    UpdateCheckThread *thread = controller_->start_update_check(false);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(controller_->start_update_check(false), thread); // one at a time
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts_.asked().empty(); }, tvm::test::PATIENCE_MS));
    EXPECT_EQ(prompts_.titles(), QStringList {"Update Available"});
    EXPECT_TRUE(controller_->stop_update_check(1000));

    prompts_.clear();
    server_->set("/releases/check", LocalHttpServer::json(R"({"version":"1.0.8"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->update_thread() == nullptr; },
                                tvm::test::PATIENCE_MS));
    controller_->start_update_check(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts_.asked().empty(); }, tvm::test::PATIENCE_MS));
    EXPECT_EQ(prompts_.asked().front().text, "You are running the latest version (v1.0.8).");

    prompts_.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->update_thread() == nullptr; },
                                tvm::test::PATIENCE_MS));
    controller_->start_update_check(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->update_thread() == nullptr; },
                                tvm::test::PATIENCE_MS));
    EXPECT_TRUE(prompts_.asked().empty());
}

TEST_F(UpdateUiTest, DialogShowsTheOfferAndItsChangelog)
{
    UpdateDialog dialog(*updater_, prompts_, release_for(QUrl("https://x/t.tar.gz"), "ab"), "1.0.8",
                        {});
    EXPECT_EQ(dialog.windowTitle(), "Update Available");
    EXPECT_EQ(dialog.minimumWidth(), 450);
    EXPECT_FALSE(dialog.mandatory());
    const QStringList labels = label_texts(dialog);
    EXPECT_TRUE(labels.contains("<h3>Tavimora v1.0.10 is available</h3>"
                                "<p>You are currently running v1.0.8.</p>"));
    EXPECT_TRUE(labels.contains("<b>What's new:</b>"));
    EXPECT_FALSE(labels.contains("<b style='color: #e74c3c;'>This is a required update.</b>"));
    const auto *changelog = dialog.findChild<QTextEdit *>();
    ASSERT_NE(changelog, nullptr);
    EXPECT_EQ(changelog->toPlainText(), "Faster saving.\n<b>not bold</b>");
    EXPECT_TRUE(changelog->isReadOnly());
    EXPECT_EQ(changelog->maximumHeight(), 150);
    EXPECT_EQ(dialog.remind_button()->text(), "Remind Me Later");
    EXPECT_TRUE(dialog.remind_button()->isEnabled());
    EXPECT_EQ(dialog.update_button()->text(), "Update Now");
    EXPECT_TRUE(dialog.update_button()->isDefault());
    EXPECT_TRUE(dialog.progress_bar()->isHidden());
    EXPECT_TRUE(dialog.status_label()->isHidden());
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    // No changelog, no version, and a version that would be markup.
    UpdateDialog bare(*updater_, prompts_, QJsonObject {}, "1.0.8", {});
    EXPECT_TRUE(label_texts(bare).contains("<h3>Tavimora vunknown is available</h3>"
                                           "<p>You are currently running v1.0.8.</p>"));
    EXPECT_EQ(bare.findChild<QTextEdit *>(), nullptr);
    UpdateDialog markup(*updater_, prompts_, QJsonObject {{"version", "<img src=x>"}}, "1.0.8", {});
    EXPECT_TRUE(label_texts(markup).contains("<h3>Tavimora v&lt;img src=x&gt; is available</h3>"
                                             "<p>You are currently running v1.0.8.</p>"));
}

TEST_F(UpdateUiTest, MandatoryUpdateCannotBePutOff)
{
    UpdateDialog dialog(*updater_, prompts_, release_for(QUrl("https://x/t.tar.gz"), "ab", "1.0.9"),
                        "1.0.8", {});
    EXPECT_TRUE(dialog.mandatory());
    EXPECT_TRUE(
        label_texts(dialog).contains("<b style='color: #e74c3c;'>This is a required update.</b>"));
    EXPECT_FALSE(dialog.remind_button()->isEnabled());
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    // Neither Escape nor a close request puts it off.
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, tvm::test::PATIENCE_MS));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(UpdateUiTest, EscapeRemindsLaterWhenTheUpdateIsOptional)
{
    UpdateDialog dialog(*updater_, prompts_, release_for(QUrl("https://x/t.tar.gz"), "ab"), "1.0.8",
                        {});
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, tvm::test::PATIENCE_MS));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(UpdateUiTest, UpdateNowDownloadsWithProgressAndApplies)
{
    const QByteArray body = test::random_bytes(3 * 1048576 + 5000);
    server_->set("/dl/tavimora-1.0.10.tar.gz", LocalHttpServer::ok(body));
    QStringList statuses;
    int max_seen = -1;
    script_update([&](UpdateDialog &dialog) {
        QObject::connect(dialog.progress_bar(), &QProgressBar::valueChanged, &dialog, [&] {
            statuses << dialog.status_label()->text();
            max_seen = dialog.progress_bar()->maximum();
        });
    });
    controller_->_show_update_dialog(
        release_for(server_->url("/dl/tavimora-1.0.10.tar.gz"), test::sha256_of(body)));

    EXPECT_EQ(quits_, 1);
    // Audited only when the next start runs the new version.
    EXPECT_TRUE(audits_.isEmpty());
    EXPECT_EQ(test::read_file(root_.filePath("staging/update_state.txt")),
              "from=1.0.8\nto=1.0.10\n");
    ASSERT_EQ(started_.size(), 1);
    EXPECT_EQ(started_.front(), "/bin/bash " + root_.filePath("staging/_update.sh"));
    EXPECT_EQ(max_seen, body.size());
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.front(), "Downloading... 0.1 / 3.0 MB");
    EXPECT_EQ(statuses.last(), "Downloading... 3.0 / 3.0 MB");
    EXPECT_EQ(prompts_.titles(), QStringList {"Update Available"}); // no other box
}

TEST_F(UpdateUiTest, UnknownSizeKeepsTheBarBusyUntilTheEnd)
{
    const QByteArray body = test::random_bytes(4 * 65536);
    server_->set("/dl/t.tar.gz", LocalHttpServer::ok(body, LocalHttpServer::Mode::NoContentLength));
    bool busy_throughout = true;
    int reports = 0;
    QString final_status;
    script_update([&](UpdateDialog &dialog) {
        QObject::connect(updater_.get(), &AppUpdater::download_progress, &dialog, [&] {
            ++reports;
            busy_throughout = busy_throughout && dialog.progress_bar()->maximum() == 0
                && !dialog.progress_bar()->isHidden();
            final_status = dialog.status_label()->text();
        });
    });
    controller_->_show_update_dialog(
        release_for(server_->url("/dl/t.tar.gz"), test::sha256_of(body)));
    EXPECT_EQ(quits_, 1);
    EXPECT_GE(reports, 4);
    EXPECT_TRUE(busy_throughout);
    EXPECT_EQ(final_status, "Downloading update...");
}

TEST_F(UpdateUiTest, AFailureOffersTheReleasesPageAndASecondAttemptRunsOnce)
{
    const QByteArray body = test::random_bytes(2 * 65536);
    const QString path = "/dl/t.tar.gz";
    server_->set(path, LocalHttpServer::status(404, "Not Found"));
    prompts_.push(int(Box::Yes)); // "Download Failed": yes, the releases page

    script_update({}, [&](UpdateDialog &dialog) {
        EXPECT_EQ(dialog.status_label()->text(),
                  "Update failed: Download failed: HTTP 404 Not Found");
        EXPECT_TRUE(dialog.update_button()->isEnabled());
        EXPECT_TRUE(dialog.remind_button()->isEnabled());
        EXPECT_EQ(quits_, 0);
        server_->set(path, LocalHttpServer::ok(body));
    });
    controller_->_show_update_dialog(release_for(server_->url(path), test::sha256_of(body)));

    ASSERT_EQ(prompts_.asked().size(), 2u);
    const auto &question = prompts_.asked()[1];
    EXPECT_EQ(question.title, "Download Failed");
    EXPECT_EQ(question.text,
              "The automatic download failed:\nDownload failed: HTTP 404 Not Found"
              "\n\nWould you like to download the update manually?");
    EXPECT_EQ(opened_, QList<QUrl> {QUrl("https://example.org/releases")});
    // The second attempt: handled once.
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(started_.size(), 1);
    EXPECT_EQ(server_->count(path), 2);
}

TEST_F(UpdateUiTest, AMandatoryUpdateStaysMandatoryAfterAFailure)
{
    const QByteArray body = test::random_bytes(65536);
    server_->set("/dl/t.tar.gz", LocalHttpServer::ok(body));
    prompts_.push(int(Box::No));
    bool remind_enabled = true;
    QString status;
    script_update([&](UpdateDialog &) {},
                  [&](UpdateDialog &dialog) {
                      remind_enabled = dialog.remind_button()->isEnabled();
                      status = dialog.status_label()->text();
                      EXPECT_TRUE(dialog.update_button()->isEnabled());
                  });
    // Wrong checksum on the first attempt; the second attempt fails the same way.
    prompts_.push(int(Box::No));
    controller_->_show_update_dialog(
        release_for(server_->url("/dl/t.tar.gz"), test::sha256_of("other"), "1.0.9"));
    EXPECT_FALSE(remind_enabled);
    EXPECT_TRUE(status.startsWith("Update failed: Checksum mismatch: expected "));
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(audits_.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root_.filePath("staging/t.tar.gz")));
    EXPECT_EQ(prompts_.titles(),
              QStringList({"Update Available", "Download Failed", "Download Failed"}));
}

TEST_F(UpdateUiTest, ClosingTheDialogMidDownloadCancelsIt)
{
    const QByteArray body = test::random_bytes(4 * 65536);
    server_->set("/dl/t.tar.gz", LocalHttpServer::ok(body, LocalHttpServer::Mode::StallHalfway));
    prompts_.push_dialog([&](QDialog &d) {
        auto &dialog = dynamic_cast<UpdateDialog &>(d);
        QSignalSpy progress(updater_.get(), &AppUpdater::download_progress);
        dialog.update_button()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return progress.count() > 0; }, tvm::test::PATIENCE_MS));
        return int(QDialog::Rejected);
    });
    controller_->_show_update_dialog(
        release_for(server_->url("/dl/t.tar.gz"), test::sha256_of(body)));
    EXPECT_FALSE(updater_->is_downloading());
    EXPECT_FALSE(QFileInfo::exists(root_.filePath("staging/t.tar.gz")));
    EXPECT_EQ(prompts_.titles(), QStringList {"Update Available"});
}

namespace {

// Stands in for the main window: it queues the application's quit when it closes.
class QuittingWindow final : public QWidget
{
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        QWidget::closeEvent(event);
    }
};

} // namespace

TEST_F(UpdateUiTest, AMandatoryUpdateReallyQuitsTheApplicationOnceApplied)
{
    const QByteArray body = test::random_bytes(2 * 65536);
    server_->set("/dl/t.tar.gz", LocalHttpServer::ok(body));
    UpdaterOptions options = updater_->options();
    options.quit = {}; // the application's own quit
    AppUpdater updater(options, nullptr);

    QuittingWindow window;
    window.show();
    bool dialog_finished = false;
    int dialog_result = -1;
    QTimer::singleShot(0, &window, [&] {
        UpdateDialog dialog(
            updater, prompts_,
            release_for(server_->url("/dl/t.tar.gz"), test::sha256_of(body), "1.0.9"), "1.0.8", {},
            &window);
        ASSERT_TRUE(dialog.mandatory());
        QObject::connect(&dialog, &QDialog::finished, &dialog, [&] { dialog_finished = true; });
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.update_button()->click(); });
        dialog_result = dialog.exec();
        EXPECT_TRUE(dialog.applying());
    });
    // Only a failure ever waits this long: the quit was cancelled.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    watchdog.start(60000);

    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(dialog_finished);
    EXPECT_EQ(dialog_result, QDialog::Rejected);
    EXPECT_EQ(window.closes, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(started_.size(), 1);
}

TEST_F(UpdateUiTest, APackagedCopyIsSentToItsPackageManagerAndTheDownloadPage)
{
    UpdaterOptions options = updater_->options();
    options.executable = root_.filePath("usr/bin/tavimora"); // no manifest: a package's program
    test::put_file(options.executable, "x", true);
    AppUpdater packaged(options, nullptr);
    UpdateDialog dialog(packaged, prompts_,
                        release_for(server_->url("/dl/t.tar.gz"), "ab", "1.0.9"), "1.0.8",
                        [this](const QUrl &url) {
                            opened_.append(url);
                            return true;
                        });
    EXPECT_TRUE(dialog.mandatory());
    EXPECT_FALSE(dialog.self_update());
    const QString advice = label_texts(dialog).filter("package manager").value(0);
    EXPECT_TRUE(advice.contains("does not update itself")) << advice.toStdString();
    EXPECT_TRUE(advice.contains("sudo apt update && sudo apt upgrade"));
    // Required or not, the user cannot be held: only the package manager can update.
    EXPECT_TRUE(dialog.remind_button()->isEnabled());
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(dialog.update_button()->text(), "Open Download Page");

    dialog.show();
    dialog.update_button()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(opened_, QList<QUrl> {QUrl("https://example.org/download")});
    EXPECT_EQ(server_->count("/dl/t.tar.gz"), 0);
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_EQ(quits_, 0);
}

TEST_F(UpdateUiTest, TheNextStartAuditsAnAppliedUpdateAndReportsAFailedOne)
{
    const QString state = root_.filePath("staging/update_state.txt");
    test::put_file(state, "from=1.0.7\nto=1.0.8\nresult=installed\n");
    controller_->report_previous_update();
    EXPECT_EQ(audits_, QStringList {"UPDATE_APPLIED | Updated from v1.0.7 to v1.0.8"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts_.asked().empty());

    test::put_file(state,
                   "from=1.0.8\nto=1.0.10\nresult=failed\nmessage=could not write "
                   "/opt/t/bin/tavimora; the previous version was restored.\n");
    controller_->report_previous_update();
    EXPECT_EQ(audits_.size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompts_.asked().empty(); }, 10000));
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.asked()[0].title, "Update Failed");
    EXPECT_EQ(prompts_.asked()[0].text,
              "The update to Tavimora v1.0.10 could not be installed:\ncould not write "
              "/opt/t/bin/tavimora; the previous version was restored.\n\nYou are running "
              "v1.0.8.");
    EXPECT_FALSE(QFileInfo::exists(state));
}
