#pragma once

#include "core/coach/ai_coach_config.h"
#include "core/coach/coach_backend.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace tvm {

class Prompts;

// Chooses the AI coach's model service (a local Ollama server or a cloud service), its
// model and its address or API key, tests the connection and hands a ready backend to the
// main window. The settings are stored without the key, which lives only in the backend.
// Opened by the main window (its parent) from the "AI Coach" menu, which this release hides.
class AICoachSettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    // Builds a backend from the dialog's fields (tests point it at local servers).
    using BackendFactory = std::function<std::shared_ptr<BaseCoachBackend>(
        CoachProviderKind kind, const QString &host, const QString &model, const QString &api_key)>;

    // Without `config` the stored settings are loaded; without `factory` the backends are
    // made by make_coach_backend with the services' public addresses.
    AICoachSettingsDialog(QWidget *parent, Prompts &prompts,
                          std::optional<CoachConfig> config = std::nullopt,
                          BackendFactory factory = {});
    // A connection test still running is asked to stop and waited for.
    ~AICoachSettingsDialog() override;

    // The backend built by "Save && Enable"; null when the dialog was cancelled.
    std::shared_ptr<BaseCoachBackend> get_backend() const { return backend_; }

    // Widgets, for the window's tests.
    QComboBox *provider_combo() const { return provider_combo_; }
    QGroupBox *ollama_group() const { return ollama_group_; }
    QGroupBox *api_group() const { return api_group_; }
    QLineEdit *host_edit() const { return host_edit_; }
    QComboBox *ollama_model_combo() const { return ollama_model_combo_; }
    QLabel *status_label() const { return status_label_; }
    QLineEdit *api_key_edit() const { return api_key_edit_; }
    QComboBox *api_model_combo() const { return api_model_combo_; }
    QPushButton *refresh_button() const { return refresh_btn_; }
    QPushButton *test_button() const { return test_btn_; }
    QPushButton *save_button() const { return save_btn_; }
    QPushButton *cancel_button() const { return cancel_btn_; }

    // The button actions. "Refresh Models" and "Test Connection" ask the server on a worker
    // thread, so that the window stays responsive however long it takes; the model list or
    // the answer box follows when the worker is done (the button is disabled meanwhile).
    void refresh_models();
    void test_connection();
    void save_and_enable();
    bool connection_test_running() const { return !test_thread_.isNull(); }
    bool models_refresh_running() const { return !refresh_thread_.isNull(); }

private:
    void on_provider_changed(int index);
    void fill_from(const CoachConfig &config);
    std::shared_ptr<BaseCoachBackend> build_backend();
    void show_test_result(bool available);
    void show_models(const QStringList &models);

    Prompts &prompts_;
    BackendFactory factory_;
    std::shared_ptr<BaseCoachBackend> backend_;
    QPointer<QThread> test_thread_;
    QPointer<QThread> refresh_thread_;

    QComboBox *provider_combo_ = nullptr;
    QGroupBox *ollama_group_ = nullptr;
    QGroupBox *api_group_ = nullptr;
    QLineEdit *host_edit_ = nullptr;
    QComboBox *ollama_model_combo_ = nullptr;
    QPushButton *refresh_btn_ = nullptr;
    QLabel *status_label_ = nullptr;
    QLineEdit *api_key_edit_ = nullptr;
    QComboBox *api_model_combo_ = nullptr;
    QPushButton *test_btn_ = nullptr;
    QPushButton *cancel_btn_ = nullptr;
    QPushButton *save_btn_ = nullptr;
};

// `_show_ai_coach_settings`: runs the dialog through `prompts` with `parent` as its parent;
// gives the backend when it was accepted, else null. Accepting does not switch the coach on.
// Cloud backends are reached at `urls` (the settings store's addresses).
std::shared_ptr<BaseCoachBackend> show_ai_coach_settings(QWidget *parent, Prompts &prompts,
                                                         const CoachServiceUrls &urls);

} // namespace tvm
