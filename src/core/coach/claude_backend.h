#pragma once

#include "cloud_backend.h"

#include "base/app_settings.h"

namespace tvm {

// Anthropic's Claude models through the Messages API ("/v1/messages"), the key in the
// "x-api-key" header.
class ClaudeBackend final : public CloudCoachBackend
{
public:
    static constexpr const char *DEFAULT_MODEL = "claude-sonnet-4-5-20250929";
    static constexpr const char *DEFAULT_BASE_URL = AppSettings::COACH_CLAUDE_URL.fallback;
    static constexpr const char *API_VERSION = "2023-06-01";
    static constexpr int MAX_TOKENS = 400;

    explicit ClaudeBackend(QString api_key, QString model = QString::fromLatin1(DEFAULT_MODEL),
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
