// Start-up cost of the main window: construction (widgets, menus, theme, settings) and the
// close sequence, on Qt's offscreen platform with a scratch data directory and settings.
#include "app/redazivu_dozev.h"
#include "app/window_actions.h"
#include "scripted_prompts.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace {

std::unique_ptr<tvm::RedazivuDozev> make_window(bool show)
{
    tvm::WindowOptions options;
    options.prompts = std::make_unique<tvm::test::ScriptedPrompts>();
    options.show_window = show;
    options.quit_on_close = false;
    return std::make_unique<tvm::RedazivuDozev>(std::move(options));
}

void BM_ConstructWindow(benchmark::State &state)
{
    const bool show = state.range(0) != 0;
    for (auto _ : state) {
        auto window = make_window(show);
        QApplication::processEvents();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConstructWindow)->Arg(0)->Arg(1)->ArgNames({"shown"})->Unit(benchmark::kMillisecond);

void BM_ToggleTheme(benchmark::State &state)
{
    auto window = make_window(true);
    // View > Night Mode, as the menu item runs it.
    auto *night_mode = window->findChild<QAction *>(tvm::window_action::NIGHT_MODE);
    for (auto _ : state) {
        night_mode->trigger();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ToggleTheme)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    QTemporaryDir config;
    qputenv("TAVIMORA_DATA_DIR", data.path().toUtf8());
    qputenv("HOME", config.path().toUtf8()); // the update staging clean-up works below it
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
