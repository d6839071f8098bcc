// Renders every analysis tab at 1280 x 800, offscreen, over a realistic history (60 cases
// whose whole-case times fall from about 20 to about 11 minutes, with noise) to PNG files
// for a visual check. Not a test.
// Usage: tvm_analysis_screenshots <output folder> [WIDTHxHEIGHT] [cases]   (1280x800, 60)
#include "analysis_fixture.h"

#include "ui/analysis/chart_canvas.h"
#include "ui/analysis/chart_export.h"
#include "ui/analysis/distribution_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <random>

// Two case tables, plain and CC, are written to a temporary data directory, then one window over
// them is walked tab by tab and grabbed to PNG. Each written screenshot path of that walk is
// printed, so a caller can pick the files up from standard output.
int main(int argc, char **argv)
{
    // The platform plugin is chosen while QApplication is constructed, so this must come first. A
    // value already set in the environment wins, which lets the tool run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots/analysis");
    QDir().mkpath(out);

    using namespace tvm;
    using namespace tvm::test;
    ScopedDataDir data_dir;
    ScriptedPrompts prompts;
    const QStringList steps
        = {"Main wound",          "Rhexis", "Hydro", "Cracks", "Phaco", "Cortex", "IOL", "Visco",
           "Hydrate/Check wounds"};
    // One share per entry of steps, in the same order, since the loop below indexes both with s.
    // The shares add up to 1.00, so the step times sum to roughly the whole-case time.
    const double share[] = {0.05, 0.10, 0.06, 0.12, 0.30, 0.16, 0.09, 0.05, 0.07};
    // A fixed seed repeats the same noise on each run with the same standard library, so pictures
    // from two builds can be compared.
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<CaseSpec> base;
    std::vector<CaseSpec> cc;
    const QDate first(2024, 1, 8);
    QSize size(1280, 800);
    // "1920x1080" splits into two parts and is taken; text without exactly one "x" keeps 1280 x
    // 800.
    if (argc > 2) {
        const QStringList parts = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
        if (parts.size() == 2)
            size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    // atoi gives 0 for text that is not a number, and the lower bound turns that into one case.
    const int case_count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 60;
    for (int i = 0; i < case_count; ++i) {
        // Without noise the first case takes 660 + 540 = 1200 s (20:00) and case 59 about 680 s
        // (11:20). Case 23 gets 420 s more, so the charts have an outlier to show.
        const double total
            = 660.0 + 540.0 * std::exp(-i / 18.0) + 45.0 * noise(rng) + (i == 23 ? 420.0 : 0.0);
        // The day offsets run 0, 4, 7, 10, 12, 16 and so on, so dates rise with i and no two cases
        // share a day. Each fourth case, from the first on, is CC.
        CaseSpec c {QStringLiteral("%1").arg(204500 + i * 37),
                    first.addDays(i * 3 + (i % 4 == 0 ? 0 : 1)).toString("yyyy-MM-dd"),
                    i % 3 ? "OD" : "OS",
                    i % 4 == 0 ? "CC" : "",
                    total,
                    {}};
        // The floor of 8 s keeps a short step from getting a tiny or negative time through the
        // noise.
        for (int s = 0; s < steps.size(); ++s)
            c.steps.push_back(
                {steps[s], std::max(8.0, total * share[s] * (1.0 + 0.12 * noise(rng)))});
        (c.modifier.isEmpty() ? base : cc).push_back(c);
    }
    write_cases({}, steps, base);
    write_cases("CC", steps, cc);
    const auto presets = nlohmann::ordered_json::parse(
        R"({"Cataract": {"base_steps": ["Main wound", "Rhexis", "Phaco", "Cortex", "IOL"]},
            "CC": {"base_steps": ["Rhexis", "Phaco", "Cortex", "IOL"]}})");
    AnalysisWindow window(CaseStorage::get_csv_filename({}), steps, nullptr, presets, prompts);
    window.resize(size);
    window.show();
    // The names follow the order of the window's tabs, because i is both the tab index and the
    // index of the file name.
    const QStringList names
        = {"dashboard", "trends", "variability", "distributions", "cross_procedure", "totals"};
    for (int i = 0; i < names.size(); ++i) {
        window.tabs()->setCurrentIndex(i);
        // Several rounds, because handling one event can post further layout and paint events that
        // the picture needs.
        for (int k = 0; k < 5; ++k)
            QCoreApplication::processEvents();
        const QString file = QDir(out).filePath(names[i] + ".png");
        window.grab().save(file);
        std::printf("%s\n", qPrintable(file));
    }
    // The exported PNG of the Trends chart and the Distributions box plot as files are.
    window.tabs()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    QString error;
    analysis::ChartCanvas *trends
        = window.findChild<QTabWidget *>()->widget(1)->findChild<analysis::ChartCanvas *>();
    analysis::save_figure_png(*trends, QDir(out).filePath("export_trends.png"), &error);
    // The filter is set before the tab is opened, so the last picture shows the distributions of
    // the CC cases alone.
    window.modifier_combo()->setCurrentText("CC");
    window.tabs()->setCurrentIndex(3);
    QCoreApplication::processEvents();
    window.grab().save(QDir(out).filePath("distributions_cc.png"));
    return 0;
}
