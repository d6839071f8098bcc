/*
 * Edits the AI coach's settings and turns them into a backend. Testing and saving both go through
 * build_backend, which checks the fields and calls the factory, so they refuse the same input.
 * Listing models and testing run on worker threads that share only reference-counted results with
 * the dialog; their finished handlers update the widgets back on the dialog's thread. Index 0 of
 * coach_providers() is treated as Ollama throughout, and other indexes as cloud services with a
 * key.
 */
#include "ai_coach_settings_dialog.h"

#include "core/coach/ollama_backend.h"

#include "base/prompts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>

namespace tvm {

namespace {

const QString NOTICE_CSS = QStringLiteral("color: #ff8800; font-size: 11px; padding: 5px; "
                                          "border: 1px solid #ff8800; border-radius: 4px;");
const QString FOUND_CSS = QStringLiteral("color: #40ff40;");
const QString FAILED_CSS = QStringLiteral("color: #ff4040;");

// Selects `text` in `combo` when listed, else shows it as typed text.
void select_or_type(QComboBox *combo, const QString &text)
{
    // findText matches the whole text and its case by default. A name that is not listed can be
    // shown only because both model combos are editable.
    const int index = combo->findText(text);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else
        combo->setEditText(text);
}

} // namespace

AICoachSettingsDialog::AICoachSettingsDialog(QWidget *parent, Prompts &prompts,
                                             std::optional<CoachConfig> config,
                                             BackendFactory factory)
    : QDialog(parent)
    , prompts_(prompts)
    , factory_(std::move(factory))
{
    // build_backend calls the factory unchecked, and an empty std::function would throw there.
    if (!factory_)
        factory_ = [](CoachProviderKind kind, const QString &host, const QString &model,
                      const QString &key) {
            return make_coach_backend(kind, host, model, key);
        };
    setWindowTitle(tr("AI Coach Settings"));
    setMinimumWidth(450);

    auto *layout = new QVBoxLayout(this);

    auto *notice = new QLabel(tr("AI coaching is for educational review only and does not "
                                 "constitute medical advice. Never use for live surgical guidance "
                                 "without extensive validation."),
                              this);
    notice->setWordWrap(true);
    notice->setStyleSheet(NOTICE_CSS);
    layout->addWidget(notice);
    layout->addSpacing(10);

    auto *backend_group = new QGroupBox(tr("Backend"), this);
    auto *backend_form = new QFormLayout(backend_group);
    provider_combo_ = new QComboBox(backend_group);
    // The combo keeps the order of coach_providers(), because its index is later used directly as
    // an index into that list.
    for (const CoachProvider &provider : coach_providers())
        provider_combo_->addItem(provider.name);
    backend_form->addRow(tr("Provider:"), provider_combo_);
    layout->addWidget(backend_group);

    ollama_group_ = new QGroupBox(tr("Ollama Settings"), this);
    auto *ollama_form = new QFormLayout(ollama_group_);
    host_edit_ = new QLineEdit(ollama_group_);
    ollama_form->addRow(tr("Host:"), host_edit_);
    ollama_model_combo_ = new QComboBox(ollama_group_);
    ollama_model_combo_->setEditable(true);
    ollama_model_combo_->addItems(coach_providers()[0].models);
    ollama_form->addRow(tr("Model:"), ollama_model_combo_);
    refresh_btn_ = new QPushButton(tr("Refresh Models"), ollama_group_);
    ollama_form->addRow(refresh_btn_);
    status_label_ = new QLabel(ollama_group_);
    ollama_form->addRow(tr("Status:"), status_label_);
    layout->addWidget(ollama_group_);

    api_group_ = new QGroupBox(tr("API Settings"), this);
    auto *api_form = new QFormLayout(api_group_);
    api_key_edit_ = new QLineEdit(api_group_);
    api_key_edit_->setEchoMode(QLineEdit::Password);
    api_key_edit_->setPlaceholderText(tr("Enter API key..."));
    api_form->addRow(tr("API Key:"), api_key_edit_);
    api_model_combo_ = new QComboBox(api_group_);
    api_model_combo_->setEditable(true);
    api_form->addRow(tr("Model:"), api_model_combo_);
    layout->addWidget(api_group_);
    // Adding the items selected index 0 before any signal was connected, so on_provider_changed
    // has not run. The starting visibility must therefore match Ollama by hand.
    api_group_->setVisible(false);

    test_btn_ = new QPushButton(tr("Test Connection"), this);
    layout->addWidget(test_btn_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_btn_ = new QPushButton(tr("Cancel"), this);
    save_btn_ = new QPushButton(tr("Save && Enable"), this);
    buttons->addWidget(cancel_btn_);
    buttons->addWidget(save_btn_);
    layout->addLayout(buttons);

    // Connected before fill_from, whose change of provider relies on this slot to switch the
    // groups and fill the API model list. If the provider stays at index 0 no signal comes, and
    // the state set above already fits.
    connect(provider_combo_, &QComboBox::currentIndexChanged, this,
            &AICoachSettingsDialog::on_provider_changed);
    connect(refresh_btn_, &QPushButton::clicked, this, &AICoachSettingsDialog::refresh_models);
    connect(test_btn_, &QPushButton::clicked, this, &AICoachSettingsDialog::test_connection);
    connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_btn_, &QPushButton::clicked, this, &AICoachSettingsDialog::save_and_enable);

    fill_from(config ? *config : load_coach_config());
}

void AICoachSettingsDialog::fill_from(const CoachConfig &config)
{
    // The provider first, so that the API model list belongs to it.
    if (const auto index = coach_provider_index(config.backend.value_or(QString())))
        provider_combo_->setCurrentIndex(*index);
    host_edit_->setText(
        config.ollama_host.value_or(QString::fromLatin1(OllamaBackend::DEFAULT_HOST)));
    // An empty model name is skipped, so that the combo keeps its first listed model instead of
    // going blank.
    if (const QString model = config.ollama_model.value_or(QString()); !model.isEmpty())
        select_or_type(ollama_model_combo_, model);
    // save_and_enable stores an empty key, so the field is filled only when the configuration
    // passed in or loaded carries one.
    api_key_edit_->setText(config.api_key.value_or(QString()));
    if (const QString model = config.api_model.value_or(QString()); !model.isEmpty())
        select_or_type(api_model_combo_, model);
}

void AICoachSettingsDialog::on_provider_changed(int index)
{
    const bool ollama = index == 0;
    ollama_group_->setVisible(ollama);
    api_group_->setVisible(!ollama);
    // The bounds check protects the subscript below. Clearing also discards the model chosen for
    // the previous provider, so a model picked before a provider change does not survive it.
    if (!ollama && index > 0 && index < int(coach_providers().size())) {
        api_model_combo_->clear();
        api_model_combo_->addItems(coach_providers()[std::size_t(index)].models);
    }
}

void AICoachSettingsDialog::refresh_models()
{
    // The thread pointer doubles as the running flag: one refresh at a time.
    if (refresh_thread_)
        return;
    // Read here because widgets may be used only on the GUI thread; the worker gets its own copy.
    const QString host = host_edit_->text().trimmed();
    // Owned jointly by the worker and the finished handler. The worker writes it before finished
    // is emitted and the handler reads it afterwards, so it needs no lock.
    auto models = std::make_shared<QStringList>();
    QThread *thread = QThread::create([host, models] {
        const OllamaBackend probe(QString::fromLatin1(OllamaBackend::DEFAULT_MODEL), host);
        *models = probe.get_models();
    });
    refresh_thread_ = thread;
    refresh_btn_->setEnabled(false);
    // With the dialog as context object, the handler is queued to the dialog's thread, where it
    // may touch widgets.
    connect(thread, &QThread::finished, this, [this, models] {
        refresh_thread_ = nullptr;
        refresh_btn_->setEnabled(true);
        show_models(*models);
    });
    // The thread has no parent and deletes itself through the event loop. This connection does not
    // involve the dialog, so the destructor's disconnect leaves it in place.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void AICoachSettingsDialog::show_models(const QStringList &models)
{
    // An empty list is reported as a failed connection, and the models already in the combo stay.
    if (models.isEmpty()) {
        status_label_->setText(tr("Cannot connect to Ollama"));
        status_label_->setStyleSheet(FAILED_CSS);
        return;
    }
    // clear() wipes the edit text too, so it is remembered first. With "b" shown and a, b, c
    // found, index 1 is selected again; a name not found gives way to the first model of the new
    // list.
    const QString shown = ollama_model_combo_->currentText();
    ollama_model_combo_->clear();
    ollama_model_combo_->addItems(models);
    if (const int index = ollama_model_combo_->findText(shown); index >= 0)
        ollama_model_combo_->setCurrentIndex(index);
    status_label_->setText(tr("Found %1 models").arg(models.size()));
    status_label_->setStyleSheet(FOUND_CSS);
}

// Gives null after telling the user what is missing or wrong, so callers just return on null.
// Ollama gets a host and an empty key, a cloud service a key and an empty host.
std::shared_ptr<BaseCoachBackend> AICoachSettingsDialog::build_backend()
{
    const int index = provider_combo_->currentIndex();
    if (index <= 0) {
        const QString host = host_edit_->text().trimmed();
        const QString model = ollama_model_combo_->currentText().trimmed();
        if (model.isEmpty()) {
            prompts_.warning(this, tr("Missing Model"),
                             tr("Please select or enter an Ollama model name."));
            return nullptr;
        }
        // Frames must not cross a network in clear.
        if (const QString problem = OllamaBackend::host_problem(host); !problem.isEmpty()) {
            prompts_.warning(this, tr("Invalid Ollama Address"), problem);
            return nullptr;
        }
        return factory_(CoachProviderKind::Ollama, host, model, QString());
    }
    const QString key = api_key_edit_->text().trimmed();
    const QString model = api_model_combo_->currentText().trimmed();
    if (key.isEmpty()) {
        prompts_.warning(this, tr("Missing API Key"), tr("Please enter an API key."));
        return nullptr;
    }
    return factory_(coach_providers()[std::size_t(index)].kind, QString(), model, key);
}

AICoachSettingsDialog::~AICoachSettingsDialog()
{
    // Either pointer is null when its worker is not running. The finished handler is cut off
    // first, so that it cannot run on a dialog being destroyed; then the wait blocks until the
    // worker has ended.
    for (QThread *thread : {test_thread_.data(), refresh_thread_.data()}) {
        if (!thread)
            continue;
        // A request notices this within a moment and ends as cancelled.
        thread->disconnect(this);
        thread->requestInterruption();
        thread->wait();
    }
}

void AICoachSettingsDialog::test_connection()
{
    if (test_thread_)
        return;
    // Built on the GUI thread because it reads widgets and may open a warning box. The worker
    // shares ownership of the backend, which is used for this test only and never becomes
    // backend_.
    const auto backend = build_backend();
    if (!backend)
        return;
    auto available = std::make_shared<std::atomic<bool>>(false);
    QThread *thread
        = QThread::create([backend, available] { *available = backend->is_available(); });
    test_thread_ = thread;
    test_btn_->setEnabled(false);
    connect(thread, &QThread::finished, this, [this, available] {
        test_thread_ = nullptr;
        test_btn_->setEnabled(true);
        show_test_result(*available);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void AICoachSettingsDialog::show_test_result(bool available)
{
    if (available)
        prompts_.information(this, tr("Connection Test"), tr("Successfully connected!"));
    else
        prompts_.warning(this, tr("Connection Test"),
                         tr("Could not connect to the backend.\n\nFor Ollama: make sure it's "
                            "running (ollama serve).\nFor cloud APIs: check your API key."));
}

void AICoachSettingsDialog::save_and_enable()
{
    auto backend = build_backend();
    if (!backend)
        return;
    CoachConfig config;
    // Stored under the name shown in the combo, which fill_from looks up again with
    // coach_provider_index. Host and both models are stored whichever provider is selected, so the
    // settings of the other one are kept.
    config.backend = provider_combo_->currentText();
    config.ollama_host = host_edit_->text().trimmed();
    config.ollama_model = ollama_model_combo_->currentText().trimmed();
    config.api_key = QString();
    config.api_model = api_model_combo_->currentText().trimmed();
    save_coach_config(config);
    // Set only here, after the checks and the store, so get_backend stays null on every path that
    // does not reach accept().
    backend_ = std::move(backend);
    accept();
}

std::shared_ptr<BaseCoachBackend> show_ai_coach_settings(QWidget *parent, Prompts &prompts,
                                                         const CoachServiceUrls &urls)
{
    // The lambda copies the addresses into the dialog's factory. The backend returned below is
    // shared, so it outlives this local dialog.
    AICoachSettingsDialog dialog(
        parent, prompts, std::nullopt,
        [urls](CoachProviderKind kind, const QString &host, const QString &model,
               const QString &key) { return make_coach_backend(kind, host, model, key, urls); });
    if (prompts.exec_dialog(dialog) != QDialog::Accepted)
        return nullptr;
    return dialog.get_backend();
}

} // namespace tvm
