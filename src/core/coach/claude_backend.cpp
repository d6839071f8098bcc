/*
 * Puts a prompt, with or without frames, into a single user message and returns the text of the
 * reply. Both analyze methods only shape the content; send wraps it with the model and token
 * limit, posts it through the base class and throws when the reply holds no text.
 */
#include "claude_backend.h"

#include "base/error.h"

namespace tvm {

ClaudeBackend::ClaudeBackend(QString api_key, QString model, QUrl base_url, Timeouts timeouts)
    : CloudCoachBackend(QStringLiteral("Claude"), std::move(api_key), std::move(model),
                        std::move(base_url), timeouts)
{ }

QString ClaudeBackend::analyze_step(const std::vector<cv::Mat> &frames, const QString &prompt) const
{
    nlohmann::ordered_json content = nlohmann::ordered_json::array();
    for (const cv::Mat &frame : frames) {
        // The JSON library turns a brace list made up of string-and-value pairs into an object, so
        // each nested list here becomes one.
        content.push_back({{"type", "image"},
                           {"source",
                            {{"type", "base64"},
                             {"media_type", "image/jpeg"},
                             {"data", _encode_frame(frame).toStdString()}}}});
    }
    content.push_back({{"type", "text"}, {"text", prompt.toStdString()}});
    return send(content);
}

QString ClaudeBackend::analyze_text(const QString &prompt) const
{
    // The content may be a plain string as well as a list of blocks, so text alone needs no
    // wrapping.
    return send(prompt.toStdString());
}

QString ClaudeBackend::send(const nlohmann::ordered_json &content) const
{
    nlohmann::ordered_json message = {{"role", "user"}, {"content", content}};
    const nlohmann::ordered_json body = {{"model", model().toStdString()},
                                         {"max_tokens", MAX_TOKENS},
                                         {"messages", nlohmann::ordered_json::array({message})}};
    const nlohmann::json answer
        = post_json(QStringLiteral("/v1/messages"),
                    {{QByteArrayLiteral("x-api-key"), api_key().toUtf8()},
                     {QByteArrayLiteral("anthropic-version"), QByteArray(API_VERSION)}},
                    body);
    // The text of the first content block.
    const auto blocks = answer.find("content");
    // Each shape is checked before it is read, because indexing a const JSON object with an absent
    // key is undefined. Later blocks are not searched.
    if (blocks != answer.end() && blocks->is_array() && !blocks->empty()) {
        const auto &first = (*blocks)[0];
        if (first.is_object() && first.contains("text") && first["text"].is_string())
            return QString::fromStdString(first["text"].get<std::string>());
    }
    throw Error(QStringLiteral("Claude returned no text"));
}

} // namespace tvm
