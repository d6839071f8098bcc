// Walks the road of one case in the real main window and grabs the whole screen at each moment
// worth looking at: an interactive import of several clips and a batch job with their progress,
// the Timer tab mid-case against an earlier history in both themes, the "Save Complete" box and
// the Timer tab after the saved case was loaded again.
//   tvm_workflow_screenshots <output folder>
// Run it on a real X display (e.g. Xvfb :99 -screen 0 1280x800x24, DISPLAY=:99): the screen
// grabs show separate windows such as message boxes. Not a test: it checks nothing itself.
// Uses a temporary data directory, settings store and home folder, and the system ffmpeg.
#include "app/redazivu_dozev.h"
#include "app/video_tools_startup.h"
#include "base/app_paths.h"
#include "core/security/authentication_manager.h"
#include "login_script.h"
#include "scripted_prompts.h"
#include "test_support.h"
#include "ui/common/widget_prompts.h"
#include "ui/security/login_dialog.h"
#include "ui/timing/case_timing_controller.h"
#include "window_probe.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr int TIMER_TAB = 2;
constexpr int SETUP_TAB = 1;
constexpr int RESULTS_TAB = 3;

QString g_out;

// The whole screen, so that boxes outside the main window show too.
void shoot(const QString &name)
{
    QTest::qWait(150);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    shot.save(path);
    std::printf("shot %s\n", qPrintable(path));
    std::fflush(stdout);
}

// Scripted answers, except for the titles listed in `real_titles`: those open the real
// message box, which is photographed and then closed by its default button.
class ShotPrompts final : public tvm::Prompts
{
public:
    tvm::test::ScriptedPrompts scripted;
    QStringList real_titles;

    tvm::Box::StandardButton message(QWidget *parent, tvm::Box::Icon icon, const QString &title,
                                     const QString &text, tvm::Box::StandardButtons buttons,
                                     tvm::Box::StandardButton default_button,
                                     const QString &details) override
    {
        std::printf("prompt \"%s\": %s\n", qPrintable(title),
                    qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1String(" | "))));
        std::fflush(stdout);
        if (!real_titles.contains(title))
            return scripted.message(parent, icon, title, text, buttons, default_button, details);
        const QString name
            = QStringLiteral("box_") + title.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
        QTimer::singleShot(700, [name] {
            shoot(name);
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                if (QAbstractButton *button = box->defaultButton())
                    button->click();
                else
                    box->accept();
            }
        });
        return real.message(parent, icon, title, text, buttons, default_button, details);
    }
    int choose(QWidget *parent, tvm::Box::Icon icon, const QString &title, const QString &text,
               const QStringList &buttons, int default_index, const QList<int> &disabled,
               const QString &details) override
    {
        std::printf("choose \"%s\"\n", qPrintable(title));
        return scripted.choose(parent, icon, title, text, buttons, default_index, disabled,
                               details);
    }
    std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                    tvm::Box::Echo mode, const QString &text) override
    {
        return scripted.get_text(parent, title, label, mode, text);
    }
    std::optional<QString> get_multiline_text(QWidget *parent, const QString &title,
                                              const QString &label, const QString &text) override
    {
        return scripted.get_multiline_text(parent, title, label, text);
    }
    std::optional<int> get_int(QWidget *parent, const QString &title, const QString &label,
                               int value, int min, int max, int step) override
    {
        return scripted.get_int(parent, title, label, value, min, max, step);
    }
    std::optional<QString> get_item(QWidget *parent, const QString &title, const QString &label,
                                    const QStringList &items, int current, bool editable) override
    {
        return scripted.get_item(parent, title, label, items, current, editable);
    }
    std::optional<QColor> get_color(QWidget *parent, const QColor &initial,
                                    const QString &title) override
    {
        return scripted.get_color(parent, initial, title);
    }
    QString open_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override
    {
        return scripted.open_file(parent, caption, dir, filter);
    }
    QStringList open_files(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override
    {
        return scripted.open_files(parent, caption, dir, filter);
    }
    QString save_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override
    {
        return scripted.save_file(parent, caption, dir, filter);
    }
    QString existing_directory(QWidget *parent, const QString &caption, const QString &dir) override
    {
        return scripted.existing_directory(parent, caption, dir);
    }
    int exec_dialog(QDialog &dialog) override { return scripted.exec_dialog(dialog); }

private:
    tvm::WidgetPrompts real;
};

bool ffmpeg(const QStringList &args)
{
    const bool ok = tvm::test::run_ffmpeg(args);
    if (!ok)
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(args.join(QLatin1Char(' '))));
    return ok;
}

// A moving test picture with a frame counter; `mpg` gives MPEG-2 in a program stream.
bool make_clip(const QString &path, double seconds, bool mpg, const QString &size)
{
    QStringList args {QStringLiteral("-y"),
                      QStringLiteral("-f"),
                      QStringLiteral("lavfi"),
                      QStringLiteral("-i"),
                      QStringLiteral("testsrc2=size=%1:rate=30").arg(size),
                      QStringLiteral("-t"),
                      QString::number(seconds)};
    if (mpg)
        args << QStringLiteral("-c:v") << QStringLiteral("mpeg2video") << QStringLiteral("-q:v")
             << QStringLiteral("3");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt")
             << QStringLiteral("yuv420p");
    return ffmpeg(args << path);
}

// Earlier cases of the standard procedure: Main wound has best 3.5 s, Rhexis avg 5.0 s and
// best 2.5 s, Hydro avg 2.0 s, Cracks avg 6.0 s, so that the splits below turn gold, green,
// red and green.
void write_history()
{
    QByteArray csv = "Name,Date,Eye,Modifiers,Total time,Main wound,Rhexis,Hydro,Cracks,Quads,"
                     "Cortex,IOL,Visco,Check wounds\n";
    const char *rows[] = {
        "1001,2024-01-10,OD,,610.00,4.00,5.50,2.00,6.50,90.00,60.00,30.00,15.00,20.00\n",
        "1002,2024-01-17,OS,,580.00,5.00,4.50,1.50,5.50,85.00,55.00,28.00,14.00,22.00\n",
        "1003,2024-02-02,OD,,640.00,6.00,6.00,2.50,7.00,95.00,65.00,35.00,16.00,25.00\n",
        "1004,2024-02-21,OS,,560.00,3.50,2.50,2.00,5.00,80.00,50.00,25.00,12.00,18.00\n",
        "1005,2024-03-05,OD,,600.00,4.50,6.50,2.50,6.00,88.00,58.00,29.00,13.00,21.00\n",
        "1006,2024-03-19,OS,,590.00,5.00,5.00,1.50,6.00,86.00,57.00,27.00,15.00,19.00\n",
    };
    for (const char *row : rows)
        csv += row;
    tvm::test::write_file(tvm::app_paths::data_path(QStringLiteral("all_cases.csv")), csv);
}

// Waits for `done` while photographing the screen about every `every_ms` into name_NN.
void shoot_while(const QString &name, const std::function<bool()> &done, int every_ms,
                 int max_shots, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    int n = 0;
    while (!done() && clock.elapsed() < timeout_ms) {
        if (n < max_shots)
            shoot(name + QStringLiteral("_%1").arg(++n, 2, 10, QLatin1Char('0')));
        QTest::qWait(every_ms);
    }
}

// A key as the keyboard sends it: to the widget with the focus (the window when none has it).
void key(tvm::RedazivuDozev &window, Qt::Key k)
{
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : static_cast<QWidget *>(&window), k);
    QTest::qWait(50);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    QTemporaryDir data, config, home, clips;
    qputenv("TAVIMORA_DATA_DIR", data.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    tvm::startup::discover_video_tools();

    // Clips: three parts of one case (MPEG-2, H.264, MPEG-2) and two batch jobs.
    const QString size = QStringLiteral("1280x720");
    const QString part1 = clips.filePath(QStringLiteral("case_part1.mpg"));
    const QString part2 = clips.filePath(QStringLiteral("case_part2.mp4"));
    const QString part3 = clips.filePath(QStringLiteral("case_part3.mpg"));
    const QString batch1 = clips.filePath(QStringLiteral("batch_a1.mpg"));
    const QString batch2 = clips.filePath(QStringLiteral("batch_a2.mpg"));
    const QString batch3 = clips.filePath(QStringLiteral("batch_b1.mpg"));
    const QString batch4 = clips.filePath(QStringLiteral("batch_b2.mp4"));
    if (!make_clip(part1, 15, true, size) || !make_clip(part2, 15, false, size)
        || !make_clip(part3, 15, true, size) || !make_clip(batch1, 10, true, size)
        || !make_clip(batch2, 10, true, size) || !make_clip(batch3, 10, true, size)
        || !make_clip(batch4, 10, false, size))
        return 1;
    write_history();

    provision_test_account();
    auto owned_prompts = std::make_unique<ShotPrompts>();
    ShotPrompts &prompts = *owned_prompts;
    prompts.real_titles = {QStringLiteral("Save Complete"), QStringLiteral("Case Loaded")};
    prompts.scripted.push_dialog(log_in_as());
    tvm::WindowOptions options;
    options.prompts = std::move(owned_prompts);
    options.quit_on_close = false;
    options.show_window = false;
    tvm::RedazivuDozev window(std::move(options));
    if (!window.login_succeeded())
        return 1;
    window.setGeometry(0, 0, 1280, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, tvm::test::PATIENCE_MS))
        std::fprintf(stderr, "the window was not exposed\n");
    window.activateWindow();

    // Setup: the case's fields.
    ui(window).tabs->setCurrentIndex(SETUP_TAB);
    ui(window).name_input->setText(QStringLiteral("2077"));
    ui(window).lat_input->setCurrentText(QStringLiteral("OD"));
    shoot(QStringLiteral("01_setup"));

    // "load video parts" with MPEG-2 and H.264 parts: converted and joined on a worker.
    prompts.scripted.push(QStringList {part1, part2, part3});
    ui(window).load_btn->click();
    shoot_while(
        QStringLiteral("02_import"), [&] { return probe(window).timing().engine().has_capture(); },
        700, 12, 180000);
    shoot(QStringLiteral("03_import_done"));
    if (!probe(window).timing().engine().has_capture()) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(ui(window).status->text()));
        return 1;
    }

    // Two batch jobs, queued one after the other, watched in the light theme.
    ui(window).theme_action->trigger();
    ui(window).tabs->setCurrentIndex(SETUP_TAB);
    prompts.scripted.push(QStringList {batch1, batch2});
    ui(window).add_batch_btn->click();
    prompts.scripted.push(QStringList {batch3, batch4});
    ui(window).add_batch_btn->click();
    shoot_while(
        QStringLiteral("04_batch"),
        [&] {
            return ui(window).batch_list->count() == 0
                && ui(window).status->text() == QStringLiteral("ready");
        },
        700, 16, 180000);
    shoot(QStringLiteral("05_batch_done"));
    ui(window).theme_action->trigger();

    // Timing on the Timer tab: trim 1 s .. 40 s, four steps marked with the key 1 at chosen
    // places, a note, then a little playback.
    ui(window).tabs->setCurrentIndex(TIMER_TAB);
    window.setFocus();
    tvm::CaseTimingController &timing = probe(window).timing();
    timing._seek_and_show(1.0);
    key(window, Qt::Key_7);
    timing._seek_and_show(40.0);
    key(window, Qt::Key_8);
    timing._seek_and_show(1.0);
    double t = 1.0;
    for (const double split : {3.0, 4.0, 3.0, 5.0}) {
        t += split;
        timing._seek_and_show(t);
        key(window, Qt::Key_1);
    }
    timing._seek_and_show(t + 1.0);
    prompts.scripted.push(QStringLiteral("Rhexis edge ran out towards 2 o'clock; rescued."));
    key(window, Qt::Key_5);
    key(window, Qt::Key_2); // play
    QTest::qWait(1500);
    key(window, Qt::Key_2); // pause
    shoot(QStringLiteral("06_timer_mid_case_night"));
    ui(window).theme_action->trigger();
    shoot(QStringLiteral("07_timer_mid_case_light"));
    ui(window).theme_action->trigger();

    // Save the case: "Save both", then the real "Save Complete" box.
    ui(window).tabs->setCurrentIndex(3);
    prompts.scripted.push(1);
    ui(window).save_case_btn->click();
    shoot_while(
        QStringLiteral("08_save"),
        [&] { return ui(window).status->text().startsWith(QStringLiteral("saved: ")); }, 700, 10,
        180000);
    shoot(QStringLiteral("09_after_save"));

    // Load the saved case back (the marks on screen are discarded first).
    QString case_file;
    QDirIterator found(tvm::app_paths::data_path(QStringLiteral("Surgery_Analyses")),
                       {QStringLiteral("*.casedata"), QStringLiteral("*.casedata.enc")},
                       QDir::Files, QDirIterator::Subdirectories);
    if (found.hasNext())
        case_file = found.next();
    if (case_file.isEmpty()) {
        std::fprintf(stderr, "no case file was saved\n");
        return 1;
    }
    prompts.scripted.push(int(QMessageBox::Yes)); // "Unsaved Timing Data": discard
    prompts.scripted.push(case_file);
    ui(window).tabs->setCurrentIndex(SETUP_TAB);
    ui(window).load_case_btn->click();
    ui(window).tabs->setCurrentIndex(TIMER_TAB);
    shoot(QStringLiteral("10_reloaded_timer_night"));
    ui(window).theme_action->trigger();
    shoot(QStringLiteral("11_reloaded_timer_light"));
    ui(window).theme_action->trigger();

    // The fastest saved case (here the one just saved) beside the running one.
    ui(window).tabs->setCurrentIndex(RESULTS_TAB);
    ui(window).comparison_toggle->setCurrentIndex(2);
    shoot(QStringLiteral("12_ghost_chosen"));
    ui(window).tabs->setCurrentIndex(TIMER_TAB);
    window.setFocus();
    key(window, Qt::Key_2); // play
    QTest::qWait(1200);
    key(window, Qt::Key_2); // pause
    shoot(QStringLiteral("13_ghost_side_by_side"));

    for (const auto &asked : prompts.scripted.asked())
        std::printf("scripted: %s \"%s\"\n", qPrintable(asked.kind), qPrintable(asked.title));
    window.close();
    return 0;
}
