// Renders the main window's tabs in both themes, the shortcuts and about boxes and the
// wizard's pages into PNG files, for looking at the shell without clicking through it.
//   tvm_shell_screenshots <output folder> [WIDTHxHEIGHT] [--hold]   (default 1280x800)
// With --hold the window stays open afterwards in vitreoretinal mode on the "Timer" tab, for
// looking at it from outside (an accessibility client, xdotool) until it is closed.
// Uses a temporary data directory and settings store; run under Xvfb or offscreen.
#include "app/key_map.h"
#include "app/onboarding_dialog.h"
#include "app/redazivu_dozev.h"
#include "base/app_paths.h"
#include "core/security/authentication_manager.h"
#include "login_script.h"
#include "scripted_prompts.h"
#include "ui/security/login_dialog.h"
#include "window_probe.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

void save(QWidget &widget, const QString &dir, const QString &name)
{
    QApplication::processEvents();
    widget.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

void save_box(tvm::RedazivuDozev &window, const QString &dir, const QString &name,
              const QString &title, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, &window);
    box.show();
    save(box, dir, name);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir data;
    QTemporaryDir config;
    qputenv("TAVIMORA_DATA_DIR", data.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());

    // One account, logged in by a scripted login dialog.
    provision_test_account();
    auto prompts = std::make_unique<tvm::test::ScriptedPrompts>();
    prompts->push_dialog(log_in_as());
    tvm::WindowOptions options;
    options.prompts = std::move(prompts);
    options.quit_on_close = false;
    options.show_window = false;
    tvm::RedazivuDozev window(std::move(options));
    QSize size(1280, 800);
    if (argc > 2) {
        const QStringList parts = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
        if (parts.size() == 2)
            size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    window.resize(size);
    window.show();
    tvm::run_action(window, tvm::window_action::VITREORETINAL_MODE);

    for (const bool dark : {true, false}) {
        ui(window).theme_action->setChecked(dark);
        window.resize(size);
        const QString theme = dark ? QStringLiteral("night") : QStringLiteral("light");
        for (int i = 0; i < ui(window).tabs->count(); ++i) {
            ui(window).tabs->setCurrentIndex(i);
            save(window, out,
                 theme + QLatin1Char('_') + QString::number(i) + QLatin1Char('_')
                     + ui(window).tabs->tabText(i).toLower().replace(QLatin1Char(' '),
                                                                     QLatin1Char('_')));
        }
        ui(window).tabs->setCurrentIndex(1);
        save_box(window, out, theme + QStringLiteral("_shortcuts"),
                 QStringLiteral("Keyboard Shortcuts"), tvm::keyboard_shortcuts_html(),
                 QMessageBox::Information);
        save_box(window, out, theme + QStringLiteral("_about"), QStringLiteral("About Tavimora"),
                 QStringLiteral("<h3>Tavimora v1.0.8</h3><p>A surgical performance analysis tool "
                                "designed for cataract surgery.</p>"),
                 QMessageBox::NoIcon);
    }
    tvm::run_action(window, tvm::window_action::CATARACT_MODE);
    ui(window).tabs->setCurrentIndex(2);
    save(window, out, QStringLiteral("light_cataract_timer"));

    {
        tvm::OnboardingDialog wizard(&window);
        wizard.show();
        for (int i = 0; i < tvm::OnboardingDialog::PAGE_COUNT; ++i) {
            wizard.show_page(i);
            save(wizard, out, QStringLiteral("wizard_%1").arg(i + 1));
        }
    }
    if (argc > 3 && QString::fromLocal8Bit(argv[3]) == QLatin1String("--hold")) {
        tvm::run_action(window, tvm::window_action::VITREORETINAL_MODE);
        ui(window).theme_action->setChecked(true);
        ui(window).tabs->setCurrentIndex(2);
        window.activateWindow();
        return QApplication::exec();
    }
    return 0;
}
