#pragma once

#include "coach_backend.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>

namespace tvm {

class AppSettings;

// The coach settings kept in "ai_coach_config.json" in the data directory. Every value may
// be missing (the reader then uses its fallback). The API key is never written: the file
// always holds it empty.
struct CoachConfig
{
    std::optional<QString> backend; // a provider's display name
    std::optional<QString> ollama_host;
    std::optional<QString> ollama_model;
    std::optional<QString> api_key;
    std::optional<QString> api_model;

    bool operator==(const CoachConfig &) const = default;
};

inline constexpr const char *COACH_CONFIG_FILE = "ai_coach_config.json";

// The stored settings; a missing or unreadable file gives an empty configuration, silently.
CoachConfig load_coach_config();
// Writes the settings (keys "backend", "ollama_host", "ollama_model", "api_key" always
// empty, "api_model"; two-space indentation) in one atomic step. A failure prints "Failed to
// save AI coach config: {error}" and goes no further.
void save_coach_config(const CoachConfig &config);

// The model services the coach can use, in the order of the settings dialog's list.
enum class CoachProviderKind { Ollama, Gemini, Claude, OpenAI };

struct CoachProvider
{
    CoachProviderKind kind;
    QString name; // display name, as stored under "backend"
    QStringList models; // offered models; the first is preselected
};

const std::array<CoachProvider, 4> &coach_providers();
// Index of the provider with that display name, or nothing.
std::optional<int> coach_provider_index(const QString &name);

// The cloud services' base addresses. They are settings (AppSettings::COACH_*_URL); a value
// that is not https (plain http only to this machine) gives the service's public address.
struct CoachServiceUrls
{
    QUrl gemini;
    QUrl claude;
    QUrl openai;

    // The public addresses of the three services.
    static CoachServiceUrls defaults();
    static CoachServiceUrls from_settings(const AppSettings &settings);
};

// A backend for a provider; the key is ignored for Ollama and the host for the cloud
// services, which are reached at `urls`.
std::shared_ptr<BaseCoachBackend> make_coach_backend(CoachProviderKind kind, const QString &host,
                                                     const QString &model, const QString &api_key,
                                                     const CoachServiceUrls &urls);
std::shared_ptr<BaseCoachBackend> make_coach_backend(CoachProviderKind kind, const QString &host,
                                                     const QString &model, const QString &api_key);

} // namespace tvm
