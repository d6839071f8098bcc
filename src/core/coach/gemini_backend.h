#pragma once

#include "cloud_backend.h"

#include "base/app_settings.h"

namespace tvm {

// Google's Gemini models through the service's public HTTP interface
// ("models/{model}:generateContent"), the key in the "x-goog-api-key" header.
class GeminiBackend final : public CloudCoachBackend
{
public:
    static constexpr const char *DEFAULT_MODEL = "gemini-2.0-flash";
    static constexpr const char *DEFAULT_BASE_URL = AppSettings::COACH_GEMINI_URL.fallback;

    explicit GeminiBackend(QString api_key, QString model = QString::fromLatin1(DEFAULT_MODEL),
                           QUrl base_url = QUrl(QString::fromLatin1(DEFAULT_BASE_URL)),
                           Timeouts timeouts = {});

    // The prompt text, then one JPEG image per frame (colours as seen).
    QString analyze_step(const std::vector<cv::Mat> &frames, const QString &prompt) const override;
    QString analyze_text(const QString &prompt) const override;
    // Sends the text "test"; true unless that request fails.
    bool is_available() const override;

private:
    QString generate(const nlohmann::ordered_json &parts) const;
};

} // namespace tvm
