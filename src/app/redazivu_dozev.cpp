#include "redazivu_dozev.h"

#include "app_version.h"
#include "base/app_paths.h"
#include "base/console.h"
#include "base/error.h"
#include "core/casefiles/case_saver.h"
#include "core/casefiles/patient_files.h"
#include "core/coach/coach_session.h"
#include "core/security/audit_logger.h"
#include "core/security/security_config.h"
#include "core/security/user.h"
#include "core/update/app_updater.h"
#include "core/video/batch_queue.h"
#include "core/video/ffmpeg_work_folder.h"
#include "core/video/import_pipeline.h"
#include "key_router.h"
#include "tavimora_application.h"
#include "ui/common/action_registry.h"
#include "ui/common/theme.h"
#include "ui/common/widget_prompts.h"
#include "ui/presets/procedure_selection.h"
#include "ui/security/security_session.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/update/update_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QTimer>

namespace tvm {

namespace {

constexpr int UPDATE_WAIT_MS = 1000;

} // namespace

RedazivuDozev::RedazivuDozev(WindowOptions options, QWidget *parent)
    : QMainWindow(parent)
    , options_(std::move(options))
    , prompts_(std::make_unique<LockAwarePrompts>(
          options_.prompts ? std::move(options_.prompts) : std::make_unique<WidgetPrompts>()))
    // A child of the window, so its actions are found by their ids among the window's
    // children.
    , actions_(std::make_unique<ActionRegistry>(this))
{
    // Errors caught from a slot are shown through these prompts while the window lives.
    if (auto *app = dynamic_cast<TavimoraApplication *>(QCoreApplication::instance())) {
        previous_error_reporter_ = app->error_reporter();
        app->set_error_reporter([this](const QString &message) {
            prompts_->critical(QApplication::activeWindow(), QStringLiteral("Error"),
                               QStringLiteral("The action could not be completed."), message);
        });
    }
    // Settings and accounts first; an account store that cannot be used throws and the
    // program does not start.
    security_ = std::make_unique<SecuritySession>(this, prompts_->ungated(),
                                                  SecurityPaths::from_app_paths());
    prompts_->attach(*security_);
    if (!_perform_login()) {
        login_succeeded_ = false;
        return;
    }

    setWindowTitle(QStringLiteral("Tavimora - Surgical Analysis"));
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);

    settings_ = std::make_unique<AppSettings>();
    _init_state();
    // What a killed save left of its ffmpeg work (a part-made video) goes now.
    try {
        FfmpegWorkFolder::remove_leftovers();
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Could not clear the work folder: %1").arg(error_text(e)));
    }
    case_storage_.set_encryption_handler(encryption_handler());
    case_storage_.set_encryption_setting(
        [this] { return security_->security_config().encrypt_patient_data(); });

    _create_case_workspace();
    _build_ui();
    // A locked session leaves the case where it was: the video pauses behind the lock.
    connect(security_.get(), &SecuritySession::lock_started, this, [this] {
        if (timing_ && timing_->engine().is_playing())
            timing_->toggle_play();
    });
    // Switched on: the tables and every case's files are encrypted and renamed; switched off:
    // the case folders get their readable names back.
    connect(security_.get(), &SecuritySession::encryption_setting_changed, this,
            [this] { _migrate_plaintext_to_encrypted(); });
    connect(security_.get(), &SecuritySession::lock_ended, this, [this](bool unlocked) {
        if (unlocked)
            _adopt_encryption_handler();
    });
    // A new password gives a new key: the case storage and the analysis read and write with
    // it from now on.
    connect(security_.get(), &SecuritySession::encryption_handler_changed, this,
            &RedazivuDozev::_adopt_encryption_handler);
    security_->register_actions(*actions_);
    // While locked the window is hidden: a key meant for the lock dialog never times.
    qApp->installEventFilter(
        new KeyRouter(this, *actions_, [this] { return !security_->is_locked(); }));
    _build_timing();
    _build_coach();
    _build_video_import();
    _build_case_files();
    _build_procedure_selection();
    _build_surgery_mode_menu();
    apply_theme();
    setMinimumSize(900, 650);
    if (options_.show_window)
        _show_initial_geometry();

    _migrate_plaintext_to_encrypted();
    load_stats();
    _setup_session_timeout();

    UpdaterOptions updater_options = UpdaterOptions::from_settings(*settings_);
    if (options_.updater_options)
        options_.updater_options(updater_options);
    app_updater_ = std::make_unique<AppUpdater>(std::move(updater_options), nullptr);
    update_controller_ = std::make_unique<UpdateController>(*app_updater_, *prompts_, this,
                                                            QString::fromLatin1(VERSION));
    update_controller_->register_actions(*actions_);
    update_controller_->set_url_opener([this](const QUrl &url) {
        return options_.open_url ? options_.open_url(url) : QDesktopServices::openUrl(url);
    });
    update_controller_->set_audit_writer([this](const QString &type, const QString &details) {
        const auto audit = audit_logger();
        const auto user = current_user();
        if (audit)
            audit->log_event(type, QStringLiteral("Update"), QStringLiteral("Tavimora"), details,
                             user ? user->username : QStringLiteral("system"));
    });
    // What became of an update applied before this start is in the staging folder.
    update_controller_->report_previous_update();
    app_updater_->cleanup_staging();

    // The controller's frame timer, already connected to its playback tick.
    frametimer = &timing_->frametimer();

    _setup_menus();

    const QString last_modifier = settings_->text(AppSettings::LAST_MODIFIER);
    if (!last_modifier.isEmpty())
        ui_.mod_input->setEditText(last_modifier);
}

RedazivuDozev::~RedazivuDozev()
{
    if (auto *app = dynamic_cast<TavimoraApplication *>(QCoreApplication::instance()))
        app->set_error_reporter(std::move(previous_error_reporter_));
}

void RedazivuDozev::set_prompts(std::unique_ptr<Prompts> prompts)
{
    if (prompts)
        prompts_->set_inner(std::move(prompts));
}

void RedazivuDozev::_init_state()
{
    surgery_mode = surgery::normalize_mode(settings_->text(AppSettings::SURGERY_MODE));
    is_dark_mode = settings_->flag(AppSettings::DARK_MODE);
}

void RedazivuDozev::_show_initial_geometry()
{
    const QByteArray geometry = settings_->geometry();
    if (!geometry.isEmpty() && restoreGeometry(geometry))
        show();
    else
        showMaximized();
}

void RedazivuDozev::closeEvent(QCloseEvent *event)
{
    settings_->set_geometry(saveGeometry());
    settings_->set_text(AppSettings::LAST_MODIFIER, ui_.mod_input->currentText().trimmed());
    settings_->sync();

    if (frametimer)
        frametimer->stop();
    security_->stop_session_timer();

    coach_->shutdown(); // waits for a running review, then asks it to stop

    _collect_import_workers();
    _stop_workers();

    update_controller_->stop_update_check(UPDATE_WAIT_MS);

    if (concat_tmpdir_) {
        QDir(*concat_tmpdir_).removeRecursively();
        concat_tmpdir_.reset();
    }
    import_pipeline_->remove_temp_folders();
    batch_queue->remove_temp_folders();

    try {
        timing_->engine().close_comparison();
        timing_->engine().release();
    } catch (...) { }

    _record_logout();

    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        closing_ = true;
        if (options_.quit_on_close)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void RedazivuDozev::_stop_workers()
{
    for (WorkerHandle *worker : {&trim_thread_, &conv_thread_, &concat_thread_, &batch_conv_thread_,
                                 &batch_concat_thread_}) {
        if (!worker->running())
            continue;
        if (worker->cancel)
            worker->cancel();
        // A worker that does not stop in time is left behind; the process quits regardless.
        if (options_.wait_for_worker)
            options_.wait_for_worker(*worker->thread, WORKER_WAIT_MS);
        else
            worker->thread->wait(WORKER_WAIT_MS);
    }
}

void maybe_show_onboarding(RedazivuDozev *window)
{
    if (window)
        window->maybe_show_onboarding();
}

} // namespace tvm
