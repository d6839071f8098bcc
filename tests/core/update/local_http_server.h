#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

namespace tvm::test {

// A small HTTP/1.1 server on 127.0.0.1 for the updater tests: one scripted answer per path,
// served on the thread that created it (so that thread's event loop must run), every request
// recorded. Paths without an answer get 404.
class LocalHttpServer final : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Normal, // Content-Length and the whole body
        NoContentLength, // the body ends when the connection closes
        DropHalfway, // Content-Length, half the body, then the connection closes
        StallHalfway, // Content-Length, half the body, then nothing more
        NoAnswer, // reads the request and never answers
    };

    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        Mode mode = Mode::Normal;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
    };

    LocalHttpServer();
    ~LocalHttpServer() override;

    // The address of `path` on this server ("/files/a.tar.gz" ->
    // http://127.0.0.1:port/files/a.tar.gz).
    QUrl url(const QString &path) const;
    quint16 port() const { return server_.serverPort(); }

    void set(const QString &path, Response response) { responses_[path] = std::move(response); }
    static Response ok(const QByteArray &body, Mode mode = Mode::Normal);
    static Response json(const QByteArray &body);
    static Response status(int code, const QByteArray &reason);
    static Response redirect(const QString &location);

    const QList<Request> &requests() const { return requests_; }
    int count(const QString &path) const;

private:
    void on_ready_read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Response &response);

    QTcpServer server_;
    QHash<QString, Response> responses_;
    QList<Request> requests_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> held_; // stalled connections, closed with the server
};

// Lower-case hexadecimal SHA-256 of `bytes`.
QString sha256_of(const QByteArray &bytes);
// `size` bytes that do not compress.
QByteArray random_bytes(qsizetype size, quint32 seed = 7);

} // namespace tvm::test
