/*
 * Asks a release service over HTTP whether a newer version exists, blocking the caller in a local
 * event loop until the answer is in. One address rule covers both the first request and its
 * redirects: the request makes Qt hold a redirect until it is approved, and the redirect guard
 * gives or denies that approval, so the two belong together. A time-out, a cancellation, an
 * oversized answer and a refused redirect all abort the reply; that ends the loop through the
 * finished signal and gives an absent result.
 */
#include "update_service.h"

#include "base/console.h"
#include "core/update/release_version.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTimer>
#include <QUrlQuery>

namespace tvm {

namespace {

// A release answer is a few kilobytes; anything far larger is not one.
constexpr qint64 MAX_ANSWER_BYTES = 1024 * 1024;
constexpr int CANCEL_POLL_MS = 100;

// QHostAddress parses literal addresses only and looks no name up, so a host name other than
// localhost gives a null address and counts as remote.
bool is_loopback_host(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString current_platform_name()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

bool is_allowed_update_url(const QUrl &url)
{
    // An address without a host, such as a file path, names no server to judge, so it is refused
    // whatever its scheme.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && is_loopback_host(url.host());
}

QNetworkRequest make_update_request(const QUrl &url)
{
    QNetworkRequest request(url);
    // Under this policy a redirect waits until redirectAllowed is emitted; a reply whose redirects
    // nobody guards does not follow them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
    }
    return request;
}

void guard_update_redirects(QNetworkReply *reply, std::function<void(const QUrl &)> on_refused)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, on_refused = std::move(on_refused)](const QUrl &target) {
                         // A relative target takes scheme and host from the reply's own address;
                         // an absolute one comes through unchanged.
                         const QUrl resolved = reply->url().resolved(target);
                         if (is_allowed_update_url(resolved)) {
                             emit reply->redirectAllowed();
                             return;
                         }
                         // The callback runs before abort(), which can emit finished at once, so
                         // the caller knows the refused address by the time its finished handler
                         // runs.
                         if (on_refused)
                             on_refused(resolved);
                         reply->abort();
                     });
}

std::optional<QJsonObject> check_update_service(const UpdateCheckConfig &config,
                                                const QString &current_version,
                                                const std::function<bool()> &cancelled)
{
    try {
        if (!is_allowed_update_url(config.service_url)) {
            print_line(QStringLiteral("Update check skipped: the service address is not https: %1")
                           .arg(config.service_url.toDisplayString()));
            return std::nullopt;
        }
        QUrl url = config.service_url;
        // Base paths "/api" and "/api/" both give "/api/releases/check"; an empty path or "/"
        // gives "/releases/check".
        QString path = url.path();
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        url.setPath(path + QStringLiteral("/releases/check"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("platform"), config.platform);
        query.addQueryItem(QStringLiteral("current_version"), current_version);
        // This replaces any query the configured address carried.
        url.setQuery(query);

        // The manager is the reply's parent, so each return below frees the reply along with it.
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(make_update_request(url));
        guard_update_redirects(reply, {});

        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Nothing is read before the end, so the bytes available are all those received so far and
        // the limit applies to the whole body.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
            if (reply->bytesAvailable() > MAX_ANSWER_BYTES)
                reply->abort();
        });
        // The deadline spans the whole exchange, redirects included; arriving data does not extend
        // it.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
        deadline.start(config.timeout_ms);
        QTimer poll;
        if (cancelled) {
            QObject::connect(&poll, &QTimer::timeout, reply, [&cancelled, reply] {
                if (cancelled())
                    reply->abort();
            });
            poll.start(CANCEL_POLL_MS);
        }
        // A reply that has already finished would not emit the signal again, and the loop would
        // never quit.
        if (!reply->isFinished())
            loop.exec();

        // Aborted replies carry an error and leave here; so does any success status other than
        // 200, such as 204.
        if (reply->error() != QNetworkReply::NoError
            || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return std::nullopt;
        QJsonParseError parse_error {};
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll(), &parse_error);
        if (parse_error.error != QJsonParseError::NoError || !answer.isObject())
            return std::nullopt;
        QJsonObject release = answer.object();
        const QJsonValue version = release.value(QStringLiteral("version"));
        if (!version.isString() || !is_newer_version(version.toString(), current_version))
            return std::nullopt;
        return release;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tvm
