/*
 * Runs one HTTP request to its end on the calling thread by spinning a local event loop until the
 * reply finishes. Timers and a poll of the thread's interruption flag can cut it short: they
 * record a reason in a shared stop value and abort the reply, which ends the loop. The body is
 * collected or, for a successful status with a line handler, split into lines as it arrives.
 * Afterwards the stop reason is checked before the HTTP status, and the status before the network
 * error.
 */
#include "coach_http.h"

#include "base/error.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

#ifndef QT_NO_SSL
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <exception>

namespace tvm {

namespace {

// An interruption request sends no signal, so the flag has to be polled; this is roughly the
// longest delay before a cancellation is noticed.
constexpr int CANCEL_POLL_MS = 100;

enum class Stop { None, ConnectTimeout, TotalTimeout, IdleTimeout, Cancelled, Handler };

} // namespace

QString url_authority(const QUrl &url)
{
    // A port missing from the URL follows from the scheme: host h gives h:443 with https and h:80
    // with http.
    const int default_port = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.host() + QLatin1Char(':') + QString::number(url.port(default_port));
}

bool is_loopback_url(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses literal addresses and looks up no names, so a host name other than
    // localhost gives a null address and counts as not local.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

HttpResponse http_exchange(const QUrl &url, const QByteArray &verb,
                           const QList<QPair<QByteArray, QByteArray>> &headers,
                           const QByteArray &body, const HttpTimeouts &timeouts,
                           const HttpLineHandler &on_line)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // A redirect could carry the key headers to another host: report it as a status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
#ifndef QT_NO_SSL
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
    }
#endif

    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);

    Stop stop = Stop::None;
    std::exception_ptr handler_error;
    HttpResponse response;
    QByteArray pending; // an unfinished line of a streamed body
    bool streaming = false;

    // Keeps the first reason, since the abort itself makes the reply finish with an error of its
    // own. The finished signal then quits the loop.
    const auto halt = [&](Stop why) {
        if (stop == Stop::None)
            stop = why;
        reply->abort();
    };

    QTimer connect_timer;
    connect_timer.setSingleShot(true);
    QObject::connect(&connect_timer, &QTimer::timeout, &loop, [&] { halt(Stop::ConnectTimeout); });
    QTimer total_timer;
    total_timer.setSingleShot(true);
    QObject::connect(&total_timer, &QTimer::timeout, &loop, [&] { halt(Stop::TotalTimeout); });
    QTimer idle_timer;
    idle_timer.setSingleShot(true);
    QObject::connect(&idle_timer, &QTimer::timeout, &loop, [&] { halt(Stop::IdleTimeout); });
    QTimer cancel_poll;
    QObject::connect(&cancel_poll, &QTimer::timeout, &loop, [&] {
        if (QThread::currentThread()->isInterruptionRequested())
            halt(Stop::Cancelled);
    });

    // The connection limit ends once the request is out; from then on only the idle limit
    // (if any) applies, since a model may think for a long time before it answers.
    const auto request_out = [&] {
        // Several signals can report that the request is out; the running connect timer marks the
        // first of them, and later calls leave the idle limit alone.
        if (!connect_timer.isActive())
            return;
        connect_timer.stop();
        if (timeouts.idle_ms > 0)
            idle_timer.start(timeouts.idle_ms);
    };
    // A sign of life restarts the whole idle span: with idle_ms at 120000, a chunk arriving at 100
    // s moves the limit to 220 s.
    const auto peer_spoke = [&] {
        request_out();
        if (timeouts.idle_ms > 0)
            idle_timer.start(timeouts.idle_ms);
    };

    // Passes on complete lines and keeps the tail for the next chunk: from "a\r\nb" the handler
    // gets "a", and "b" stays in pending. With at_end set, a last line without a line feed is
    // delivered too.
    const auto hand_out_lines = [&](bool at_end) {
        qsizetype start = 0;
        for (;;) {
            const qsizetype nl = pending.indexOf('\n', start);
            if (nl < 0)
                break;
            QByteArray line = pending.mid(start, nl - start);
            if (line.endsWith('\r'))
                line.chop(1);
            start = nl + 1;
            on_line(line);
        }
        pending.remove(0, start);
        if (at_end && !pending.isEmpty()) {
            const QByteArray last = pending;
            pending.clear();
            on_line(last);
        }
    };

    QObject::connect(reply, &QNetworkReply::requestSent, &loop, request_out);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, peer_spoke);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 sent, qint64 total) {
        if (total > 0 && sent == total)
            request_out();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        peer_spoke();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Only statuses 200 to 299 are streamed. The body of an error such as 404 is collected
        // instead, so that the caller can read the service's message from it.
        streaming = on_line && status.isValid() && status.toInt() / 100 == 2;
        const QByteArray chunk = reply->readAll();
        if (!streaming) {
            response.body += chunk;
            return;
        }
        pending += chunk;
        try {
            hand_out_lines(false);
        } catch (...) {
            // Exceptions must not travel through Qt's signal delivery, so this one is parked here
            // and rethrown unchanged once the reply has been deleted.
            handler_error = std::current_exception();
            halt(Stop::Handler);
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    if (timeouts.connect_ms > 0)
        connect_timer.start(timeouts.connect_ms);
    if (timeouts.total_ms > 0)
        total_timer.start(timeouts.total_ms);
    cancel_poll.start(CANCEL_POLL_MS);

    // A quit sent to a loop that is not running yet is lost, so a reply that has already finished
    // must not be waited for.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    connect_timer.stop();
    total_timer.stop();
    idle_timer.stop();
    cancel_poll.stop();

    // Data that came in with the end of the reply may still be unread. After a stop it is left
    // alone, so the handler gets no more lines.
    if (stop == Stop::None) {
        const QByteArray rest = reply->readAll();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (streaming || (on_line && status.isValid() && status.toInt() / 100 == 2)) {
            pending += rest;
            try {
                hand_out_lines(true);
            } catch (...) {
                handler_error = std::current_exception();
                stop = Stop::Handler;
            }
        } else {
            response.body += rest;
        }
    }
    // Error, text and status are copied now because they are needed after the reply is deleted.
    const QNetworkReply::NetworkError error = reply->error();
    const QString error_string = reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The connected lambdas refer to locals of this function, so they are cut off before the reply
    // goes.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    delete reply;

    const QString authority = url_authority(url);
    switch (stop) {
    case Stop::Handler:
        std::rethrow_exception(handler_error);
    case Stop::Cancelled:
        throw Error(QStringLiteral("Request cancelled"));
    case Stop::ConnectTimeout:
        throw Error(QStringLiteral("Connection to %1 timed out").arg(authority));
    case Stop::TotalTimeout:
    case Stop::IdleTimeout:
        throw Error(QStringLiteral("Request to %1 timed out").arg(authority));
    case Stop::None:
        break;
    }

    // An answer with a status is returned whatever the network layer thinks of the status.
    if (status.isValid() && status.toInt() > 0) {
        response.status = status.toInt();
        return response;
    }
    // Without a status there was no HTTP answer, so the network layer's error is all that is left
    // to explain the failure.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        throw Error(QStringLiteral("Connection refused by %1").arg(authority));
    case QNetworkReply::TimeoutError:
        throw Error(QStringLiteral("Connection to %1 timed out").arg(authority));
    default:
        throw Error(error_string.isEmpty() ? QStringLiteral("Request to %1 failed").arg(authority)
                                           : error_string);
    }
}

} // namespace tvm
