/*
 * Drives the settings dialog through its widgets, as a user would, and checks what it shows,
 * stores, reports and hands back. Scripted prompts take the place of message boxes and record what
 * was asked, a temporary data folder holds the configuration file, and local HTTP servers stand in
 * for the services. Connection tests and model refreshes run on worker threads while the servers
 * answer from the test's own event loop, so a test that needs an answer has to keep that loop
 * running with QTest::qWaitFor. A sleep or a blocking wait there would starve the server.
 */
#include "ui/coach/ai_coach_settings_dialog.h"

#include "core/coach/claude_backend.h"
#include "core/coach/gemini_backend.h"
#include "core/coach/ollama_backend.h"
#include "core/coach/openai_backend.h"

#include "fake_http_server.h"
#include "scripted_prompts.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>

namespace tvm {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using test::ReceivedRequest;
using test::ScriptedPrompts;

const QString KEY = QStringLiteral("sk-dialog-9b8a7c6d5e4f3a2b");

// Collects the entries in display order, so one comparison checks texts, order and count. Text
// typed into an editable combo is not an entry and does not appear here.
QStringList items_of(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Builds the real backends, with the cloud services pointed at a local server.
AICoachSettingsDialog::BackendFactory local_factory(const QUrl &cloud)
{
    // The URL is captured by value because the returned function outlives the reference parameter
    // it came from.
    return [cloud](CoachProviderKind kind, const QString &host, const QString &model,
                   const QString &key) -> std::shared_ptr<BaseCoachBackend> {
        // Only Ollama uses the host, and only the cloud backends use the key. The constructor
        // orders differ too: model then host for Ollama, key then model then URL for the others.
        // All but the URL are QString, so a swap would still compile.
        switch (kind) {
        case CoachProviderKind::Ollama:
            return std::make_shared<OllamaBackend>(model, host);
        case CoachProviderKind::Gemini:
            return std::make_shared<GeminiBackend>(key, model, cloud);
        case CoachProviderKind::Claude:
            return std::make_shared<ClaudeBackend>(key, model, cloud);
        case CoachProviderKind::OpenAI:
            return std::make_shared<OpenAIBackend>(key, model, cloud);
        }
        // Reached only by a value outside the four kinds. With no default label, a compiler that
        // checks enum switches can point out a kind added later.
        return nullptr;
    };
}

// GoogleTest builds a new fixture for each test, so stored settings, recorded prompts and received
// requests do not carry over. The dialogs are locals of the test bodies and are destroyed before
// these members, which they still use while closing.
class CoachSettingsDialogTest : public ::testing::Test
{
protected:
    // Must name the file the dialog writes. The tests that expect no file would pass for the wrong
    // reason if the two drifted apart; the save test, which reads the file, would show it.
    QString config_path() const { return data_.file(QStringLiteral("ai_coach_config.json")); }

    test::ScopedDataDir data_;
    ScriptedPrompts prompts_;
    // Refuses each request with status 400 and records it. A connection test against this server
    // can therefore succeed only if the backend sends nothing.
    FakeHttpServer cloud_ {[](const ReceivedRequest &) {
        return FakeReply::json(400, R"({"error":{"message":"API key not valid."}})");
    }};
};

TEST_F(CoachSettingsDialogTest, OpensWithTheFallbacksWhenNothingIsStored)
{
    // Without a config argument the dialog reads the stored settings. The data folder is new here,
    // so the values below are the built-in fallbacks.
    AICoachSettingsDialog dialog(nullptr, prompts_);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("AI Coach Settings"));
    EXPECT_EQ(dialog.minimumWidth(), 450);
    EXPECT_EQ(items_of(dialog.provider_combo()),
              (QStringList {"Ollama (Local)", "Google Gemini", "Anthropic Claude", "OpenAI"}));
    EXPECT_EQ(dialog.provider_combo()->currentIndex(), 0);
    // isHidden gives the group's own state. isVisible would be false for both groups, because the
    // dialog itself is never shown.
    EXPECT_FALSE(dialog.ollama_group()->isHidden());
    EXPECT_TRUE(dialog.api_group()->isHidden());
    EXPECT_EQ(dialog.host_edit()->text(), QStringLiteral("http://localhost:11434"));
    EXPECT_EQ(dialog.ollama_model_combo()->currentText(), QStringLiteral("llava:7b"));
    EXPECT_TRUE(dialog.ollama_model_combo()->isEditable());
    EXPECT_EQ(items_of(dialog.ollama_model_combo()),
              (QStringList {"llava:7b", "llava:13b", "llava-llama3:8b", "llama3.2-vision"}));
    EXPECT_TRUE(dialog.status_label()->text().isEmpty());
    EXPECT_EQ(dialog.api_key_edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.api_key_edit()->placeholderText(), QStringLiteral("Enter API key..."));
    // Qt takes a single ampersand in a button text as a mnemonic marker; the doubled one is
    // displayed as "Save & Enable".
    EXPECT_EQ(dialog.save_button()->text(), QStringLiteral("Save && Enable"));
    EXPECT_EQ(dialog.cancel_button()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(dialog.test_button()->text(), QStringLiteral("Test Connection"));
    EXPECT_EQ(dialog.refresh_button()->text(), QStringLiteral("Refresh Models"));
    // The notice has no accessor, so it is searched for by the start of its text. The flag stays
    // false both when no label matches and when the matching one lacks the wrapping or the colour.
    bool notice = false;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        if (label->text().startsWith(
                QStringLiteral("AI coaching is for educational review only"))) {
            notice = label->wordWrap() && label->styleSheet().contains(QStringLiteral("#ff8800"));
        }
    EXPECT_TRUE(notice);
    EXPECT_FALSE(dialog.get_backend());
}

TEST_F(CoachSettingsDialogTest, StoredSettingsAreShown)
{
    // A provider name that matches nothing must not cost the user the other settings: the model
    // and host are still taken over.
    CoachConfig unknown;
    unknown.backend = QStringLiteral("Some Other AI");
    unknown.ollama_model = QStringLiteral("bakllava:latest");
    unknown.ollama_host = QStringLiteral("http://gpu-box:11434");
    AICoachSettingsDialog first(nullptr, prompts_, unknown);
    EXPECT_EQ(first.provider_combo()->currentIndex(), 0); // unknown name: provider 0
    EXPECT_EQ(first.ollama_model_combo()->currentText(), QStringLiteral("bakllava:latest"));
    EXPECT_EQ(first.ollama_model_combo()->count(), 4); // typed, not added
    EXPECT_EQ(first.host_edit()->text(), QStringLiteral("http://gpu-box:11434"));

    // Both models sit at index 1 of their lists, so neither check can pass on a default first
    // entry. The Ollama model is restored even though its group is hidden, ready for a later
    // switch back.
    CoachConfig claude;
    claude.backend = QStringLiteral("Anthropic Claude");
    claude.api_model = QStringLiteral("claude-haiku-4-5-20251001");
    claude.ollama_model = QStringLiteral("llava:13b");
    AICoachSettingsDialog second(nullptr, prompts_, claude);
    EXPECT_EQ(second.provider_combo()->currentIndex(), 2);
    EXPECT_TRUE(second.ollama_group()->isHidden());
    EXPECT_FALSE(second.api_group()->isHidden());
    EXPECT_EQ(items_of(second.api_model_combo()),
              (QStringList {"claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001"}));
    EXPECT_EQ(second.api_model_combo()->currentIndex(), 1);
    EXPECT_EQ(second.ollama_model_combo()->currentIndex(), 1);

    // A cloud model outside the built-in list is kept as text, just like an unlisted Ollama model.
    CoachConfig typed;
    typed.backend = QStringLiteral("OpenAI");
    typed.api_model = QStringLiteral("gpt-5-preview");
    AICoachSettingsDialog third(nullptr, prompts_, typed);
    EXPECT_EQ(third.api_model_combo()->currentText(), QStringLiteral("gpt-5-preview"));
}

TEST_F(CoachSettingsDialogTest, ChangingTheProviderSwapsGroupsAndModelLists)
{
    AICoachSettingsDialog dialog(nullptr, prompts_, CoachConfig {});
    // setCurrentIndex emits the same change signal as a choice by the user, so the dialog's own
    // handler does the swapping.
    dialog.provider_combo()->setCurrentIndex(1);
    EXPECT_TRUE(dialog.ollama_group()->isHidden());
    EXPECT_FALSE(dialog.api_group()->isHidden());
    EXPECT_EQ(items_of(dialog.api_model_combo()),
              (QStringList {"gemini-2.0-flash", "gemini-2.0-pro"}));
    dialog.api_key_edit()->setText(KEY);
    // Going from one cloud provider to another keeps the group visible but must replace the list:
    // two OpenAI entries, not four mixed ones, with the first one selected.
    dialog.provider_combo()->setCurrentIndex(3);
    EXPECT_EQ(items_of(dialog.api_model_combo()), (QStringList {"gpt-4o", "gpt-4o-mini"}));
    EXPECT_EQ(dialog.api_model_combo()->currentText(), QStringLiteral("gpt-4o"));
    EXPECT_EQ(dialog.api_key_edit()->text(), KEY); // the key field keeps its content
    dialog.provider_combo()->setCurrentIndex(0);
    EXPECT_FALSE(dialog.ollama_group()->isHidden());
    EXPECT_TRUE(dialog.api_group()->isHidden());
}

// The first dialog lives in an inner block, so it is gone before the file is read and the reopened
// dialog has nothing but that file to start from.
TEST_F(CoachSettingsDialogTest, SaveWritesTheSettingsWithoutTheKeyAndHandsOverTheBackend)
{
    {
        AICoachSettingsDialog dialog(nullptr, prompts_, std::nullopt, local_factory(cloud_.url()));
        dialog.provider_combo()->setCurrentIndex(3);
        // Key, model and host are entered with blanks around them. The trimmed model and host show
        // up in the stored JSON below; of the key only its presence is checked.
        dialog.api_key_edit()->setText(QStringLiteral("  ") + KEY + QStringLiteral(" "));
        dialog.api_model_combo()->setEditText(QStringLiteral(" gpt-4o-mini "));
        dialog.host_edit()->setText(QStringLiteral(" http://localhost:11434 "));
        // Capturing starts right before the click, so whatever saving prints is searched for the
        // key.
        test::StdoutCapture out;
        dialog.save_button()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The cast gives null for a missing backend and for one of another provider, so the
        // assertion below covers both before the pointer is used.
        const auto backend = std::dynamic_pointer_cast<OpenAIBackend>(dialog.get_backend());
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->model(), QStringLiteral("gpt-4o-mini"));
        EXPECT_TRUE(backend->has_api_key());
        EXPECT_TRUE(cloud_.requests().empty()); // saving asks no service
        EXPECT_FALSE(out.text().contains(KEY.toUtf8()));
    }
    const QByteArray stored = test::read_file(config_path());
    EXPECT_FALSE(stored.contains(KEY.toUtf8()));
    // ordered_json keeps the members in file order, where plain json would sort them by name. The
    // comparison thus fixes the order as well as the values, while dump() drops any indentation
    // the file has.
    const auto doc = nlohmann::ordered_json::parse(stored.toStdString());
    EXPECT_EQ(
        doc.dump(),
        R"({"backend":"OpenAI","ollama_host":"http://localhost:11434","ollama_model":"llava:7b","api_key":"","api_model":"gpt-4o-mini"})");

    // Reopened: the provider and model come back, the key must be typed again.
    AICoachSettingsDialog reopened(nullptr, prompts_);
    // The provider has to be restored before the model: the model list depends on it, and
    // "gpt-4o-mini" is the second OpenAI entry rather than the default.
    EXPECT_EQ(reopened.provider_combo()->currentText(), QStringLiteral("OpenAI"));
    EXPECT_EQ(reopened.api_model_combo()->currentText(), QStringLiteral("gpt-4o-mini"));
    EXPECT_TRUE(reopened.api_key_edit()->text().isEmpty());
}

TEST_F(CoachSettingsDialogTest, TypedOllamaModelIsUsedAsItIs)
{
    std::vector<QString> built;
    // Records host and model as one string and returns an Ollama backend whatever kind is asked
    // for, which is enough because this test stays on provider 0.
    const auto recording = [&built](CoachProviderKind, const QString &host, const QString &model,
                                    const QString &) -> std::shared_ptr<BaseCoachBackend> {
        built.push_back(host + QLatin1Char('|') + model);
        return std::make_shared<OllamaBackend>(model, host);
    };
    CoachConfig config;
    config.ollama_model = QStringLiteral("bakllava:latest");
    AICoachSettingsDialog dialog(nullptr, prompts_, config, recording);
    dialog.save_button()->click();
    // One click on Save builds exactly one backend, and that is the one get_backend returns.
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0], QStringLiteral("http://localhost:11434|bakllava:latest"));
    EXPECT_EQ(dialog.get_backend()->model(), QStringLiteral("bakllava:latest"));
    // Reads the settings back from the data folder, so this checks the file and not the dialog's
    // memory.
    EXPECT_EQ(load_coach_config().ollama_model, QStringLiteral("bakllava:latest"));
}

TEST_F(CoachSettingsDialogTest, MissingModelOrKeyKeepsTheDialogOpen)
{
    AICoachSettingsDialog dialog(nullptr, prompts_, CoachConfig {}, local_factory(cloud_.url()));
    // Blanks only count as no model. Save and Test Connection are both clicked, as each has to
    // make this check before doing any work.
    dialog.ollama_model_combo()->setEditText(QStringLiteral("   "));
    dialog.save_button()->click();
    dialog.test_button()->click();
    dialog.provider_combo()->setCurrentIndex(2);
    // The Claude model list is filled by the switch above, so the blank key is the only thing
    // missing for the third prompt.
    dialog.api_key_edit()->setText(QStringLiteral("  "));
    dialog.save_button()->click();

    // Stops the test if a prompt is missing, since the indexes below would otherwise run past the
    // end. The order is save, test, save.
    ASSERT_EQ(prompts_.asked().size(), 3u);
    EXPECT_EQ(prompts_.asked()[0].title, QStringLiteral("Missing Model"));
    EXPECT_EQ(prompts_.asked()[0].text,
              QStringLiteral("Please select or enter an Ollama model name."));
    EXPECT_EQ(prompts_.asked()[0].icon, Box::Warning);
    EXPECT_EQ(prompts_.asked()[1].title, QStringLiteral("Missing Model"));
    EXPECT_EQ(prompts_.asked()[2].title, QStringLiteral("Missing API Key"));
    EXPECT_EQ(prompts_.asked()[2].text, QStringLiteral("Please enter an API key."));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.get_backend());
    EXPECT_FALSE(QFile::exists(config_path()));
}

TEST_F(CoachSettingsDialogTest, RefreshModelsAsksTheServerInTheHostField)
{
    FakeHttpServer ollama([](const ReceivedRequest &request) {
        // Only the tag list path gets models; a request to another path gets a 404 and could not
        // lead to "Found 3 models".
        if (request.path != "/api/tags")
            return FakeReply::json(404, "{}");
        return FakeReply::json(
            200,
            R"({"models":[{"name":"llava:13b"},{"name":"moondream:1.8b"},{"name":"llava:34b"}]})");
    });
    AICoachSettingsDialog dialog(nullptr, prompts_, CoachConfig {});
    dialog.host_edit()->setText(QStringLiteral("  ") + ollama.url().toString()
                                + QStringLiteral("  "));
    // This model is at index 1 now and at index 0 in the server's list. That it is still current
    // after the refresh shows that the selection is kept by name, not by position.
    dialog.ollama_model_combo()->setCurrentIndex(1); // llava:13b
    // The server answers from this thread's event loop while the worker waits for it.
    const auto refresh = [&dialog] {
        // The button is off as soon as the click returns, which keeps a second refresh from
        // starting beside the first.
        dialog.refresh_button()->click();
        EXPECT_FALSE(dialog.refresh_button()->isEnabled());
        // Waiting this way runs the event loop, which serves the request and also delivers the
        // worker's result to the dialog.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.models_refresh_running(); }, 20000));
        EXPECT_TRUE(dialog.refresh_button()->isEnabled());
    };
    refresh();
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Found 3 models"));
    EXPECT_TRUE(dialog.status_label()->styleSheet().contains(QStringLiteral("#40ff40")));
    EXPECT_EQ(items_of(dialog.ollama_model_combo()),
              (QStringList {"llava:13b", "moondream:1.8b", "llava:34b"}));
    EXPECT_EQ(dialog.ollama_model_combo()->currentText(), QStringLiteral("llava:13b"));

    // Nothing listens: the list stays as it was.
    dialog.host_edit()->setText(QStringLiteral("http://127.0.0.1:%1").arg(test::closed_port()));
    refresh();
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Cannot connect to Ollama"));
    EXPECT_TRUE(dialog.status_label()->styleSheet().contains(QStringLiteral("#ff4040")));
    // The three names from the earlier refresh are still there, neither cleared nor reset to the
    // four built-in ones.
    EXPECT_EQ(items_of(dialog.ollama_model_combo()),
              (QStringList {"llava:13b", "moondream:1.8b", "llava:34b"}));
    // Refresh reports through the status label alone, even on failure.
    EXPECT_TRUE(prompts_.asked().empty());
}

TEST_F(CoachSettingsDialogTest, TestConnectionReportsWhatTheBackendSays)
{
    const QString failed = QStringLiteral(
        "Could not connect to the backend.\n\nFor Ollama: make sure it's running (ollama "
        "serve).\nFor cloud APIs: check your API key.");
    FakeHttpServer ollama(
        [](const ReceivedRequest &) { return FakeReply::json(200, R"({"models":[]})"); });
    AICoachSettingsDialog dialog(nullptr, prompts_, CoachConfig {}, local_factory(cloud_.url()));
    // The test runs on a worker thread; its box follows once it is done.
    const auto test = [&] {
        // The prompts accumulate over the four runs, so the wait is for one more than before the
        // click: with 1 recorded, it ends at 2.
        const std::size_t before = prompts_.asked().size();
        dialog.test_button()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompts_.asked().size() > before; }, 20000));
        EXPECT_TRUE(dialog.test_button()->isEnabled());
    };

    dialog.host_edit()->setText(ollama.url().toString());
    test();
    dialog.host_edit()->setText(QStringLiteral("http://127.0.0.1:%1").arg(test::closed_port()));
    test();
    // Claude: any key will do, nothing is sent.
    dialog.provider_combo()->setCurrentIndex(2);
    // The key stays in the field when the provider changes, so the Gemini run below uses it too.
    dialog.api_key_edit()->setText(QStringLiteral("not-a-real-key"));
    test();
    // Gemini sends a real request, which the service refuses.
    dialog.provider_combo()->setCurrentIndex(1);
    test();

    // One box per run, in order: Ollama answering, Ollama on a closed port, Claude, Gemini.
    ASSERT_EQ(prompts_.asked().size(), 4u);
    for (const auto &asked : prompts_.asked())
        EXPECT_EQ(asked.title, QStringLiteral("Connection Test"));
    EXPECT_EQ(prompts_.asked()[0].icon, Box::Information);
    EXPECT_EQ(prompts_.asked()[0].text, QStringLiteral("Successfully connected!"));
    EXPECT_EQ(prompts_.asked()[1].icon, Box::Warning);
    EXPECT_EQ(prompts_.asked()[1].text, failed);
    EXPECT_EQ(prompts_.asked()[2].text, QStringLiteral("Successfully connected!"));
    // The user gets the general text, not the service's own "API key not valid." message.
    EXPECT_EQ(prompts_.asked()[3].text, failed);
    // Claude and Gemini both point at this server, so a single request, with Gemini's path, proves
    // that the Claude test sent none.
    ASSERT_EQ(cloud_.requests().size(), 1u);
    EXPECT_TRUE(cloud_.requests()[0].path.endsWith(":generateContent"));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(CoachSettingsDialogTest, ASilentServiceDoesNotHoldTheWindow)
{
    // Every backend is tested off the window's thread: with a service that never answers,
    // the click returns at once and the window keeps working; closing the dialog ends the
    // test.
    FakeHttpServer silent([](const ReceivedRequest &) {
        FakeReply r;
        r.never_answer = true;
        return r;
    });
    // Provider 0 reaches the silent server through the host field, provider 1 through the
    // factory's cloud URL.
    for (int provider : {0, 1}) {
        SCOPED_TRACE(provider);
        // Held by pointer so that the dialog can be destroyed at a chosen moment, while its worker
        // is still busy.
        auto dialog = std::make_unique<AICoachSettingsDialog>(nullptr, prompts_, CoachConfig {},
                                                              local_factory(silent.url()));
        dialog->host_edit()->setText(silent.url().toString());
        dialog->provider_combo()->setCurrentIndex(provider);
        dialog->api_key_edit()->setText(QStringLiteral("key"));
        // The server is shared by both passes and keeps counting, so the wait below compares with
        // the count before the click.
        const std::size_t seen = silent.requests().size();
        dialog->test_button()->click();
        // Back at once, with no answer yet.
        EXPECT_TRUE(dialog->connection_test_running());
        EXPECT_FALSE(dialog->test_button()->isEnabled());
        EXPECT_TRUE(prompts_.asked().empty());
        // Gemini is closed while its request is pending on the server. Ollama is closed straight
        // after the click, with no event loop run in between, so both moments of closing are
        // covered.
        if (provider == 1) {
            // The request reaches the server (served by this thread) while it waits; Gemini's
            // silence limit is two minutes.
            EXPECT_TRUE(QTest::qWaitFor([&] { return silent.requests().size() > seen; }, 20000));
            EXPECT_TRUE(dialog->connection_test_running());
        }
        dialog.reset(); // cancels the test
    }
    // So is the model list: the click returns before the silent server has answered, and
    // closing the dialog ends the wait.
    auto dialog = std::make_unique<AICoachSettingsDialog>(nullptr, prompts_, CoachConfig {},
                                                          local_factory(silent.url()));
    dialog->host_edit()->setText(silent.url().toString());
    const std::size_t seen = silent.requests().size();
    // Kept for comparison: while no answer has come, the status text must not change.
    const QString status = dialog->status_label()->text();
    dialog->refresh_button()->click();
    EXPECT_TRUE(dialog->models_refresh_running());
    EXPECT_FALSE(dialog->refresh_button()->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return silent.requests().size() > seen; }, 20000));
    EXPECT_TRUE(dialog->models_refresh_running());
    EXPECT_EQ(dialog->status_label()->text(), status);
    dialog.reset();
    // Three dialogs were closed with work still running, and none of them brought up a box.
    EXPECT_TRUE(prompts_.asked().empty());
}

TEST_F(CoachSettingsDialogTest, AnOllamaAddressSendingFramesInClearIsRefused)
{
    AICoachSettingsDialog dialog(nullptr, prompts_, CoachConfig {}, local_factory(cloud_.url()));
    // One address uses plain http to another machine, the other has no scheme. Plain http to
    // localhost is accepted, as the save test shows.
    for (const char *host : {"http://192.168.1.20:11434", "localhost:11434"}) {
        SCOPED_TRACE(host);
        dialog.host_edit()->setText(QString::fromUtf8(host));
        dialog.save_button()->click();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // back() on an empty list is undefined, hence the assertion first. The last prompt belongs
        // to the current host, and its text has to quote that host.
        ASSERT_FALSE(prompts_.asked().empty());
        EXPECT_EQ(prompts_.asked().back().title, QStringLiteral("Invalid Ollama Address"));
        EXPECT_TRUE(prompts_.asked().back().text.contains(QString::fromUtf8(host)));
    }
    // The address is checked before anything is written or built, so a refused save leaves no
    // trace.
    EXPECT_FALSE(QFile::exists(config_path()));
    EXPECT_FALSE(dialog.get_backend());
}

TEST_F(CoachSettingsDialogTest, ShownThroughThePromptsWithTheWindowAsParent)
{
    QWidget window;
    // The queued function takes the place of the modal loop: it acts on the dialog it is given and
    // returns the result. The reference cast throws if another kind of dialog arrives.
    prompts_.push_dialog([&window](QDialog &d) {
        auto &dialog = dynamic_cast<AICoachSettingsDialog &>(d);
        EXPECT_EQ(dialog.parentWidget(), &window);
        // Index 3 is the last built-in model, so the name checked on the returned backend can come
        // only from this choice and not from the default.
        dialog.ollama_model_combo()->setCurrentIndex(3);
        dialog.save_button()->click();
        return dialog.result();
    });
    const auto backend = show_ai_coach_settings(&window, prompts_, CoachServiceUrls::defaults());
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->model(), QStringLiteral("llama3.2-vision"));
    EXPECT_EQ(prompts_.asked().back().title, QStringLiteral("AI Coach Settings"));

    prompts_.push_dialog([](QDialog &d) {
        dynamic_cast<AICoachSettingsDialog &>(d).cancel_button()->click();
        return d.result();
    });
    // The first run has stored valid settings by now, yet Cancel gives no backend instead of one
    // built from them.
    EXPECT_FALSE(show_ai_coach_settings(&window, prompts_, CoachServiceUrls::defaults()));
}

} // namespace
} // namespace tvm
