#include "base/app_paths.h"
#include "crash_reporter.h"
#include "base/error.h"
#include "ui/common/widget_prompts.h"
#include "redazivu_dozev.h"
#include "startup_diagnostics.h"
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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavimora"));
#if defined(Q_OS_WIN)
    const QString icon_name = QStringLiteral("tavimoralogo.ico");
#else
    const QString icon_name = QStringLiteral("tavimoralogo.png");
#endif
    QApplication::setWindowIcon(QIcon(tvm::app_paths::resource_path(icon_name)));

    std::unique_ptr<tvm::RedazivuDozev> window;
    try {
        window = std::make_unique<tvm::RedazivuDozev>();
    } catch (const tvm::Error &error) {
        // The account store cannot be used: say so before the start is abandoned.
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
