/*
 * Sends prompts and optional images to an Ollama server and assembles the streamed reply into one
 * string. Both analyze calls end in chat(), which posts the request, gathers text through a
 * per-line callback and hands it over only after a 2xx status and the closing line. Each request
 * address comes from endpoint(), so an address that host_problem() refuses is stopped before a
 * request is made. chat() reports failure by throwing, whereas the availability and model queries
 * turn it into false or an empty list.
 */
#include "ollama_backend.h"

#include "coach_http.h"

#include "base/console.h"
#include "base/error.h"

#include <nlohmann/json.hpp>

namespace tvm {

namespace {

// Used by the chat POST only; the two GET queries carry no body and pass no headers.
const QList<QPair<QByteArray, QByteArray>> JSON_HEADERS
    = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};

// Prefers the string under "error" in a JSON body. Any other body, such as an HTML page from a
// proxy, falls through to its first 200 bytes with whitespace collapsed, which keeps the thrown
// message short and on one line.
QString ollama_error_text(const QByteArray &body)
{
    try {
        const auto doc = nlohmann::json::parse(body.toStdString());
        if (doc.is_object() && doc.contains("error") && doc["error"].is_string())
            return QString::fromStdString(doc["error"].get<std::string>());
    } catch (const nlohmann::json::exception &) { }
    return QString::fromUtf8(body.left(200)).simplified();
}

} // namespace

OllamaBackend::OllamaBackend(QString model, QString host, Timeouts timeouts)
    : model_(std::move(model))
    , host_(std::move(host))
    , timeouts_(timeouts)
{ }

QString OllamaBackend::host_problem(const QString &host)
{
    const QString text = host.trimmed();
    // The "://" test below catches input such as "localhost:11434", which a URL parser reads as
    // scheme "localhost" with no host.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!text.contains(QLatin1String("://")) || !url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return QStringLiteral("The Ollama address \"%1\" is not an http:// or https:// address "
                              "(for example http://localhost:11434).")
            .arg(text);
    // By now the scheme is http or https. https passes for any host, so only http needs the
    // loopback test.
    if (scheme == QLatin1String("http") && !is_loopback_url(url))
        return QStringLiteral("The Ollama address \"%1\" sends frames unencrypted to another "
                              "machine: use https://, or http:// only to this machine "
                              "(localhost, 127.0.0.1, ::1).")
            .arg(text);
    return {};
}

QUrl OllamaBackend::endpoint(const QString &host, const QString &path)
{
    if (const QString problem = host_problem(host); !problem.isEmpty())
        throw Error(problem);
    QString base = host.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

QString OllamaBackend::analyze_step(const std::vector<cv::Mat> &frames, const QString &prompt) const
{
    QStringList images;
    for (const cv::Mat &frame : frames)
        images << _encode_frame(frame);
    print_line(QStringLiteral("AI Coach: sending %1 images to %2").arg(images.size()).arg(model_));
    return chat(prompt, images);
}

QString OllamaBackend::analyze_text(const QString &prompt) const
{
    return chat(prompt, {});
}

QString OllamaBackend::chat(const QString &prompt, const QStringList &images) const
{
    nlohmann::ordered_json message = {{"role", "user"}, {"content", prompt.toStdString()}};
    // A text-only prompt leaves the "images" key out instead of sending an empty list.
    if (!images.isEmpty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString &image : images)
            list.push_back(image.toStdString());
        message["images"] = std::move(list);
    }
    const nlohmann::ordered_json body = {{"model", model_.toStdString()},
                                         {"messages", nlohmann::ordered_json::array({message})},
                                         {"stream", true}};

    print_line(QStringLiteral("AI Coach: sending request to %1...").arg(model_));
    QString answer;
    bool first = true;
    bool done = false; // the server's closing line, {"done": true}
    // Handles one line of the stream, which is one JSON object. It captures the locals by
    // reference, so it may only run while chat() is active. Blank lines are skipped, because
    // parsing them would raise the unreadable-line error.
    const auto on_line = [&](const QByteArray &line) {
        if (line.trimmed().isEmpty())
            return;
        nlohmann::json chunk;
        try {
            chunk = nlohmann::json::parse(line.toStdString());
        } catch (const nlohmann::json::exception &) {
            throw Error(QStringLiteral("Ollama sent an unreadable answer line"));
        }
        // An error in the middle of the stream would otherwise pass for a short answer.
        if (chunk.is_object() && chunk.contains("error")) {
            const auto &e = chunk["error"];
            throw Error(QStringLiteral("Ollama error: %1")
                            .arg(e.is_string() ? QString::fromStdString(e.get<std::string>())
                                               : QString::fromStdString(e.dump())));
        }
        // Only a boolean true counts as the end. The text is read after this check, so content
        // carried by the closing line itself is still appended.
        if (chunk.is_object()) {
            const auto finished = chunk.find("done");
            if (finished != chunk.end() && finished->is_boolean() && finished->get<bool>())
                done = true;
        }
        // Stays empty when the message or its content is absent or of another type; such a line
        // adds nothing but is not an error.
        QString token;
        if (chunk.is_object()) {
            const auto msg = chunk.find("message");
            if (msg != chunk.end() && msg->is_object()) {
                const auto content = msg->find("content");
                if (content != msg->end() && content->is_string())
                    token = QString::fromStdString(content->get<std::string>());
            }
        }
        if (token.isEmpty())
            return;
        if (first) {
            print_line(QStringLiteral("AI Coach: first token received, streaming..."));
            first = false;
        }
        answer += token;
    };

    const QUrl url = endpoint(host_, QStringLiteral("/api/chat"));
    HttpTimeouts limits;
    // Only the connect limit is taken from timeouts_, since a model may need a long time to
    // produce its answer.
    limits.connect_ms = timeouts_.connect_ms;
    const HttpResponse response
        = http_exchange(url, QByteArrayLiteral("POST"), JSON_HEADERS,
                        QByteArray::fromStdString(body.dump()), limits, on_line);
    // Integer division accepts 200 to 299: 204 / 100 is 2, while 404 / 100 is 4. This comes before
    // the checks on the answer, so a refused request is reported with the server's own message and
    // not as an empty response.
    if (response.status / 100 != 2)
        throw Error(QStringLiteral("Ollama answered HTTP %1: %2")
                        .arg(response.status)
                        .arg(ollama_error_text(response.body)));
    if (answer.isEmpty())
        throw Error(QStringLiteral("Ollama returned empty response"));
    // A stream cut off before its closing line holds only part of the answer.
    if (!done)
        throw Error(QStringLiteral("Ollama's answer ended before it was complete (%1 chars "
                                   "received); nothing was kept")
                        .arg(char_count(answer)));
    print_line(QStringLiteral("AI Coach: response complete (%1 chars)").arg(char_count(answer)));
    return answer;
}

bool OllamaBackend::is_available() const
{
    // The address check is inside the try as well, so a refused host counts as unavailable and
    // does not throw.
    try {
        HttpTimeouts limits;
        limits.total_ms = timeouts_.available_ms;
        return http_exchange(endpoint(host_, QStringLiteral("/api/tags")), QByteArrayLiteral("GET"),
                             {}, {}, limits)
                   .status
            == 200;
    } catch (...) {
        return false;
    }
}

QStringList OllamaBackend::get_models() const
{
    QStringList names;
    try {
        HttpTimeouts limits;
        limits.total_ms = timeouts_.models_ms;
        const HttpResponse response = http_exchange(endpoint(host_, QStringLiteral("/api/tags")),
                                                    QByteArrayLiteral("GET"), {}, {}, limits);
        if (response.status != 200)
            return {};
        const auto doc = nlohmann::json::parse(response.body.toStdString());
        const auto models = doc.find("models");
        // An error object or a non-object document has no "models" array and gives an empty list.
        if (models == doc.end() || !models->is_array())
            return {};
        for (const auto &entry : *models)
            if (entry.is_object() && entry.contains("name") && entry["name"].is_string())
                names << QString::fromStdString(entry["name"].get<std::string>());
    } catch (...) {
        // Returns a new empty list, so names gathered before a failure are dropped and callers
        // never see a partial list.
        return {};
    }
    return names;
}

} // namespace tvm
