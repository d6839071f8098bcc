/*
 * Carries the requests of the cloud backends: post_json checks the address, joins the path, sends
 * the JSON body and returns the parsed reply. Failures it detects become an Error naming the
 * vendor, and texts from the HTTP layer or the service pass through redacted first. The methods
 * are const and leave the members as the constructor set them.
 */
#include "cloud_backend.h"

#include "coach_http.h"

#include "base/error.h"

#include <QRegularExpression>

namespace tvm {

namespace {

constexpr int MESSAGE_LIMIT = 300;

// Understands {"error": {"message": "..."}} and {"error": "..."}. Anything else, such as an HTML
// page, is cut to its first 300 bytes with runs of whitespace collapsed.
QString service_message(const QByteArray &body)
{
    try {
        const auto doc = nlohmann::json::parse(body.toStdString());
        if (doc.is_object()) {
            const auto error = doc.find("error");
            if (error != doc.end()) {
                if (error->is_object() && error->contains("message")
                    && (*error)["message"].is_string())
                    return QString::fromStdString((*error)["message"].get<std::string>());
                if (error->is_string())
                    return QString::fromStdString(error->get<std::string>());
            }
        }
    } catch (const nlohmann::json::exception &) { }
    return QString::fromUtf8(body.left(MESSAGE_LIMIT)).simplified();
}

} // namespace

CloudCoachBackend::CloudCoachBackend(QString vendor, QString api_key, QString model, QUrl base_url,
                                     Timeouts timeouts)
    : vendor_(std::move(vendor))
    , api_key_(std::move(api_key))
    , model_(std::move(model))
    , base_url_(std::move(base_url))
    , timeouts_(timeouts)
{ }

QString CloudCoachBackend::redacted(const QString &text) const
{
    QString out = text;
    // Replacing an empty string would insert the marker between all characters of the text.
    if (!api_key_.isEmpty())
        out.replace(api_key_, QStringLiteral("[redacted]"));
    // Services echo keys, whole or partly masked, in their error texts.
    static const QRegularExpression KEY_SHAPED(
        QStringLiteral("\\b(sk-[A-Za-z0-9_\\-\\*\\.]{4,}|AIza[A-Za-z0-9_\\-\\*\\.]{4,})"));
    // The exact replacement above misses a masked key, while this pattern turns "sk-ab****yz" into
    // the marker. It runs second so that the full key is still intact when searched for.
    out.replace(KEY_SHAPED, QStringLiteral("[redacted]"));
    return out;
}

nlohmann::json CloudCoachBackend::post_json(const QString &path,
                                            const QList<QPair<QByteArray, QByteArray>> &headers,
                                            const nlohmann::ordered_json &body) const
{
    // The key must never travel in clear over the network.
    if (base_url_.scheme() != QLatin1String("https") && !is_loopback_url(base_url_))
        throw Error(QStringLiteral("%1 API address must use https").arg(vendor_));

    QUrl url = base_url_;
    QString base_path = url.path();
    // The given path starts with a slash, so a base path of "/proxy/" is trimmed to give
    // "/proxy/v1/messages" without a double slash.
    while (base_path.endsWith(QLatin1Char('/')))
        base_path.chop(1);
    // In strict mode a malformed path makes the whole URL invalid, which the next check reports.
    url.setPath(base_path + path, QUrl::StrictMode);
    if (!url.isValid())
        throw Error(QStringLiteral("%1 API address is not valid").arg(vendor_));

    QList<QPair<QByteArray, QByteArray>> all_headers = headers;
    all_headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});

    HttpTimeouts limits;
    limits.connect_ms = timeouts_.connect_ms;
    limits.idle_ms = timeouts_.idle_ms;
    HttpResponse response;
    try {
        response = http_exchange(url, QByteArrayLiteral("POST"), all_headers,
                                 QByteArray::fromStdString(body.dump()), limits);
    } catch (const Error &e) {
        throw Error(redacted(e.message()));
    }
    // Integer division keeps 200 to 299 as success; a redirect such as 301 gives 3 and is an
    // error.
    if (response.status / 100 != 2) {
        QString message = service_message(response.body);
        if (message.size() > MESSAGE_LIMIT)
            message = message.left(MESSAGE_LIMIT) + QStringLiteral("...");
        throw Error(redacted(QStringLiteral("%1 API error (HTTP %2): %3")
                                 .arg(vendor_)
                                 .arg(response.status)
                                 .arg(message)));
    }
    // A success status with an empty body also fails to parse and ends as this error.
    try {
        return nlohmann::json::parse(response.body.toStdString());
    } catch (const nlohmann::json::exception &) {
        throw Error(QStringLiteral("%1 API sent an unreadable answer").arg(vendor_));
    }
}

} // namespace tvm
