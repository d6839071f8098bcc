/*
 * Runs a small HTTP server on the loopback address with Qt sockets, and supplies endpoints that
 * refuse a connection or leave it hanging. Incoming bytes gather in a buffer per socket until a
 * whole request is there; it is then recorded, passed to the handler, and the reply is written at
 * once, after a delay, in timed pieces or not at all. Everything in the server runs from signals
 * and timers, so the thread that owns it must keep an event loop turning. The stalled listener
 * uses plain POSIX sockets instead and needs no event loop.
 */
#include "fake_http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>

namespace tvm::test {

FakeReply FakeReply::json(int status, const QByteArray &body)
{
    FakeReply reply;
    reply.status = status;
    reply.chunks = {body};
    return reply;
}

FakeHttpServer::FakeHttpServer(Handler handler)
    : handler_(std::move(handler))
{
    // Port 0 lets the system pick a free port, which url() reads back from the server.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &FakeHttpServer::on_new_connection);
}

FakeHttpServer::~FakeHttpServer()
{
    server_.close();
}

QUrl FakeHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

void FakeHttpServer::on_new_connection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        pending_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending_.remove(socket);
            // The socket is still emitting its signal here, so its deletion has to wait for the
            // event loop.
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::on_ready_read(QTcpSocket *socket)
{
    QByteArray &buffer = pending_[socket];
    // TCP may split a request anywhere, so each read is appended and the head is parsed afresh
    // until the request is complete.
    buffer += socket->readAll();
    const qsizetype head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0)
        return;
    ReceivedRequest request;
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // Without the header the length is 0, and the request is complete at the blank line.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // With the head ending at 100 and a length of 20, 124 bytes are needed: the 4 are the
    // blank-line separator.
    if (buffer.size() < head_end + 4 + length)
        return; // the body is still coming
    request.body = buffer.mid(head_end + 4, length);
    buffer.clear();
    // Recorded before the handler runs, so requests that never get an answer are listed too.
    requests_.push_back(request);
    const FakeReply reply = handler_ ? handler_(request) : FakeReply::json(404, "{}");
    if (reply.never_answer)
        return;
    if (reply.delay_ms > 0) {
        // The client may hang up during the delay; the guard is null once the socket is deleted,
        // and the answer is dropped.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delay_ms, this, [this, guard, reply] {
            if (guard)
                answer(guard, reply);
        });
    } else {
        answer(socket, reply);
    }
}

void FakeHttpServer::answer(QTcpSocket *socket, const FakeReply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    head += "Content-Type: " + reply.content_type + "\r\n";
    head += "Connection: close\r\n";
    if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
    } else {
        QByteArray body;
        for (const QByteArray &c : reply.chunks)
            body += c;
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        socket->write(head + body);
        // Closes only after the pending bytes have been written.
        socket->disconnectFromHost();
        return;
    }
    socket->write(head);
    // Chunked: the pieces go out one by one, with the wanted pause between them.
    QPointer<QTcpSocket> guard(socket);
    // Runs one step past the last piece to send the terminator. All timers start now, so two
    // pieces at 50 ms go out at 0 and 50, and the end at 100.
    for (qsizetype i = 0; i <= reply.chunks.size(); ++i) {
        const QByteArray piece = i < reply.chunks.size() ? reply.chunks[i] : QByteArray();
        const bool last = i == reply.chunks.size();
        QTimer::singleShot(int(i) * reply.chunk_interval_ms, this, [guard, piece, last] {
            if (!guard)
                return;
            if (last) {
                guard->write("0\r\n\r\n");
                guard->disconnectFromHost();
            } else if (!piece.isEmpty()) {
                // The size is in hexadecimal: 26 bytes are announced as "1a". Empty pieces are
                // skipped because a zero size would end the body early.
                guard->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                guard->flush();
            }
        });
    }
}

FakeReply ollama_stream(const QStringList &tokens, int interval_ms)
{
    FakeReply reply;
    reply.content_type = "application/x-ndjson";
    reply.chunked = true;
    reply.chunk_interval_ms = interval_ms;
    for (const QString &token : tokens) {
        QJsonObject message {{"role", "assistant"}, {"content", token}};
        QJsonObject line {{"model", "llava:7b"}, {"message", message}, {"done", false}};
        // Each token is a separate piece, so the interval falls between tokens.
        reply.chunks << QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
    }
    reply.chunks << QByteArray(
        R"({"model":"llava:7b","message":{"role":"assistant","content":""},"done":true})"
        "\n");
    return reply;
}

// Binds a free port to learn its number, then releases it; nothing reserves the port after the
// return.
quint16 closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// On any early failure ready() stays false, so callers need to check it before relying on the
// time-out.
StalledListener::StalledListener()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system picks the port; getsockname() writes it back into the address, which the filling
    // connections then use.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd_, 0) != 0
        || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // Fill the queue: connections that complete while nobody accepts them. The first one
    // that does not complete within a short wait shows the queue is full.
    for (int i = 0; i < 8; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(client, F_SETFL, O_NONBLOCK);
        ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
        pollfd p {client, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 200);
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &len);
        // Nothing happened within 200 ms, so this attempt is unanswered and the queue is full.
        if (ready == 0) {
            ::close(client);
            ready_ = true;
            return;
        }
        // Kept open until the destructor so that it goes on holding its place in the queue.
        fillers_.push_back(client);
        (void)error;
    }
}

StalledListener::~StalledListener()
{
    for (const int f : fillers_)
        ::close(f);
    if (fd_ >= 0)
        ::close(fd_);
}

QUrl StalledListener::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

} // namespace tvm::test
