#include "app/crash_reporter.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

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
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { on_ready(socket); });
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QList<QByteArray> requests;

private:
    void on_ready(QTcpSocket *socket)
    {
        buffer_ += socket->readAll();
        const qsizetype header_end = buffer_.indexOf("\r\n\r\n");
        if (header_end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buffer_.left(header_end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer_.size() < header_end + 4 + length)
            return;
        requests.append(buffer_.left(header_end + 4 + length));
        buffer_.clear();
        socket->write(status_line_ + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QByteArray status_line_;
    QByteArray buffer_;
};

CrashReporterOptions options_for(quint16 port)
{
    CrashReporterOptions options;
    options.dsn = QStringLiteral("http://publickey@127.0.0.1:%1/5").arg(port);
    options.release = "1.0.8";
    options.environment = "test-env";
    return options;
}

} // namespace

TEST(CrashReporter, PostsExceptionEventWithAuthToStoreEndpoint)
{
    TinyHttpServer server;
    auto reporter = make_crash_reporter(options_for(server.port()));
    ASSERT_TRUE(reporter);
    reporter->capture_exception(std::runtime_error("start-up failed"));
    EXPECT_TRUE(reporter->flush(3000));

    ASSERT_EQ(server.requests.size(), 1);
    const QByteArray request = server.requests.first();
    EXPECT_TRUE(request.startsWith("POST /api/5/store/ HTTP/1.1"));
    EXPECT_TRUE(request.contains("X-Sentry-Auth: Sentry sentry_version=7"));
    EXPECT_TRUE(request.contains("sentry_key=publickey"));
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
    auto reporter = make_crash_reporter(options_for(refusing.port()));
    ASSERT_TRUE(reporter);
    reporter->capture_exception(std::logic_error("x"));
    EXPECT_FALSE(reporter->flush(3000));

    // Nobody listens.
    quint16 closed_port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed_port = probe.serverPort();
    }
    auto unreachable = make_crash_reporter(options_for(closed_port));
    ASSERT_TRUE(unreachable);
    unreachable->capture_exception(std::logic_error("y"));
    EXPECT_FALSE(unreachable->flush(3000));
}

TEST(CrashReporter, FlushGivesUpAtItsLimitWhenTheServiceNeverAnswers)
{
    QTcpServer silent; // accepts the connection and never answers
    silent.listen(QHostAddress::LocalHost, 0);
    auto reporter = make_crash_reporter(options_for(silent.serverPort()));
    ASSERT_TRUE(reporter);
    reporter->capture_exception(std::runtime_error("z"));
    EXPECT_FALSE(reporter->flush(300));
}

TEST(CrashReporter, EnvironmentDecidesWhetherThereIsAReporter)
{
    qunsetenv("TAVIMORA_SENTRY_DSN");
    EXPECT_FALSE(crash_reporter_from_environment());
    qputenv("TAVIMORA_SENTRY_DSN", "not a dsn");
    EXPECT_FALSE(crash_reporter_from_environment());
    qputenv("TAVIMORA_SENTRY_DSN", "https://k@example.invalid/3");
    EXPECT_TRUE(crash_reporter_from_environment());
    qunsetenv("TAVIMORA_SENTRY_DSN");
}
