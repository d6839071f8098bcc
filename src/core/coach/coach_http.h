#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

namespace tvm {

// Time limits of one HTTP exchange, in milliseconds; 0 means no limit.
struct HttpTimeouts
{
    int connect_ms = 0; // until the request has gone out (connection and TLS set up)
    int total_ms = 0; // the whole exchange
    int idle_ms = 0; // silence of the peer once the request has gone out
};

struct HttpResponse
{
    int status = 0;
    QByteArray body; // the whole body (lines handed to a line handler are not kept)
};

// Each line of a successful (2xx) body, without its line end, as soon as it has arrived.
// An exception thrown by the handler ends the exchange and is passed on to the caller.
using HttpLineHandler = std::function<void(const QByteArray &line)>;

// One blocking HTTP exchange for the coach's model backends, usable on any thread that has
// an event dispatcher (the GUI thread or a QThread). It waits in a local event loop that
// takes no user input. Certificates are always verified and redirects are never followed,
// so headers carrying an API key go only to the address given.
//
// Any HTTP status is returned (callers decide what an error status means). Failures to
// exchange throw tvm::Error: "Connection refused by {host}:{port}", "Connection to
// {host}:{port} timed out", "Request to {host}:{port} timed out", "Request cancelled"
// (the calling QThread was asked to stop) or the network layer's own text. The URL's query
// is never part of a message.
HttpResponse http_exchange(const QUrl &url, const QByteArray &verb,
                           const QList<QPair<QByteArray, QByteArray>> &headers,
                           const QByteArray &body, const HttpTimeouts &timeouts,
                           const HttpLineHandler &on_line = {});

// "host:port" of `url`, for messages.
QString url_authority(const QUrl &url);

// True for an address on this machine (localhost, 127.0.0.0/8, ::1).
bool is_loopback_url(const QUrl &url);

} // namespace tvm
