/*
 * Checks how crash events are delivered, which DSNs yield a reporter, how file paths are removed
 * from messages and, on Linux, how the process is hardened. The transport tests build a reporter
 * with local_reporter, hand it an exception and call flush, whose result tells whether delivery
 * succeeded. TinyHttpServer lives in the test's own thread, so it can answer only while Qt events
 * are processed there, which has to happen inside the reporter's calls. Tests that set
 * TAVIMORA_SENTRY_DSN unset it at their end, because the environment is shared by the whole test
 * program.
 */
#include "app/crash_reporter.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tvm;

namespace {

// A one-request-at-a-time HTTP server on 127.0.0.1 that records what it was sent and
// answers with a fixed status line.
class TinyHttpServer
{
public:
    explicit TinyHttpServer(QByteArray status_line = "HTTP/1.1 200 OK")
        : status_line_(std::move(status_line))
    {
        // Port 0 lets the system choose a free port, which port() then reports, so servers in
        // different tests do not collide.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { on_ready(socket); });
        });
    }

    quint16 port() const { return server_.serverPort(); }
    // Complete requests, head and body together, in order of arrival.
    QList<QByteArray> requests;

private:
    void on_ready(QTcpSocket *socket)
    {
        // A request may arrive in several pieces, so the bytes are collected over as many calls as
        // it takes. The buffer is shared by all sockets; two overlapping requests would be mixed
        // up.
        buffer_ += socket->readAll();
        const qsizetype header_end = buffer_.indexOf("\r\n\r\n");
        if (header_end < 0)
            return;
        // Stays 0 when there is no Content-Length header, and the request then counts as complete
        // at the blank line.
        qsizetype length = 0;
        for (const QByteArray &line : buffer_.left(header_end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The 4 is the length of the blank-line separator: with header_end at 200 and a body of 50
        // bytes, the request is complete at 254 bytes.
        if (buffer_.size() < header_end + 4 + length)
            return;
        requests.append(buffer_.left(header_end + 4 + length));
        buffer_.clear();
        // The declared length of 2 matches the body "{}". disconnectFromHost closes the socket
        // after the pending bytes have been written.
        socket->write(status_line_ + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QByteArray status_line_;
    QByteArray buffer_;
};

// A reporter that posts to the test's own server on 127.0.0.1. Only the transport is tested
// this way: the reporter itself accepts https:// DSNs only, and the tests have no TLS server.
std::unique_ptr<HttpCrashReporter> local_reporter(quint16 port)
{
    CrashReporterOptions options;
    options.dsn = QStringLiteral("https://publickey@127.0.0.1:%1/5").arg(port);
    options.release = "1.0.8";
    options.environment = "test-env";
    auto dsn = CrashDsn::parse(options.dsn);
    // Callers assert on the result, so a DSN that does not parse fails their test instead of being
    // dereferenced here.
    if (!dsn)
        return nullptr;
    // The scheme is swapped after parsing, because parse() would refuse an http address.
    dsn->scheme = QStringLiteral("http");
    return std::make_unique<HttpCrashReporter>(*dsn, options);
}

} // namespace

TEST(CrashReporter, PostsExceptionEventWithAuthToStoreEndpoint)
{
    TinyHttpServer server;
    auto reporter = local_reporter(server.port());
    ASSERT_TRUE(reporter);
    reporter->capture_exception(std::runtime_error("start-up failed"));
    EXPECT_TRUE(reporter->flush(3000));

    ASSERT_EQ(server.requests.size(), 1);
    const QByteArray request = server.requests.first();
    EXPECT_TRUE(request.startsWith("POST /api/5/store/ HTTP/1.1"));
    EXPECT_TRUE(request.contains("X-Sentry-Auth: Sentry sentry_version=7"));
    EXPECT_TRUE(request.contains("sentry_key=publickey"));
    // Skipping the 4 separator bytes leaves the JSON body alone.
    const QJsonObject event
        = QJsonDocument::fromJson(request.mid(request.indexOf("\r\n\r\n") + 4)).object();
    EXPECT_EQ(event["release"].toString(), "1.0.8");
    EXPECT_EQ(event["environment"].toString(), "test-env");
    const QJsonObject exception = event["exception"].toObject()["values"].toArray()[0].toObject();
    EXPECT_EQ(exception["type"].toString(), "std::runtime_error");
    EXPECT_EQ(exception["value"].toString(), "start-up failed");

    // Flushed events are not sent twice.
    EXPECT_TRUE(reporter->flush(3000));
    EXPECT_EQ(server.requests.size(), 1);
}

TEST(CrashReporter, FailuresAreSwallowed)
{
    // The service refuses the event.
    TinyHttpServer refusing("HTTP/1.1 500 Internal Server Error");
    auto reporter = local_reporter(refusing.port());
    ASSERT_TRUE(reporter);
    reporter->capture_exception(std::logic_error("x"));
    EXPECT_FALSE(reporter->flush(3000));

    // Nobody listens.
    quint16 closed_port = 0;
    {
        // The probe takes a free port and gives it back at the end of the block, which leaves a
        // port number where connections are refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed_port = probe.serverPort();
    }
    auto unreachable = local_reporter(closed_port);
    ASSERT_TRUE(unreachable);
    unreachable->capture_exception(std::logic_error("y"));
    EXPECT_FALSE(unreachable->flush(3000));
}

TEST(CrashReporter, FlushGivesUpAtItsLimitWhenTheServiceNeverAnswers)
{
    QTcpServer silent; // accepts the connection and never answers
    silent.listen(QHostAddress::LocalHost, 0);
    auto reporter = local_reporter(silent.serverPort());
    ASSERT_TRUE(reporter);
    reporter->capture_exception(std::runtime_error("z"));
    EXPECT_FALSE(reporter->flush(300));
}

TEST(CrashReporter, EnvironmentDecidesWhetherThereIsAReporter)
{
    // Unset first, since the variable may already be set in the environment the tests are started
    // from.
    qunsetenv("TAVIMORA_SENTRY_DSN");
    EXPECT_FALSE(crash_reporter_from_environment());
    qputenv("TAVIMORA_SENTRY_DSN", "not a dsn");
    testing::internal::CaptureStdout(); // the refusal's console line
    EXPECT_FALSE(crash_reporter_from_environment());
    testing::internal::GetCapturedStdout();
    // Building the reporter is all that is checked; no event is captured, so nothing is sent to
    // this address.
    qputenv("TAVIMORA_SENTRY_DSN", "https://k@example.invalid/3");
    EXPECT_TRUE(crash_reporter_from_environment());
    qunsetenv("TAVIMORA_SENTRY_DSN");
}

TEST(CrashReporter, OnlyHttpsAddressesAreAccepted)
{
    EXPECT_TRUE(CrashDsn::parse(QStringLiteral("https://k@errors.example.org/3")));
    // The scheme is matched without regard to case, and a port and a path before the project
    // number are allowed.
    EXPECT_TRUE(CrashDsn::parse(QStringLiteral("HTTPS://k@errors.example.org:8443/p/3")));
    for (const char *dsn : {"http://k@errors.example.org/3", "ftp://k@errors.example.org/3",
                            "k@errors.example.org/3", "file:///k@errors/3"})
        EXPECT_FALSE(CrashDsn::parse(QString::fromLatin1(dsn))) << dsn;

    CrashReporterOptions options;
    // The same refusal has to hold through both factories, not just in the parser.
    options.dsn = QStringLiteral("http://k@errors.example.org/3");
    EXPECT_FALSE(make_crash_reporter(options));
    qputenv("TAVIMORA_SENTRY_DSN", "http://k@errors.example.org/3");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(crash_reporter_from_environment());
    // The console line has to mention the scheme that would be accepted.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("https://"), std::string::npos);
    qunsetenv("TAVIMORA_SENTRY_DSN");
}

// Paths name the user and, inside the data directory, patients (case folders carry the MRN).
TEST(CrashReporter, FilePathsNeverLeaveTheMachine)
{
    // A path may contain spaces and brackets, as in the first row, where it runs up to the colon
    // before the reason. In quotes it ends at the closing quote. The last two rows hold no path:
    // slashes in "HTTP/1.1", "and/or" and "3/4" must survive.
    const struct
    {
        const char *message;
        const char *sent;
    } cases[] = {
        {"Could not write /home/ann/.local/share/Tavimora/Surgery_Analyses/[Cat] 2025-03-01 "
         "4711 [OD]/case.casedata: No space left on device",
         "Could not write <path>: No space left on device"},
        {"File not found: /tmp/x.csv", "File not found: <path>"},
        {"Cannot read C:\\Users\\Ann\\AppData\\Local\\Tavimora\\users.json: denied",
         "Cannot read <path>: denied"},
        {"Cannot open \"~/cases/4711 OD.mp4\"", "Cannot open \"<path>\""},
        {"Cannot open file:///srv/share/4711.mp4", "Cannot open <path>"},
        {"Invalid password or corrupted data", "Invalid password or corrupted data"},
        {"HTTP/1.1 500 and/or 3/4 done", "HTTP/1.1 500 and/or 3/4 done"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(remove_file_paths(QString::fromUtf8(c.message)), QString::fromUtf8(c.sent))
            << c.message;

    // The table checks the function alone; this part checks that the reporter applies it to what
    // is really sent.
    TinyHttpServer server;
    auto reporter = local_reporter(server.port());
    ASSERT_TRUE(reporter);
    reporter->capture_exception(
        std::runtime_error("Cannot write /home/ann/Tavimora/Surgery_Analyses/4711/x.png: full"));
    EXPECT_TRUE(reporter->flush(3000));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_FALSE(server.requests[0].contains("4711"));
    EXPECT_FALSE(server.requests[0].contains("/home/ann"));
    EXPECT_TRUE(server.requests[0].contains("Cannot write <path>: full"));
}

#if defined(Q_OS_LINUX)
// No core file may hold keys or patient data; files made later are the owner's only.
TEST(ProcessHardening, NoCoreDumpsAndOwnerOnlyFiles)
{
    // In a child, so that this test program keeps its own settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so exit handlers and buffers inherited from the test program
    // are not run or flushed a second time. Its exit status carries the result back.
    if (child == 0) {
        ::umask(022);
        // The mask was set to 022 just before, so a mask of 077 afterwards can only come from this
        // call.
        const bool ok = harden_process();
        struct rlimit core
        {
        };
        ::getrlimit(RLIMIT_CORE, &core);
        const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        // umask can be read only by setting it; the 0 left behind does not matter because the
        // child ends right away.
        const mode_t mask = ::umask(0);
        ::_exit(ok && core.rlim_cur == 0 && core.rlim_max == 0 && dumpable == 0 && mask == 077 ? 0
                                                                                               : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells a child killed by a signal apart from one that ended with status 1 because a check
    // failed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
