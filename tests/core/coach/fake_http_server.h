#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <vector>

class QTcpSocket;

namespace tvm::test {

// One request as the fake server received it.
struct ReceivedRequest
{
    QByteArray method;
    QByteArray path; // with the query, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// What the fake server answers.
struct FakeReply
{
    int status = 200;
    QByteArray content_type = "application/json";
    QList<QByteArray> chunks; // body pieces
    bool chunked = false; // send the pieces with chunked transfer encoding
    int delay_ms = 0; // wait before answering
    int chunk_interval_ms = 0; // wait between pieces
    bool never_answer = false; // keep the connection open and silent

    static FakeReply json(int status, const QByteArray &body);
};

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for the coach's tests. It lives on the
// test's thread; a backend's blocking request waits in a local event loop, which also runs
// this server.
class FakeHttpServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeReply(const ReceivedRequest &)>;

    explicit FakeHttpServer(Handler handler = {});
    ~FakeHttpServer() override;

    void set_handler(Handler handler) { handler_ = std::move(handler); }
    QUrl url() const; // "http://127.0.0.1:{port}"
    quint16 port() const { return server_.serverPort(); }
    const std::vector<ReceivedRequest> &requests() const { return requests_; }

private:
    struct Connection;
    void on_new_connection();
    void on_ready_read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const FakeReply &reply);

    QTcpServer server_;
    Handler handler_;
    std::vector<ReceivedRequest> requests_;
    QMap<QTcpSocket *, QByteArray> pending_;
};

// A fake Ollama "/api/chat" stream: one JSON line per token, then a closing line.
FakeReply ollama_stream(const QStringList &tokens, int interval_ms = 0);

// A port on 127.0.0.1 where nothing listens (connections are refused).
quint16 closed_port();

// A listening socket on 127.0.0.1 whose queue of waiting connections is full, so that a
// further connection attempt is never answered (a connection time-out).
class StalledListener final
{
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener &) = delete;
    StalledListener &operator=(const StalledListener &) = delete;

    QUrl url() const;
    bool ready() const { return ready_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
    bool ready_ = false;
};

} // namespace tvm::test
