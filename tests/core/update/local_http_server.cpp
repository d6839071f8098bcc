/*
 * Answers HTTP requests from a table of prepared responses, driven by Qt signals on the owning
 * thread. New connections are handed to on_ready_read, which collects bytes per socket until the
 * request head is complete, records the request and passes the matching response to answer. A
 * finished response closes its connection; sockets that are meant to hang are kept in held_ until
 * the client leaves or the server is destroyed. Responses must be set before the request arrives,
 * because the lookup happens at that moment.
 */
#include "local_http_server.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpSocket>

namespace tvm::test {

LocalHttpServer::LocalHttpServer()
{
    // Port 0 lets the system pick a free port, so url() and port() are only meaningful after this
    // call.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket] { on_ready_read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LocalHttpServer::~LocalHttpServer()
{
    // An entry is null once its client has hung up, since the disconnected signal deletes the
    // socket.
    for (const auto &socket : held_)
        if (socket)
            socket->abort();
}

QUrl LocalHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

LocalHttpServer::Response LocalHttpServer::ok(const QByteArray &body, Mode mode)
{
    Response r;
    r.body = body;
    r.mode = mode;
    return r;
}

LocalHttpServer::Response LocalHttpServer::json(const QByteArray &body)
{
    Response r;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

LocalHttpServer::Response LocalHttpServer::status(int code, const QByteArray &reason)
{
    Response r;
    r.status = code;
    r.reason = reason;
    r.body = "<html>" + reason + "</html>";
    return r;
}

LocalHttpServer::Response LocalHttpServer::redirect(const QString &location)
{
    Response r;
    r.status = 302;
    r.reason = "Found";
    r.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return r;
}

int LocalHttpServer::count(const QString &path) const
{
    int n = 0;
    for (const auto &r : requests_)
        n += r.path == path ? 1 : 0;
    return n;
}

void LocalHttpServer::on_ready_read(QTcpSocket *socket)
{
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> request_line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    // Removing the entry leaves `buffer` dangling, so the request line has to be split into its
    // own copies first.
    buffers_.remove(socket);
    if (request_line.size() < 2) {
        socket->abort();
        return;
    }
    const QUrl target(QString::fromLatin1(request_line[1]));
    // The path stays percent-encoded, so a request for /dl/..%2Fx is looked up and counted under
    // exactly that text.
    const QString path = target.path(QUrl::FullyEncoded);
    requests_.append({request_line[0], path, QUrlQuery(target)});
    answer(socket, responses_.value(path, status(404, "Not Found")));
}

void LocalHttpServer::answer(QTcpSocket *socket, const Response &response)
{
    if (response.mode == Mode::NoAnswer) {
        held_.append(socket);
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason
        + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.mode != Mode::NoContentLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "\r\n";
    socket->write(head);

    switch (response.mode) {
    case Mode::Normal:
    case Mode::NoContentLength:
        socket->write(response.body);
        socket->disconnectFromHost(); // after the pending bytes are written
        break;
    case Mode::DropHalfway:
        // The header has promised the full size, so for a body of 38 bytes the client gets 19 and
        // can tell that the rest is missing.
        socket->write(response.body.left(response.body.size() / 2));
        socket->disconnectFromHost();
        break;
    case Mode::StallHalfway:
        socket->write(response.body.left(response.body.size() / 2));
        held_.append(socket);
        break;
    case Mode::NoAnswer:
        break;
    }
}

QString sha256_of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray random_bytes(qsizetype size, quint32 seed)
{
    // The same seed gives the same bytes in each run, so checksums stay repeatable.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

} // namespace tvm::test
