/*
 * Checks how the coach settings are stored on disk and how they turn into backends. The first
 * tests work in a ScopedDataDir: they write or save ai_coach_config.json there, compare what
 * load_coach_config reads back, and use StdoutCapture to see what was printed. The later ones go
 * from the provider list through make_coach_backend to the concrete class, and from AppSettings
 * through CoachServiceUrls to the address each cloud backend holds. The backends are only asked
 * for their settings here.
 */
#include "base/app_settings.h"
#include "core/coach/ai_coach_config.h"
#include "core/coach/claude_backend.h"
#include "core/coach/gemini_backend.h"
#include "core/coach/ollama_backend.h"
#include "core/coach/openai_backend.h"

#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <utility>
#include <vector>

namespace tvm {
namespace {

TEST(CoachConfig, MissingOrUnreadableFileGivesAnEmptyConfiguration)
{
    test::ScopedDataDir data;
    EXPECT_EQ(load_coach_config(), CoachConfig {});
    // Broken JSON, valid JSON that is not an object, and an empty file all count as no
    // configuration.
    for (const QByteArray &bytes :
         {QByteArray("{not json"), QByteArray("[1, 2]"), QByteArray("")}) {
        test::write_file(data.file(QStringLiteral("ai_coach_config.json")), bytes);
        test::StdoutCapture out;
        EXPECT_EQ(load_coach_config(), CoachConfig {}) << bytes.toStdString();
        EXPECT_TRUE(out.text().isEmpty()); // silently
    }
    // Values of the wrong type count as missing.
    test::write_file(data.file(QStringLiteral("ai_coach_config.json")),
                     R"({"backend": 3, "ollama_host": "http://gpu-box:11434", "api_model": null})");
    // One bad value does not spoil its neighbours: the number and the null leave their fields
    // unset, while the host between them is read.
    const CoachConfig config = load_coach_config();
    EXPECT_FALSE(config.backend);
    EXPECT_EQ(config.ollama_host, QStringLiteral("http://gpu-box:11434"));
    EXPECT_FALSE(config.api_model);
}

TEST(CoachConfig, SavedIndentedInKeyOrderWithTheKeyAlwaysEmpty)
{
    test::ScopedDataDir data;
    CoachConfig config;
    config.backend = QStringLiteral("OpenAI");
    config.ollama_host = QStringLiteral("http://localhost:11434");
    config.ollama_model = QStringLiteral("llava:7b");
    config.api_key = QStringLiteral("sk-secret-0123456789");
    config.api_model = QStringLiteral("gpt-4o-mini");
    save_coach_config(config);

    const QString path = data.file(QStringLiteral("ai_coach_config.json"));
    // The exact bytes: two-space indent, fixed key order, no newline at the end. The api_key entry
    // is written but empty, although the saved configuration holds a key.
    const QByteArray expected = "{\n"
                                "  \"backend\": \"OpenAI\",\n"
                                "  \"ollama_host\": \"http://localhost:11434\",\n"
                                "  \"ollama_model\": \"llava:7b\",\n"
                                "  \"api_key\": \"\",\n"
                                "  \"api_model\": \"gpt-4o-mini\"\n"
                                "}";
    EXPECT_EQ(test::read_file(path).toStdString(), expected.toStdString());
    // Owner-only, and no temporary file left beside it.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // The names start with a dot, so QDir lists them only when QDir::Hidden is given.
    EXPECT_EQ(
        QDir(data.path()).entryList({QStringLiteral(".tvm-*")}, QDir::Files | QDir::Hidden).size(),
        0);

    CoachConfig reread = load_coach_config();
    EXPECT_EQ(reread.api_key, QString());
    // The key is lost on purpose when saving, so it is blanked in the original before the two are
    // compared as a whole.
    config.api_key = QString();
    EXPECT_EQ(reread, config);
}

TEST(CoachConfig, AFailedWriteIsOnlyPrinted)
{
    test::ScopedDataDir data;
    // A non-empty directory now sits at the path of the configuration file, so no file can be
    // written or moved there.
    QDir(data.path()).mkpath(QStringLiteral("ai_coach_config.json/blocked"));
    test::StdoutCapture out;
    CoachConfig config;
    config.api_key = QStringLiteral("sk-secret-0123456789");
    // The failure must not escape as an exception; the printed line is its only sign.
    save_coach_config(config);
    const QByteArray printed = out.text();
    EXPECT_TRUE(printed.startsWith("Failed to save AI coach config: ")) << printed.toStdString();
    EXPECT_FALSE(printed.contains("sk-secret"));
}

TEST(CoachConfig, ProvidersInListOrderWithTheirModels)
{
    const auto &providers = coach_providers();
    ASSERT_EQ(providers.size(), 4u);
    EXPECT_EQ(providers[0].name, QStringLiteral("Ollama (Local)"));
    EXPECT_EQ(providers[0].models,
              (QStringList {"llava:7b", "llava:13b", "llava-llama3:8b", "llama3.2-vision"}));
    EXPECT_EQ(providers[1].name, QStringLiteral("Google Gemini"));
    EXPECT_EQ(providers[1].models, (QStringList {"gemini-2.0-flash", "gemini-2.0-pro"}));
    EXPECT_EQ(providers[2].name, QStringLiteral("Anthropic Claude"));
    EXPECT_EQ(providers[2].models,
              (QStringList {"claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001"}));
    EXPECT_EQ(providers[3].name, QStringLiteral("OpenAI"));
    EXPECT_EQ(providers[3].models, (QStringList {"gpt-4o", "gpt-4o-mini"}));
    EXPECT_EQ(coach_provider_index(QStringLiteral("OpenAI")), 3);
    // Names match by exact case. An unknown name gives an empty result, not 0, which is the valid
    // index of Ollama.
    EXPECT_FALSE(coach_provider_index(QStringLiteral("openai")));

    const auto ollama = make_coach_backend(CoachProviderKind::Ollama, QStringLiteral("http://h:1"),
                                           QStringLiteral("llava:13b"), QStringLiteral("ignored"));
    // Asserted because the pointer from the same cast is dereferenced below.
    ASSERT_TRUE(std::dynamic_pointer_cast<OllamaBackend>(ollama));
    EXPECT_EQ(std::dynamic_pointer_cast<OllamaBackend>(ollama)->host(),
              QStringLiteral("http://h:1"));
    EXPECT_EQ(ollama->model(), QStringLiteral("llava:13b"));
    // The casts show that each kind yields its own class. The host argument matters to Ollama only
    // and is left empty here.
    EXPECT_TRUE(std::dynamic_pointer_cast<GeminiBackend>(make_coach_backend(
        CoachProviderKind::Gemini, {}, QStringLiteral("g"), QStringLiteral("k"))));
    EXPECT_TRUE(std::dynamic_pointer_cast<ClaudeBackend>(make_coach_backend(
        CoachProviderKind::Claude, {}, QStringLiteral("c"), QStringLiteral("k"))));
    EXPECT_TRUE(std::dynamic_pointer_cast<OpenAIBackend>(
        make_coach_backend(CoachProviderKind::OpenAI, {}, QString(), QStringLiteral("k"))));
}

TEST(CoachConfig, CloudAddressesAreSettingsWithThePublicServicesAsDefaults)
{
    QTemporaryDir dir;
    // The settings live in a fresh file in a temporary directory, so nothing is set and the
    // defaults must appear.
    AppSettings settings(dir.filePath(QStringLiteral("s.ini")));
    const CoachServiceUrls defaults = CoachServiceUrls::from_settings(settings);
    EXPECT_EQ(defaults.gemini, QUrl(QStringLiteral("https://generativelanguage.googleapis.com")));
    EXPECT_EQ(defaults.claude, QUrl(QStringLiteral("https://api.anthropic.com")));
    EXPECT_EQ(defaults.openai, QUrl(QStringLiteral("https://api.openai.com")));
    EXPECT_EQ(CoachServiceUrls::defaults().openai, defaults.openai);

    struct Case
    {
        const char *value;
        const char *expected; // the OpenAI address read
    };
    // An address is taken over if it is https, or plain http to this machine. Plain http to
    // another host, a missing scheme, another scheme and an empty value each fall back to the
    // default.
    const std::vector<Case> cases = {
        {"https://llm-proxy.hospital.example/openai", "https://llm-proxy.hospital.example/openai"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"}, // a relay on this machine
        {"http://llm-proxy.hospital.example", "https://api.openai.com"}, // key in clear
        {"llm-proxy.hospital.example", "https://api.openai.com"},
        {"file:///etc/passwd", "https://api.openai.com"},
        {"", "https://api.openai.com"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Overwrites the value of the previous round, so each case is read on its own.
        settings.set_text(AppSettings::COACH_OPENAI_URL, QString::fromUtf8(c.value));
        // Keeps console lines printed while reading out of the test log; their text is not
        // checked.
        test::StdoutCapture out;
        EXPECT_EQ(CoachServiceUrls::from_settings(settings).openai,
                  QUrl(QString::fromUtf8(c.expected)));
    }

    // The addresses reach the backends the settings dialog builds; the time limits are the
    // defaults: 10 s to send the request, 120 s of silence from the service.
    CoachServiceUrls urls;
    // Three different hosts, so an address handed to the wrong backend is noticed.
    urls.gemini = QUrl(QStringLiteral("https://g.example"));
    urls.claude = QUrl(QStringLiteral("https://c.example"));
    urls.openai = QUrl(QStringLiteral("https://o.example"));
    for (const auto &[kind, url] : {std::pair {CoachProviderKind::Gemini, urls.gemini},
                                    std::pair {CoachProviderKind::Claude, urls.claude},
                                    std::pair {CoachProviderKind::OpenAI, urls.openai}}) {
        const auto backend = std::dynamic_pointer_cast<CloudCoachBackend>(
            make_coach_backend(kind, QString(), QStringLiteral("m"), QStringLiteral("k"), urls));
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->base_url(), url);
        EXPECT_EQ(backend->timeouts().connect_ms, 10000);
        EXPECT_EQ(backend->timeouts().idle_ms, 120000);
    }
    // Ollama takes its address from the host argument, not from urls, and has separate limits for
    // the availability check and the model list.
    const auto ollama = std::dynamic_pointer_cast<OllamaBackend>(
        make_coach_backend(CoachProviderKind::Ollama, QStringLiteral("http://localhost:11434"),
                           QStringLiteral("llava:7b"), QString(), urls));
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->timeouts().connect_ms, 10000);
    EXPECT_EQ(ollama->timeouts().available_ms, 3000);
    EXPECT_EQ(ollama->timeouts().models_ms, 5000);
}

} // namespace
} // namespace tvm
