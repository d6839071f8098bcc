#pragma once

#include "cloud_backend.h"

#include "base/app_settings.h"

namespace tvm {

// OpenAI's models through the Chat Completions API ("/v1/chat/completions"), the key as a
// bearer token. Images are asked for in low detail to keep requests small.
class OpenAIBackend final : public CloudCoachBackend
{
public:
    static constexpr const char *DEFAULT_MODEL = "gpt-4o";
    static constexpr const char *DEFAULT_BASE_URL = AppSettings::COACH_OPENAI_URL.fallback;
    static constexpr int MAX_TOKENS = 400;

    explicit OpenAIBackend(QString api_key, QString model = QString::fromLatin1(DEFAULT_MODEL),
                           QUrl base_url = QUrl(QString::fromLatin1(DEFAULT_BASE_URL)),
                           Timeouts timeouts = {});

    // One user message: an image block per frame, then the prompt as a text block.
    QString analyze_step(const std::vector<cv::Mat> &frames, const QString &prompt) const override;
    QString analyze_text(const QString &prompt) const override;
    // True when a key was given; no request is made, so a wrong key shows only later.
    bool is_available() const override { return has_api_key(); }

private:
    QString send(const nlohmann::ordered_json &content) const;
};

} // namespace tvm
