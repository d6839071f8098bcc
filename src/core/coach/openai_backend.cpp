/*
 * Turns a prompt and optional frames into a single user message for the chat completions endpoint
 * and returns the text of the first choice. The two analyze calls differ only in the content they
 * hand to send(): an array of typed blocks or a plain string. send() adds the model and the token
 * limit, posts the body through the base class and throws when the reply holds no string content.
 */
#include "openai_backend.h"

#include "base/error.h"

namespace tvm {

OpenAIBackend::OpenAIBackend(QString api_key, QString model, QUrl base_url, Timeouts timeouts)
    : CloudCoachBackend(QStringLiteral("OpenAI"), std::move(api_key), std::move(model),
                        std::move(base_url), timeouts)
{ }

QString OpenAIBackend::analyze_step(const std::vector<cv::Mat> &frames, const QString &prompt) const
{
    nlohmann::ordered_json content = nlohmann::ordered_json::array();
    for (const cv::Mat &frame : frames) {
        // The image travels inside the request as a data URL, so _encode_frame must deliver base64
        // JPEG data to match this prefix.
        const std::string url = "data:image/jpeg;base64," + _encode_frame(frame).toStdString();
        content.push_back(
            {{"type", "image_url"}, {"image_url", {{"url", url}, {"detail", "low"}}}});
    }
    content.push_back({{"type", "text"}, {"text", prompt.toStdString()}});
    return send(content);
}

QString OpenAIBackend::analyze_text(const QString &prompt) const
{
    return send(prompt.toStdString());
}

QString OpenAIBackend::send(const nlohmann::ordered_json &content) const
{
    nlohmann::ordered_json message = {{"role", "user"}, {"content", content}};
    const nlohmann::ordered_json body = {{"model", model().toStdString()},
                                         {"messages", nlohmann::ordered_json::array({message})},
                                         {"max_tokens", MAX_TOKENS}};
    const nlohmann::json answer = post_json(
        QStringLiteral("/v1/chat/completions"),
        {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + api_key().toUtf8()}},
        body);
    // The content of the first choice's message.
    const auto choices = answer.find("choices");
    // Each level is checked before it is read, so an empty choices array or a null content ends in
    // the error below.
    if (choices != answer.end() && choices->is_array() && !choices->empty()) {
        const auto &first = (*choices)[0];
        const auto message_it = first.find("message");
        if (message_it != first.end() && message_it->is_object()) {
            const auto text = message_it->find("content");
            if (text != message_it->end() && text->is_string())
                return QString::fromStdString(text->get<std::string>());
        }
    }
    throw Error(QStringLiteral("OpenAI returned no text"));
}

} // namespace tvm
