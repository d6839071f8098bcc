/*
 * Exercises the updater's decisions about addresses, file names, versions, checksums and leftover
 * state, and runs real checks and downloads against a LocalHttpServer on the loopback address. The
 * UpdaterTest fixture supplies a temporary staging folder, the server and make_updater; its
 * download helper turns the updater's signals into one Outcome. The server answers on the test's
 * own thread, so that thread's event loop has to keep running while a transfer is awaited. Tests
 * that need no transfer work directly on settings files, manifests and state files in temporary
 * folders.
 */
#include "core/update/app_updater.h"
#include "core/update/install_kind.h"
#include "core/update/update_check_thread.h"
#include "core/update/update_service.h"
#include "fake_install.h"
#include "local_http_server.h"
#include "qt_printers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <unistd.h>

using namespace tvm;
using tvm::test::LocalHttpServer;

TEST(AppUpdater, CleanupStagingRemovesLeftoversAndToleratesFailure)
{
    QTemporaryDir root;
    const QString staging = root.filePath("Tavimora/updates");
    QDir().mkpath(staging + "/nested");
    test::write_file(staging + "/tavimora.tar.gz", "partial");
    test::write_file(staging + "/nested/_update.sh", "#!/bin/bash");

    AppUpdater updater(staging, nullptr);
    updater.cleanup_staging();
    EXPECT_FALSE(QDir(staging).exists());
    updater.cleanup_staging(); // nothing left: no error

    // A folder that cannot be removed is left without a message.
    QDir().mkpath(staging);
    test::write_file(staging + "/locked", "x");
    // Without write permission on the folder its entries cannot be unlinked, while read and
    // execute still let the updater list them. The permissions are given back below so that the
    // temporary folder can delete itself at the end.
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::ExeOwner);
    updater.cleanup_staging();
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Root is not bound by the permission bits, so there the removal may succeed and the file's
    // survival proves nothing.
    if (geteuid() != 0) {
        EXPECT_TRUE(QFile::exists(staging + "/locked"));
    }
}

TEST(AppUpdater, SystemStagingFolderIsBelowHomeAndIgnoresDataOverride)
{
    test::ScopedDataDir data;
    EXPECT_EQ(AppUpdater::system_staging_dir(),
              QDir::homePath() + "/.local/share/Tavimora/updates");
    EXPECT_EQ(AppUpdater(nullptr).staging_dir(), AppUpdater::system_staging_dir());
}

TEST(AppUpdater, AddressesComeFromSettings)
{
    QTemporaryDir dir;
    AppSettings settings(dir.filePath("s.ini"));
    EXPECT_EQ(AppUpdater::download_page_url(settings).toString(),
              AppUpdater::DEFAULT_DOWNLOAD_PAGE);
    UpdaterOptions options = UpdaterOptions::from_settings(settings);
    EXPECT_EQ(options.service_url.toString(), AppUpdater::DEFAULT_SERVICE_URL);
    EXPECT_EQ(options.releases_page.toString(), AppUpdater::DEFAULT_RELEASES_PAGE);

    settings.set_text(AppSettings::DOWNLOAD_PAGE_URL, "https://downloads.example.org/get");
    settings.set_text(AppSettings::UPDATE_SERVICE_URL, "https://updates.example.org/v2");
    settings.set_text(AppSettings::RELEASES_PAGE_URL, "https://example.org/releases");
    EXPECT_EQ(AppUpdater::download_page_url(settings).toString(),
              "https://downloads.example.org/get");
    options = UpdaterOptions::from_settings(settings);
    EXPECT_EQ(options.service_url.toString(), "https://updates.example.org/v2");
    EXPECT_EQ(options.releases_page.toString(), "https://example.org/releases");
    EXPECT_EQ(options.download_page.toString(), "https://downloads.example.org/get");

    // Not an absolute web address: the default stays.
    for (const char *bad : {"relative/path", "file:///etc/passwd", "javascript:alert(1)", ""}) {
        // The store still holds the valid example address when the loop begins. A refused value
        // must therefore lead back to the built-in default, not to the last good setting.
        settings.set_text(AppSettings::DOWNLOAD_PAGE_URL, bad);
        EXPECT_EQ(AppUpdater::download_page_url(settings).toString(),
                  AppUpdater::DEFAULT_DOWNLOAD_PAGE)
            << bad;
    }
}

TEST(AppUpdater, OnlyHttpsOrThisMachineIsAccepted)
{
    const struct
    {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://updates.example.org/releases", true},
        {"http://updates.example.org/releases", false},
        {"http://127.0.0.1:8080/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:99/x", true},
        {"http://127.0.0.2/x", true},
        {"http://10.0.0.1/x", false},
        {"ftp://updates.example.org/x", false},
        {"file:///tmp/x", false},
        {"https:///no-host", false},
        {"/relative", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_allowed_update_url(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

// The name is judged after percent-decoding: %2E%2E counts as two dots and %25PATH%25 as %PATH%.
// The query plays no part, so the slash in ?token=a/b does no harm. The apply script's name is
// reserved without regard to case and for both endings, as _update.sh and _UPDATE.BAT show.
TEST(AppUpdater, DownloadFileNameIsAPlainName)
{
    const struct
    {
        const char *url;
        const char *name; // nullptr: refused
    } cases[] = {
        {"https://h/dl/tavimora-1.0.10-linux.tar.gz", "tavimora-1.0.10-linux.tar.gz"},
        {"https://h/dl/Tavimora_1.0.10+b2.zip?token=a/b", "Tavimora_1.0.10+b2.zip"},
        {"https://h/dl/..%2Fx", nullptr}, // an encoded separator
        {"https://h/dl/..%5Cx", nullptr}, // a backslash
        {"https://h/dl/..", nullptr},
        {"https://h/dl/%2E%2E", nullptr},
        {"https://h/dl/.", nullptr},
        {"https://h/dl/", nullptr},
        {"https://h", nullptr},
        {"https://h/dl/a'b.tar.gz", nullptr}, // a quote
        {"https://h/dl/a%22b.exe", nullptr},
        {"https://h/dl/a$(id).tar.gz", nullptr},
        {"https://h/dl/a%25PATH%25.exe", nullptr}, // % expands in batch files
        {"https://h/dl/a%20b.zip", nullptr},
        {"https://h/dl/a;b", nullptr},
        {"https://h/dl/a%60b", nullptr},
        {"https://h/dl/_update.sh", nullptr}, // the apply script's own name
        {"https://h/dl/_UPDATE.BAT", nullptr},
    };
    for (const auto &c : cases) {
        const auto name = AppUpdater::download_file_name(QUrl(QString::fromLatin1(c.url)));
        if (c.name)
            EXPECT_EQ(name.value_or(QStringLiteral("<refused>")), QString::fromLatin1(c.name))
                << c.url;
        else
            EXPECT_FALSE(name.has_value()) << c.url << " -> " << name->toStdString();
    }
}

namespace {

QJsonObject release_with(const QJsonObject &linux_entry, const QString &version = "1.0.10")
{
    return QJsonObject {{"version", version}, {"platforms", QJsonObject {{"linux", linux_entry}}}};
}

QJsonObject release_for(const QUrl &download, const QString &checksum)
{
    return release_with(
        QJsonObject {{"download_url", download.toString()}, {"checksum_sha256", checksum}});
}

// Members are destroyed in reverse order, so the server goes before the temporary folder. Updaters
// are locals of the test bodies and are gone before either, so no transfer outlives the server it
// talks to.
class UpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the path is set; the folder is not created, so the updater has to make it when a
        // download needs it.
        staging_ = root_.filePath("staging");
        server_ = std::make_unique<LocalHttpServer>();
    }

    std::unique_ptr<AppUpdater> make_updater(int download_timeout_ms = 30000,
                                             int check_timeout_ms = 2000)
    {
        UpdaterOptions options;
        options.staging_dir = staging_;
        // The server has to be running already, since the address contains its port. The address
        // ends in a slash and requests are still expected at /api/releases/check, so the updater
        // must not double it when joining.
        options.service_url = server_->url("/api/");
        options.platform = QStringLiteral("linux");
        options.check_timeout_ms = check_timeout_ms;
        options.download_timeout_ms = download_timeout_ms;
        options.quit = [] {
            ADD_FAILURE() << "the application must not quit";
        };
        return std::make_unique<AppUpdater>(std::move(options), nullptr);
    }

    // Runs one download and gives its outcome: the completed path, or "failed: <message>".
    struct Outcome
    {
        // With exactly one final signal, one of completed and failure is filled and the other
        // stays empty. Each progress pair holds the bytes received and the total, which is 0 when
        // the size is unknown.
        QString completed;
        QString failure;
        QList<QPair<qint64, qint64>> progress;
    };
    Outcome download(AppUpdater &updater, const QJsonObject &release)
    {
        Outcome outcome;
        int signals_seen = 0;
        // The lambdas below capture locals by reference. `context` is declared after those locals
        // and so is destroyed first, which cuts the connections before the captured variables go
        // away, even though the updater lives on and may be used for further downloads.
        QObject context;
        QObject::connect(&updater, &AppUpdater::download_progress, &context,
                         [&](qint64 done, qint64 total) {
                             outcome.progress.append({done, total});
                         });
        QObject::connect(&updater, &AppUpdater::download_complete, &context,
                         [&](const QString &path) {
                             outcome.completed = path;
                             ++signals_seen;
                         });
        QObject::connect(&updater, &AppUpdater::download_failed, &context,
                         [&](const QString &message) {
                             outcome.failure = message;
                             ++signals_seen;
                         });
        // The signals are connected before this call, so that even a refusal emitted during the
        // call itself is counted.
        updater.download_update(release);
        EXPECT_TRUE(QTest::qWaitFor([&] { return signals_seen > 0; }, 20000));
        tvm::test::run_events_until_idle(); // nothing more may follow
        EXPECT_EQ(signals_seen, 1);
        return outcome;
    }

    QStringList staged_files() const
    {
        return QDir(staging_).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir root_;
    QString staging_;
    std::unique_ptr<LocalHttpServer> server_;
};

} // namespace

TEST_F(UpdaterTest, CheckReturnsANewerReleaseOnly)
{
    auto updater = make_updater();
    const QByteArray newer = R"({"version":"1.0.10","min_required_version":"1.0.9",
        "changelog":"Faster.","platforms":{"linux":{"download_url":"https://x/a.tar.gz"}}})";
    server_->set("/api/releases/check", LocalHttpServer::json(newer));

    // The call returns its result directly although the server lives on this same thread, so the
    // updater has to process events while it waits. Versions are compared number by number: 1.0.10
    // is newer than 1.0.8, although as text it would sort before it.
    const auto release = updater->check_for_update("1.0.8");
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->value("version").toString(), "1.0.10");
    EXPECT_EQ(release->value("changelog").toString(), "Faster.");
    ASSERT_EQ(server_->requests().size(), 1);
    // This refers to an element in the server's own list. The checks further down append to that
    // list, which may move its elements, so the request has to be examined before them.
    const auto &request = server_->requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.query.queryItemValue("platform"), "linux");
    EXPECT_EQ(request.query.queryItemValue("current_version"), "1.0.8");

    EXPECT_FALSE(updater->check_for_update("1.0.10").has_value()); // the same version
    EXPECT_FALSE(updater->check_for_update("1.1").has_value()); // an older one
}

TEST_F(UpdaterTest, CheckNeverFails)
{
    auto updater = make_updater();
    const struct
    {
        const char *what;
        LocalHttpServer::Response response;
    } answers[] = {
        {"not found", LocalHttpServer::status(404, "Not Found")},
        {"server error",
         [] {
             // The body alone would pass as a newer release, so only the status code can be the
             // reason for ignoring it.
             auto r = LocalHttpServer::status(500, "Internal Server Error");
             r.body = R"({"version":"9.9.9"})";
             return r;
         }()},
        {"not JSON", LocalHttpServer::json("<html>maintenance</html>")},
        {"an array", LocalHttpServer::json(R"([{"version":"9.9.9"}])")},
        {"no version", LocalHttpServer::json(R"({"platforms":{}})")},
        {"a number as version", LocalHttpServer::json(R"({"version":9})")},
        {"unreadable version", LocalHttpServer::json(R"({"version":"abc"})")},
        {"cut short",
         LocalHttpServer::ok(R"({"version":"9.9.9","changelog":"long"})",
                             LocalHttpServer::Mode::DropHalfway)},
    };
    // In the cut-short case the header promises 38 bytes and 19 arrive, which end right after the
    // version and its comma. The version is readable in that fragment, yet the check must report
    // nothing.
    for (const auto &a : answers) {
        server_->set("/api/releases/check", a.response);
        EXPECT_FALSE(updater->check_for_update("1.0.8").has_value()) << a.what;
    }

    // No answer at all: the time-out ends the check.
    server_->set("/api/releases/check", LocalHttpServer::ok({}, LocalHttpServer::Mode::NoAnswer));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(updater->check_for_update("1.0.8").has_value());
    EXPECT_LT(clock.elapsed(), 10000);

    // Nobody listening.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    UpdaterOptions options;
    options.staging_dir = staging_;
    options.service_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_FALSE(AppUpdater(options, nullptr).check_for_update("1.0.8").has_value());
}

TEST_F(UpdaterTest, CheckRefusesPlainHttpToOtherMachinesWithoutConnecting)
{
    UpdaterOptions options;
    options.staging_dir = staging_;
    // A plain-http service elsewhere is refused; the redirect from the local server to one
    // is not followed.
    options.service_url = QUrl("http://updates.example.org");
    EXPECT_FALSE(AppUpdater(options, nullptr).check_for_update("1.0.8").has_value());

    auto updater = make_updater();
    server_->set("/api/releases/check",
                 LocalHttpServer::redirect("http://updates.example.org/releases/check"));
    EXPECT_FALSE(updater->check_for_update("1.0.8").has_value());
    // Still a single request: the local server was asked once and sent the redirect, while the
    // check above with its own options never pointed at this server.
    EXPECT_EQ(server_->requests().size(), 1);

    // A redirect within this machine is followed.
    server_->set("/api/releases/check",
                 LocalHttpServer::redirect(server_->url("/moved").toString()));
    server_->set("/moved", LocalHttpServer::json(R"({"version":"1.0.10"})"));
    EXPECT_TRUE(updater->check_for_update("1.0.8").has_value());
}

TEST_F(UpdaterTest, CheckThreadReportsThroughAQueuedSignal)
{
    auto updater = make_updater();
    server_->set("/api/releases/check", LocalHttpServer::json(R"({"version":"1.0.10"})"));
    UpdateCheckThread thread(*updater, "1.0.8");
    // The outer optional tells whether the signal has arrived, the inner one whether a release was
    // found. With a single optional, a check that found nothing would look like a signal that
    // never came.
    std::optional<std::optional<QJsonObject>> got;
    // The receiver is the thread object, which belongs to the test's thread, so a signal emitted
    // from the worker is delivered through this event loop and `got` is written on one thread
    // only.
    QObject::connect(&thread, &UpdateCheckThread::result, &thread,
                     [&](const std::optional<QJsonObject> &release) { got = release; });
    thread.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, tvm::test::PATIENCE_MS));
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->value("version").toString(), "1.0.10");
    EXPECT_TRUE(thread.wait(tvm::test::PATIENCE_MS));

    // Interrupted while the service keeps it waiting: it ends and reports nothing. Its check
    // limit lies far beyond the wait, so only the interruption can have ended it.
    server_->set("/api/releases/check", LocalHttpServer::ok({}, LocalHttpServer::Mode::NoAnswer));
    got.reset();
    const auto patient = make_updater(30000, 10 * tvm::test::PATIENCE_MS);
    UpdateCheckThread slow(*patient, "1.0.8");
    QObject::connect(&slow, &UpdateCheckThread::result, &slow,
                     [&](const std::optional<QJsonObject> &release) { got = release; });
    slow.start();
    // The first thread made one request, so a count of 2 means the second check has reached the
    // server. The request is recorded before the socket is put on hold, so the interruption hits a
    // check that is really waiting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_->count("/api/releases/check") == 2; },
                                tvm::test::PATIENCE_MS));
    slow.requestInterruption();
    // This blocks the test's thread, so the server cannot act meanwhile and the check has to
    // notice the interruption by itself.
    EXPECT_TRUE(slow.wait(tvm::test::PATIENCE_MS));
    tvm::test::run_events_until_idle(); // a result queued before the end would arrive now
    EXPECT_FALSE(got.has_value());
}

TEST_F(UpdaterTest, DownloadIsRefusedBeforeAnythingIsFetched)
{
    auto updater = make_updater();
    const QUrl good = server_->url("/dl/tavimora.tar.gz");
    // 64 hexadecimal digits have the length of a real SHA-256, so a case with this sum is refused
    // for something other than a missing or misshapen checksum.
    const QString sum = QString(64, QLatin1Char('a'));
    const struct
    {
        const char *what;
        QJsonObject release;
        QString message;
    } cases[] = {
        {"no platforms", QJsonObject {{"version", "1.0.10"}},
         "No download available for platform: linux"},
        {"other platforms only",
         QJsonObject {{"version", "1.0.10"},
                      {"platforms",
                       QJsonObject {{"windows",
                                     QJsonObject {{"download_url", good.toString()},
                                                  {"checksum_sha256", sum}}}}}},
         "No download available for platform: linux"},
        {"no address", release_with(QJsonObject {{"checksum_sha256", sum}}),
         "No download URL in release info."},
        {"empty address", release_for(QUrl(), sum), "No download URL in release info."},
        {"no checksum", release_with(QJsonObject {{"download_url", good.toString()}}),
         "No checksum in release info; the download cannot be verified."},
        {"plain http elsewhere", release_for(QUrl("http://example.org/t.tar.gz"), sum),
         "Download address not accepted (https only): http://example.org/t.tar.gz"},
        {"parent folder", release_for(server_->url("/dl/..%2Fx"), sum),
         "Download file name not accepted: " + server_->url("/dl/..%2Fx").toString()},
        {"quote", release_for(server_->url("/dl/a'b.tar.gz"), sum),
         "Download file name not accepted: " + server_->url("/dl/a'b.tar.gz").toString()},
        {"dollar", release_for(server_->url("/dl/$HOME.tar.gz"), sum),
         "Download file name not accepted: " + server_->url("/dl/$HOME.tar.gz").toString()},
    };
    for (const auto &c : cases) {
        const Outcome outcome = download(*updater, c.release);
        EXPECT_EQ(outcome.failure, c.message) << c.what;
        EXPECT_TRUE(outcome.completed.isEmpty()) << c.what;
    }
    EXPECT_TRUE(server_->requests().isEmpty());
    EXPECT_TRUE(staged_files().isEmpty());
}

TEST_F(UpdaterTest, DownloadWritesVerifiesAndReportsProgressPerChunk)
{
    auto updater = make_updater();
    // 327680 + 1234 = 328914 bytes, that is five full chunks and a short one. The reports expected
    // below are 65536, 131072 and so on to 327680, then 328914, each with 328914 as the total.
    const QByteArray body = test::random_bytes(5 * 65536 + 1234);
    server_->set("/dl/tavimora-1.0.10.tar.gz", LocalHttpServer::ok(body));

    const Outcome outcome = download(
        *updater, release_for(server_->url("/dl/tavimora-1.0.10.tar.gz"), test::sha256_of(body)));
    ASSERT_TRUE(outcome.failure.isEmpty()) << outcome.failure.toStdString();
    EXPECT_EQ(outcome.completed, QDir(staging_).filePath("tavimora-1.0.10.tar.gz"));
    EXPECT_EQ(test::read_file(outcome.completed), body);

    // One report per 64 KiB chunk, the last one shorter, all with the Content-Length.
    ASSERT_EQ(outcome.progress.size(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(outcome.progress[i], qMakePair(qint64(i + 1) * 65536, qint64(body.size())));
    EXPECT_EQ(outcome.progress.last(), qMakePair(qint64(body.size()), qint64(body.size())));
}

TEST_F(UpdaterTest, DownloadWithoutContentLengthReportsAnUnknownTotal)
{
    auto updater = make_updater();
    const QByteArray body = test::random_bytes(3 * 65536 + 10);
    server_->set("/dl/t.tar.gz", LocalHttpServer::ok(body, LocalHttpServer::Mode::NoContentLength));
    const Outcome outcome
        = download(*updater, release_for(server_->url("/dl/t.tar.gz"), test::sha256_of(body)));
    ASSERT_TRUE(outcome.failure.isEmpty()) << outcome.failure.toStdString();
    EXPECT_EQ(test::read_file(outcome.completed), body);
    ASSERT_FALSE(outcome.progress.isEmpty());
    for (const auto &[done, total] : outcome.progress)
        EXPECT_EQ(total, 0);
    EXPECT_EQ(outcome.progress.last().first, body.size());
}

TEST_F(UpdaterTest, ChecksumMismatchLeavesNoFile)
{
    auto updater = make_updater();
    const QByteArray body = test::random_bytes(100000);
    server_->set("/dl/t.tar.gz", LocalHttpServer::ok(body));
    const QString actual = test::sha256_of(body);
    const QString wrong = test::sha256_of("something else");

    const struct
    {
        const char *what;
        QString expected;
    } cases[] = {
        {"another file's checksum", wrong},
        {"upper-case hexadecimal", actual.toUpper()},
        {"not hexadecimal", QStringLiteral("xyz")},
    };
    // Checksums are compared as text: the right digest in capitals is still a mismatch. The
    // message cuts each side to 16 characters, so xyz appears whole. The same updater serves each
    // round, so a mismatch must leave it ready for the next download.
    for (const auto &c : cases) {
        const Outcome outcome
            = download(*updater, release_for(server_->url("/dl/t.tar.gz"), c.expected));
        EXPECT_EQ(outcome.failure,
                  QStringLiteral("Checksum mismatch: expected %1..., got %2...")
                      .arg(c.expected.left(16), actual.left(16)))
            << c.what;
        EXPECT_TRUE(staged_files().isEmpty()) << c.what;
    }
}

TEST_F(UpdaterTest, TransferFailuresLeaveNoFile)
{
    // 262144 bytes, so the halfway modes send 131072 before they drop or stall. A partial file can
    // therefore exist, and its removal is part of what the loop checks.
    const QByteArray body = test::random_bytes(4 * 65536);
    const QString sum = test::sha256_of(body);
    server_->set("/dl/missing.tar.gz", LocalHttpServer::status(404, "Not Found"));
    server_->set("/dl/dropped.tar.gz",
                 LocalHttpServer::ok(body, LocalHttpServer::Mode::DropHalfway));
    server_->set("/dl/stalled.tar.gz",
                 LocalHttpServer::ok(body, LocalHttpServer::Mode::StallHalfway));
    server_->set("/dl/away.tar.gz", LocalHttpServer::redirect("http://example.org/t.tar.gz"));

    auto updater = make_updater(500); // a short wait for the next data
    const struct
    {
        const char *path;
        QString message; // the start of the message
    } cases[] = {
        {"/dl/missing.tar.gz", "Download failed: HTTP 404 Not Found"},
        {"/dl/dropped.tar.gz", "Download failed: "},
        {"/dl/stalled.tar.gz", "Download failed: no data received for 0.5 seconds"},
        {"/dl/away.tar.gz",
         "Download failed: redirected to an address that is not https: "
         "http://example.org/t.tar.gz"},
    };
    for (const auto &c : cases) {
        const Outcome outcome = download(*updater, release_for(server_->url(c.path), sum));
        EXPECT_TRUE(outcome.failure.startsWith(c.message))
            << c.path << ": " << outcome.failure.toStdString();
        EXPECT_TRUE(outcome.completed.isEmpty()) << c.path;
        EXPECT_TRUE(staged_files().isEmpty()) << c.path;
    }

    // A new attempt after a failure works.
    server_->set("/dl/missing.tar.gz", LocalHttpServer::ok(body));
    // The same updater and path failed with 404 before, so this shows that no state of the failed
    // attempt blocks a later one.
    const Outcome again = download(*updater, release_for(server_->url("/dl/missing.tar.gz"), sum));
    EXPECT_TRUE(again.failure.isEmpty()) << again.failure.toStdString();
    EXPECT_EQ(test::read_file(again.completed), body);
}

TEST_F(UpdaterTest, ClosingDuringADownloadStopsItAndRemovesThePartialFile)
{
    const QByteArray body = test::random_bytes(4 * 65536);
    server_->set("/dl/stalled.tar.gz",
                 LocalHttpServer::ok(body, LocalHttpServer::Mode::StallHalfway));
    auto updater = make_updater();
    QSignalSpy progress(updater.get(), &AppUpdater::download_progress);
    updater->download_update(
        release_for(server_->url("/dl/stalled.tar.gz"), test::sha256_of(body)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress.count() > 0; }, tvm::test::PATIENCE_MS));
    // The first progress report means data has been received, while the stalled second half keeps
    // the download open. The partial file already carries its final name in the staging folder, so
    // the presence of a file there does not mean it is complete.
    EXPECT_TRUE(updater->is_downloading());
    EXPECT_EQ(staged_files(), QStringList {"stalled.tar.gz"});

    QElapsedTimer clock;
    clock.start();
    // Destroying the updater must end the transfer itself. With the default of 30 seconds without
    // data, a destructor that waited for the time-out would exceed the 5 seconds allowed.
    updater.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(staged_files().isEmpty());
}

TEST(InstallKind, OnlyAManifestListingTheProgramMakesItSelfContained)
{
    QTemporaryDir root;
    // Writes a manifest and returns the path where the program would be. The program itself is not
    // created, so detect_install has to decide from the path and the manifest alone. The calls run
    // while the case list is built, so the manifests exist before the first check.
    const auto manifest_at = [&](const QString &prefix, const QByteArray &text) {
        test::put_file(root.filePath(prefix + "/" + test::MANIFEST_ENTRY), text);
        return root.filePath(prefix + "/bin/tavimora");
    };
    struct Case
    {
        const char *name;
        QString executable;
        bool self_contained;
    };
    // The accepted manifest mixes a comment, an empty line and a CRLF ending. One bad entry, such
    // as ../../etc/passwd, /etc/passwd or a name with a blank, rejects the whole manifest even
    // though bin/tavimora is listed in it.
    const std::vector<Case> cases = {
        {"no manifest (a package's /usr/bin)", root.filePath("usr/bin/tavimora"), false},
        {"manifest listing the program",
         manifest_at("opt/a", "# comment\n\nbin/tavimora\r\nshare/tavimora/x.json\n"), true},
        {"manifest without the program", manifest_at("opt/b", "bin/other\n"), false},
        {"entry climbing out", manifest_at("opt/c", "bin/tavimora\n../../etc/passwd\n"), false},
        {"absolute entry", manifest_at("opt/d", "bin/tavimora\n/etc/passwd\n"), false},
        {"entry with a blank", manifest_at("opt/e", "bin/tavimora\nshare/a b\n"), false},
        {"only comments", manifest_at("opt/f", "# nothing\n"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const InstallInfo info = detect_install(c.executable);
        EXPECT_EQ(info.kind == InstallKind::SelfContained, c.self_contained);
    }
    // The root is the folder above bin, and the manifest and files are given relative to it. The
    // carriage return is gone from bin/tavimora, and the comment and empty line are not in the
    // list.
    const InstallInfo info = detect_install(root.filePath("opt/a/bin/tavimora"));
    EXPECT_EQ(info.root, root.filePath("opt/a"));
    EXPECT_EQ(info.manifest, "share/tavimora/install_manifest.txt");
    EXPECT_EQ(info.files, QStringList({"bin/tavimora", "share/tavimora/x.json"}));
    EXPECT_EQ(info.executable_entry, "bin/tavimora");
}

TEST(AppUpdater, TheNextStartConfirmsOrReportsTheUpdate)
{
    QTemporaryDir root;
    const QString staging = root.filePath("staging");
    struct Case
    {
        const char *name;
        QByteArray state; // absent file when null
        QString running;
        AppUpdater::ApplyOutcome::Kind kind;
        QString message;
    };
    using K = AppUpdater::ApplyOutcome::Kind;
    // The recorded `to` version is compared with the running one. result=installed with 1.0.8
    // running is a failure, because 1.0.10 was expected. Without a result line the running version
    // decides: 1.0.10 counts as applied, 1.0.8 as an update that did not complete. A failed result
    // passes on the script's message.
    const std::vector<Case> cases = {
        {"nothing applied", QByteArray(), "1.0.8", K::None, ""},
        {"installed and running", "from=1.0.8\nto=1.0.10\nresult=installed\n", "1.0.10", K::Applied,
         ""},
        {"installed, but the old version started", "from=1.0.8\nto=1.0.10\nresult=installed\n",
         "1.0.8", K::Failed, "the update was installed, but this is still v1.0.8"},
        {"script failed",
         "from=1.0.8\nto=1.0.10\nresult=failed\nmessage=could not write /opt/t/bin/tavimora\n",
         "1.0.8", K::Failed, "could not write /opt/t/bin/tavimora"},
        {"script never finished", "from=1.0.8\nto=1.0.10\n", "1.0.8", K::Failed,
         "the update did not complete"},
        {"no result recorded (Windows, macOS), new version running", "from=1.0.8\nto=1.0.10\n",
         "1.0.10", K::Applied, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = staging + "/" + AppUpdater::APPLY_STATE_FILE;
        QFile::remove(path);
        if (!c.state.isNull())
            test::put_file(path, c.state);
        // A new updater for each case stands for the next program start, so the outcome must come
        // from the file and not from memory.
        AppUpdater updater(staging, nullptr);
        const AppUpdater::ApplyOutcome outcome = updater.take_apply_outcome(c.running);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.message, c.message);
        if (c.kind != K::None) {
            EXPECT_EQ(outcome.from_version, "1.0.8");
            EXPECT_EQ(outcome.to_version, "1.0.10");
        }
        // Read once: the next start has nothing to report.
        EXPECT_EQ(updater.take_apply_outcome(c.running).kind, K::None);
    }
}

TEST(AppUpdater, DefaultTimeLimits)
{
    // 5 s for the check, 30 s of silence during a download: those of a default updater and
    // of one made from the settings store.
    QTemporaryDir dir;
    // The settings file does not exist, so from_settings has only defaults to work with and must
    // arrive at the same limits as an updater without options.
    AppSettings settings(dir.filePath("s.ini"));
    const AppUpdater plain(nullptr);
    const AppUpdater configured(UpdaterOptions::from_settings(settings), nullptr);
    for (const AppUpdater *updater : {&plain, &configured}) {
        EXPECT_EQ(updater->check_config().timeout_ms, 5000);
        EXPECT_EQ(updater->options().download_timeout_ms, 30000);
    }
}
