/*
 * Builds Gemini generateContent requests and extracts the text from the answers. Both analyze
 * methods put the prompt into a list of parts, with the frames after it if there are any, and pass
 * it to generate, which posts it through the base class and joins the returned text. Failures
 * leave as exceptions, except in is_available, which turns them into false.
 */
#include "gemini_backend.h"

#include "base/error.h"

#include <QUrl>

namespace tvm {

GeminiBackend::GeminiBackend(QString api_key, QString model, QUrl base_url, Timeouts timeouts)
    : CloudCoachBackend(QStringLiteral("Gemini"), std::move(api_key), std::move(model),
                        std::move(base_url), timeouts)
{ }

QString GeminiBackend::analyze_step(const std::vector<cv::Mat> &frames, const QString &prompt) const
{
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    parts.push_back({{"text", prompt.toStdString()}});
    // A frame that cannot be encoded throws here, before anything has been sent.
    for (const cv::Mat &frame : frames) {
        // The JPEG encoder takes blue-green-red frames, so the image shows true colours.
        parts.push_back(
            {{"inline_data",
              {{"mime_type", "image/jpeg"}, {"data", _encode_frame(frame).toStdString()}}}});
    }
    return generate(parts);
}

QString GeminiBackend::analyze_text(const QString &prompt) const
{
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    parts.push_back({{"text", prompt.toStdString()}});
    return generate(parts);
}

bool GeminiBackend::is_available() const
{
    // Sends a real request, so it blocks like any other and tests key, model name and address
    // together. An answer without text also counts as unavailable.
    try {
        analyze_text(QStringLiteral("test"));
        return true;
    } catch (...) {
        return false;
    }
}

QString GeminiBackend::generate(const nlohmann::ordered_json &parts) const
{
    QString name = model();
    // The path below already contains this prefix of 7 characters, so "models/abc" and "abc" both
    // give /v1beta/models/abc:generateContent.
    if (name.startsWith(QLatin1String("models/")))
        name.remove(0, 7);
    // The model name is typed by the user: encoded, it stays one path segment.
    const QString path = QStringLiteral("/v1beta/models/")
        + QString::fromLatin1(QUrl::toPercentEncoding(name)) + QStringLiteral(":generateContent");

    nlohmann::ordered_json content = {{"role", "user"}, {"parts", parts}};
    const nlohmann::ordered_json body = {{"contents", nlohmann::ordered_json::array({content})}};
    const nlohmann::json answer
        = post_json(path, {{QByteArrayLiteral("x-goog-api-key"), api_key().toUtf8()}}, body);

    // The text of the first candidate: all its text parts, in order.
    QString text;
    bool found = false;
    // Calling find on a JSON value that is not an object gives end(), so an answer of another
    // shape falls through to the error below.
    const auto candidates = answer.find("candidates");
    if (candidates != answer.end() && candidates->is_array() && !candidates->empty()) {
        const auto &first = (*candidates)[0];
        const auto content_it = first.find("content");
        if (content_it != first.end() && content_it->is_object()) {
            const auto parts_it = content_it->find("parts");
            if (parts_it != content_it->end() && parts_it->is_array()) {
                for (const auto &part : *parts_it) {
                    if (part.is_object() && part.contains("text") && part["text"].is_string()) {
                        text += QString::fromStdString(part["text"].get<std::string>());
                        // Set by the presence of a text part, not its length: an empty string is a
                        // valid answer, and "Good " followed by "pace" gives "Good pace".
                        found = true;
                    }
                }
            }
        }
    }
    if (!found)
        throw Error(QStringLiteral("Gemini returned no text"));
    return text;
}

} // namespace tvm
