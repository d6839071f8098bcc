/*
 * Stores the coach's choices as JSON, lists the providers on offer and builds the backend for one
 * of them. The display name ties these together: the file holds it under "backend",
 * coach_provider_index turns it into a position in coach_providers, and the kind found there
 * selects the class in make_coach_backend. Cloud backends also need a base address, which
 * CoachServiceUrls takes from the settings or from the defaults.
 */
#include "ai_coach_config.h"

#include "claude_backend.h"
#include "coach_http.h"
#include "gemini_backend.h"
#include "ollama_backend.h"
#include "openai_backend.h"

#include "base/app_paths.h"
#include "base/app_settings.h"
#include "base/atomic_write.h"
#include "base/console.h"
#include "base/error.h"
#include "base/json_writer.h"

#include <QFile>

namespace tvm {

namespace {

// A missing key and a value of another type both give nothing, so with "api_model": 5 the other
// entries still load. An empty string counts as present.
std::optional<QString> text_value(const nlohmann::ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A service address from the settings store, when it is one the coach may send a key to.
QUrl service_url(const AppSettings &settings, const AppSettings::Text &setting)
{
    const QString fallback = QString::fromUtf8(setting.fallback);
    // Strict parsing makes a malformed address invalid instead of repairing it, so blanks around
    // the value have to be trimmed first.
    const QUrl url(settings.text(setting).trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.isRelative() && !url.host().isEmpty()
        && (scheme == QLatin1String("https")
            || (scheme == QLatin1String("http") && is_loopback_url(url))))
        return url;
    print_line(QStringLiteral("AI coach: the setting %1 is not an https address; using %2")
                   .arg(QLatin1String(setting.key), fallback));
    return QUrl(fallback);
}

} // namespace

CoachServiceUrls CoachServiceUrls::defaults()
{
    // The values fill gemini, claude and openai by position. All three are QUrl, so a swap would
    // compile and send one service's key to another; from_settings relies on the same order.
    return {QUrl(QString::fromLatin1(GeminiBackend::DEFAULT_BASE_URL)),
            QUrl(QString::fromLatin1(ClaudeBackend::DEFAULT_BASE_URL)),
            QUrl(QString::fromLatin1(OpenAIBackend::DEFAULT_BASE_URL))};
}

CoachServiceUrls CoachServiceUrls::from_settings(const AppSettings &settings)
{
    return {service_url(settings, AppSettings::COACH_GEMINI_URL),
            service_url(settings, AppSettings::COACH_CLAUDE_URL),
            service_url(settings, AppSettings::COACH_OPENAI_URL)};
}

CoachConfig load_coach_config()
{
    CoachConfig config;
    try {
        const QString path = app_paths::data_path(QString::fromLatin1(COACH_CONFIG_FILE));
        if (!QFile::exists(path))
            return config;
        const nlohmann::ordered_json doc = parse_json_bytes(read_whole_file(path));
        if (!doc.is_object())
            return config;
        config.backend = text_value(doc, "backend");
        config.ollama_host = text_value(doc, "ollama_host");
        config.ollama_model = text_value(doc, "ollama_model");
        config.api_key = text_value(doc, "api_key");
        config.api_model = text_value(doc, "api_model");
    } catch (...) {
        // Starts from a fresh object, so values read before the failure are dropped too.
        return CoachConfig {};
    }
    return config;
}

void save_coach_config(const CoachConfig &config)
{
    try {
        nlohmann::ordered_json doc = nlohmann::ordered_json::object();
        // A missing value is written as "", which load_coach_config gives back as a present, empty
        // string: nullopt does not survive a save and a load.
        doc["backend"] = config.backend.value_or(QString()).toStdString();
        doc["ollama_host"] = config.ollama_host.value_or(QString()).toStdString();
        doc["ollama_model"] = config.ollama_model.value_or(QString()).toStdString();
        doc["api_key"] = ""; // the key lives only in memory
        doc["api_model"] = config.api_model.value_or(QString()).toStdString();
        atomic_write_bytes(app_paths::data_path(QString::fromLatin1(COACH_CONFIG_FILE)),
                           to_json_bytes(doc));
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Failed to save AI coach config: %1").arg(error_text(e)));
    }
}

const std::array<CoachProvider, 4> &coach_providers()
{
    // Built once, at the first call, so the returned reference stays valid. The position is the
    // index that coach_provider_index gives, and renaming an entry makes a choice saved under the
    // old name unfindable.
    static const std::array<CoachProvider, 4> PROVIDERS = {{
        {CoachProviderKind::Ollama,
         QStringLiteral("Ollama (Local)"),
         {QStringLiteral("llava:7b"), QStringLiteral("llava:13b"),
          QStringLiteral("llava-llama3:8b"), QStringLiteral("llama3.2-vision")}},
        {CoachProviderKind::Gemini,
         QStringLiteral("Google Gemini"),
         {QStringLiteral("gemini-2.0-flash"), QStringLiteral("gemini-2.0-pro")}},
        {CoachProviderKind::Claude,
         QStringLiteral("Anthropic Claude"),
         {QStringLiteral("claude-sonnet-4-5-20250929"),
          QStringLiteral("claude-haiku-4-5-20251001")}},
        {CoachProviderKind::OpenAI,
         QStringLiteral("OpenAI"),
         {QStringLiteral("gpt-4o"), QStringLiteral("gpt-4o-mini")}},
    }};
    return PROVIDERS;
}

// The comparison is exact, case included: "Google Gemini" gives 1, "google gemini" gives nothing.
std::optional<int> coach_provider_index(const QString &name)
{
    const auto &providers = coach_providers();
    for (std::size_t i = 0; i < providers.size(); ++i)
        if (providers[i].name == name)
            return int(i);
    return std::nullopt;
}

std::shared_ptr<BaseCoachBackend> make_coach_backend(CoachProviderKind kind, const QString &host,
                                                     const QString &model, const QString &api_key,
                                                     const CoachServiceUrls &urls)
{
    switch (kind) {
    case CoachProviderKind::Ollama:
        // OllamaBackend takes the model before the host, the reverse of this function's
        // parameters; both are strings, so the compiler would not notice a swap.
        return std::make_shared<OllamaBackend>(model, host);
    case CoachProviderKind::Gemini:
        return std::make_shared<GeminiBackend>(api_key, model, urls.gemini);
    case CoachProviderKind::Claude:
        return std::make_shared<ClaudeBackend>(api_key, model, urls.claude);
    case CoachProviderKind::OpenAI:
        return std::make_shared<OpenAIBackend>(api_key, model, urls.openai);
    }
    // Reached only by a value outside the enum. AIFullCaseThread::run reports such a null backend
    // as an error.
    return nullptr;
}

std::shared_ptr<BaseCoachBackend> make_coach_backend(CoachProviderKind kind, const QString &host,
                                                     const QString &model, const QString &api_key)
{
    return make_coach_backend(kind, host, model, api_key, CoachServiceUrls::defaults());
}

} // namespace tvm
