#include "base/app_paths.h"
#include "base/error.h"
#include "core/security/instance_lock.h"
#include "crash_reporter.h"
#include "redazivu_dozev.h"
#include "startup_diagnostics.h"
#include "tavimora_application.h"
#include "ui/common/widget_prompts.h"
#include "video_tools_startup.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#if defined(Q_OS_WIN)
#include <shobjidl.h>
#endif

namespace {

int run_application(int argc, char **argv)
{
#if defined(Q_OS_WIN)
    SetCurrentProcessExplicitAppUserModelID(L"Dorvanel.Tavimora.Desktop");
#endif
    tvm::TavimoraApplication app(argc, argv);
    std::unique_ptr<tvm::InstanceLock> instance;
    std::unique_ptr<tvm::RedazivuDozev> window;
    // Until the window is built (the window reports through its own prompts, which keep boxes
    // back while the session is locked).
    app.set_error_reporter([](const QString &message) {
        tvm::WidgetPrompts().critical(QApplication::activeWindow(), QStringLiteral("Error"),
                                      QStringLiteral("The action could not be completed."),
                                      message);
    });
    QApplication::setApplicationName(QStringLiteral("Tavimora"));
    // Ties the window to the installed desktop entry and its icon (Wayland docks, task bars).
    QGuiApplication::setDesktopFileName(QStringLiteral("tavimora"));
#if defined(Q_OS_WIN)
    const QString icon_name = QStringLiteral("tavimoralogo.ico");
#else
    const QString icon_name = QStringLiteral("tavimoralogo.png");
#endif
    QApplication::setWindowIcon(QIcon(tvm::app_paths::resource_path(icon_name)));

    try {
        // One process per data directory, decided before anything in it is read or written.
        instance = std::make_unique<tvm::InstanceLock>(tvm::app_paths::initialize_storage());
        if (!instance->try_lock()) {
            tvm::WidgetPrompts().warning(nullptr, QStringLiteral("Tavimora Is Already Running"),
                                         instance->refusal_message());
            return 0;
        }
        window = std::make_unique<tvm::RedazivuDozev>();
    } catch (const tvm::Error &error) {
        // The data directory or the account store cannot be used: say so before the start
        // is abandoned.
        tvm::WidgetPrompts().critical(nullptr, QStringLiteral("Tavimora"), error.message());
        throw;
    }
    if (!window->login_succeeded())
        return 0;
    QTimer::singleShot(500, window.get(), [&window] { tvm::maybe_show_onboarding(window.get()); });
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    tvm::harden_process();
    tvm::startup::install_trace_from_environment();
    tvm::startup::discover_video_tools();
    std::unique_ptr<tvm::CrashReporter> reporter = tvm::crash_reporter_from_environment();
    try {
        return run_application(argc, argv);
    } catch (const std::exception &error) {
        if (reporter) {
            reporter->capture_exception(error);
            reporter->flush(3000);
        }
        std::fprintf(stderr, "Tavimora could not start: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
