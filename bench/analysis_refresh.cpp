// Cost of the analysis view at 10,000 cases: reading the encrypted case tables, each tab's
// redraw, and the PNG and PDF exports. A small timing program, run offscreen:
//   bench/analysis_refresh_bench [cases] [rounds] [load]
// It generates its data directory (20 encrypted case tables, some cases in both the base
// table and their modifier's table) in a temporary folder and prints the median of each
// figure over the rounds. With "load" it stops after the loading figures.
#include "ui/analysis/analysis_window.h"
#include "ui/analysis/chart_canvas.h"
#include "ui/analysis/chart_export.h"
#include "ui/analysis/cross_procedure_tab.h"
#include "ui/analysis/dashboard_tab.h"
#include "ui/analysis/distribution_tab.h"
#include "ui/analysis/totals_tab.h"
#include "ui/analysis/trend_tab.h"
#include "ui/analysis/variability_tab.h"

#include "base/app_paths.h"
#include "base/console.h"
#include "base/prompts.h"
#include "core/analysis/analysis_data_manager.h"
#include "core/analysis/analysis_filter.h"
#include "core/analysis/analysis_table.h"
#include "core/cases/case_storage.h"
#include "core/cases/step_columns.h"
#include "core/crypto/encryption_handler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace {

using namespace tvm;

// generate() turns each name into a table column with step_to_csv_col, and main hands the same
// list to the window, so a name changed here changes on both sides. The nine entries also match
// the division by 9.0 that sets a step's average length.
const QStringList STEPS
    = {"Main wound",          "Rhexis", "Hydro", "Cracks", "Phaco", "Cortex", "IOL", "Visco",
       "Hydrate/Check wounds"};
// Table 0 is the base table and 1 to 19 belong to the modifiers MOD01 to MOD19. The number also
// decides how cases are dealt out and which of them get a second row in the base table.
constexpr int TABLES = 20;

// Answers nothing: the bench never asks a question.
class SilentPrompts final : public Prompts
{
public:
    Box::StandardButton message(QWidget *, Box::Icon, const QString &, const QString &,
                                Box::StandardButtons, Box::StandardButton, const QString &) override
    {
        // Ok comes back whatever buttons the caller offered, so code that waits for a confirmation
        // goes on.
        return Box::Ok;
    }
    int choose(QWidget *, Box::Icon, const QString &, const QString &, const QStringList &, int,
               const QList<int> &, const QString &) override
    {
        // -1 is no index into the options, so no option counts as picked.
        return -1;
    }
    std::optional<QString> get_text(QWidget *, const QString &, const QString &, Box::Echo,
                                    const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> get_multiline_text(QWidget *, const QString &, const QString &,
                                              const QString &) override
    {
        return std::nullopt;
    }
    std::optional<int> get_int(QWidget *, const QString &, const QString &, int, int, int,
                               int) override
    {
        return std::nullopt;
    }
    std::optional<QString> get_item(QWidget *, const QString &, const QString &,
                                    const QStringList &, int, bool) override
    {
        return std::nullopt;
    }
    std::optional<QColor> get_color(QWidget *, const QColor &, const QString &) override
    {
        return std::nullopt;
    }
    QString open_file(QWidget *, const QString &, const QString &, const QString &) override
    {
        // An empty path is what Qt's own file dialogs return on cancel; the other path prompts
        // below answer in the same way.
        return {};
    }
    QStringList open_files(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString save_file(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString existing_directory(QWidget *, const QString &, const QString &) override { return {}; }
    // 0 equals QDialog::Rejected, and the dialog is not run, so no modal loop can block the
    // offscreen program.
    int exec_dialog(QDialog &) override { return 0; }
};

// Gives the modifier text used both in the Modifiers cell and for the file name, which keeps a row
// and its file in step. The number is padded to two digits: table 7 gives MOD07, while table 0 has
// no modifier.
QString modifier_of(int table)
{
    return table == 0 ? QString() : QStringLiteral("MOD%1").arg(table, 2, 10, QLatin1Char('0'));
}

// `cases` cases spread over the tables; every tenth modifier case is also in the base table,
// as a case saved once without and once with its modifier.
void generate(int cases, const std::shared_ptr<const EncryptionHandler> &handler)
{
    // The fixed seed gives the same tables on each run with the same case count and standard
    // library, so figures from different runs can be compared.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    QStringList columns = {"Name", "Date", "Eye", "Modifiers", "Total time"};
    for (const QString &step : STEPS)
        columns.append(step_to_csv_col(step));
    std::vector<CaseTable> tables(TABLES, CaseTable(columns));
    const QDate first(2015, 1, 1);
    for (int i = 0; i < cases; ++i) {
        // Cases are dealt out in turn: 10,000 cases put 500 in each of the 20 tables before the
        // copies are added.
        const int t = i % TABLES;
        // The cast comes before the division because an integer i / cases would be 0 throughout.
        // The mean total falls from 1200 s at the first case to 930 s halfway and nearly 660 s at
        // the end, which gives the charts a trend to draw.
        const double progress = double(i) / cases;
        const double total = 1200.0 - 540.0 * progress + 60.0 * noise(rng);
        // Adds the current case to one table. The total is drawn outside, so both copies of a case
        // share it, but the step noise is drawn here, so their step times differ.
        auto add = [&](CaseTable &table) {
            const int row = table.add_row();
            table.set_cell(row, "Name", Cell::of_text(QStringLiteral("%1").arg(100000 + i)));
            // Four cases in a row share a day, so 10,000 cases cover 2,500 days from the first
            // date.
            table.set_cell(row, "Date", Cell::of_text(first.addDays(i / 4).toString("yyyy-MM-dd")));
            table.set_cell(row, "Eye", Cell::of_text(i % 2 ? "OD" : "OS"));
            table.set_cell(row, "Modifiers", Cell::of_text(modifier_of(t)));
            table.set_cell(row, "Total time", Cell::fixed(total, 2));
            // Each step gets about a ninth of the total with its own noise, held at 5 s or more so
            // that no time comes out negative. The steps therefore add up to the total only
            // roughly.
            for (int s = 0; s < STEPS.size(); ++s)
                table.set_cell(row, step_to_csv_col(STEPS[s]),
                               Cell::fixed(std::max(5.0, total / 9.0 + 10.0 * noise(rng)), 2));
        };
        add(tables[std::size_t(t)]);
        // With 20 tables this holds for i = 10, 30, 50 and so on, which belong to table 10. 10,000
        // cases thus add 500 copies, and the base table ends with 1,000 rows.
        if (t != 0 && i % 10 == 0)
            add(tables[0]);
    }
    // The handler and the setting must both be in place before the first save, because bare_load
    // reads the encrypted twins and not plain files.
    CaseStorage storage;
    storage.set_encryption_handler(handler);
    storage.set_encryption_setting([] { return true; });
    for (int t = 0; t < TABLES; ++t)
        storage._save_csv_dataframe(tables[std::size_t(t)],
                                    CaseStorage::get_csv_filename(modifier_of(t)));
}

// Times each call of work on its own and returns the middle value, so one slow round does not
// shift the figure. rounds must be at least 1, which main ensures; an empty list would have no
// middle element. Whatever the last call leaves behind stays, and full_load relies on that for its
// row count.
double median_ms(int rounds, const std::function<void()> &work)
{
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // Five rounds give index 2, the true middle; four rounds also give index 2, the upper of the
    // two middle values.
    return ms[ms.size() / 2];
}

// The flush shows each figure as soon as it is known, even when the output goes to a pipe, where
// stdio would hold it back.
void report(const char *what, double ms)
{
    std::printf("%-44s %9.1f ms\n", what, ms);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the QApplication is constructed, so this has to come
    // first. A value already set in the environment is kept, which lets the bench run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi turns text that is not a number into 0, which the lower limits raise to 10 cases and 1
    // round. At least one round is needed for the medians below.
    const int cases = argc > 1 ? std::max(10, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    // The folder is deleted when main returns. The window and the manager are declared later and
    // so are destroyed before it.
    QTemporaryDir dir;
    // Set before generate(), so that the tables are written to and read from the temporary folder
    // and not the user's data.
    qputenv("TAVIMORA_DATA_DIR", dir.path().toUtf8());
    // One key serves the writing, the bare load and the manager; tables written under another key
    // could not be read back.
    const auto handler = std::make_shared<const EncryptionHandler>(
        EncryptionHandler::from_key(QByteArray(32, '\x2a')));
    generate(cases, handler);
    std::printf("%d cases in %d encrypted case tables, median of %d rounds\n", cases, TABLES,
                rounds);

    // Listed once, outside the timing, and only after generate() has written the tables. The paths
    // are the plain names; twin_path leads from each to its encrypted file.
    const QStringList files = AnalysisDataManager::case_table_paths(app_paths::totals_dir());
    // The floor for loading: each table decrypted, parsed and typed on its own, nothing kept.
    const auto bare_load = [&] {
        int rows = 0;
        for (const QString &plain : files) {
            const QByteArray token = read_whole_file(CaseStorage::twin_path(plain));
            // Summing the row counts puts each parsed table to use, and the check after the loop
            // makes a load that found nothing visible in the output.
            rows += AnalysisTable::from_csv(handler->decrypt_data(token)).row_count();
        }
        if (rows == 0)
            std::printf("no rows\n");
    };
    AnalysisDataManager manager(handler);
    // Lives outside the lambda so that the row count of the last load can be printed after the
    // timing.
    int combined = 0;
    const auto full_load = [&] {
        combined = manager.load_all_procedure_data(true).row_count();
    };

    // The two alternate within each round so that both see the same machine load (the
    // machine is shared); the ratio is the median of the ratios of the rounds.
    std::vector<double> bare_ms, load_ms, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double b = median_ms(1, bare_load);
        const double l = median_ms(1, full_load);
        bare_ms.push_back(b);
        load_ms.push_back(l);
        // A load of 300 ms beside a bare pass of 200 ms gives 1.5: half as much again for what the
        // manager does beyond decrypting and parsing.
        ratios.push_back(l / b);
    }
    // Takes its vector by value, so sorting leaves the caller's list in round order.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    report("decrypt + parse of every table", median(bare_ms));
    report("load_all_procedure_data", median(load_ms));
    std::printf("  combined rows: %d; load / bare = %.2f\n", combined, median(ratios));
    // The word is looked for only in third place, so the case count and the rounds must both be
    // given before it.
    if (argc > 3 && QByteArray(argv[3]) == "load")
        return 0;

    // Declared before the window that is given it, so it is destroyed after the window.
    SilentPrompts prompts;
    QElapsedTimer build;
    build.start();
    // The Combined preset names Vitrectomy, a step with no column in the generated tables, so the
    // window also meets a preset that its data covers only in part.
    const auto presets = nlohmann::ordered_json::parse(
        R"({"Cataract": {"base_steps": ["Rhexis", "Phaco", "IOL"]},
            "Combined": {"base_steps": ["Phaco", "Vitrectomy"]}})");
    AnalysisWindow window(CaseStorage::get_csv_filename({}), STEPS, handler, presets, prompts);
    report("window construction (load + dashboard)", double(build.nsecsElapsed()) / 1e6);
    window.resize(1280, 800);
    // Showing the window and draining the event queue gets the first layout and paint done before
    // the next timing starts.
    window.show();
    QCoreApplication::processEvents();

    {
        CaseFilter filter;
        filter.modifier = QStringLiteral("All Cases");
        // An end date far beyond the generated ones, which at the default count stop within 2021.
        filter.date_to = QStringLiteral("2100-01-01");
        report("filter_in_date_order (a filter change)",
               median_ms(rounds, [&] { (void)filter_in_date_order(window.df(), filter); }));
    }

    // One row of the timing loop below. canvas is null where there is no chart to paint, and the
    // refresh lambdas hold the window by reference, so the list must not outlive it.
    struct Tab
    {
        const char *name;
        std::function<void()> refresh;
        analysis::ChartCanvas *canvas;
    };
    // The order matters: an entry's position is used as its tab index in the loop below.
    const std::vector<Tab> tabs = {
        {"Dashboard", [&] { window.dashboard_tab()->refresh(); }, window.dashboard_tab()->canvas()},
        {"Trends", [&] { window.trend_tab()->refresh(); }, window.trend_tab()->canvas()},
        {"Variability", [&] { window.variability_tab()->refresh(); },
         window.variability_tab()->canvas()},
        {"Distributions", [&] { window.distribution_tab()->refresh(); },
         window.distribution_tab()->canvas()},
        {"Cross-Procedure", [&] { window.cross_procedure_tab()->refresh(); },
         window.cross_procedure_tab()->canvas()},
        {"Totals", [&] { window.totals_tab()->refresh(); }, nullptr},
    };
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        // The tab is brought to the front and its pending events are handled first, so the cost of
        // switching is not counted as a refresh.
        window.tabs()->setCurrentIndex(int(i));
        QCoreApplication::processEvents();
        const Tab &tab = tabs[i];
        report((QStringLiteral("refresh ") + QLatin1String(tab.name)).toUtf8().constData(),
               median_ms(rounds, tab.refresh));
        // grab() renders the canvas into a pixmap at once, so the painting falls inside the timing
        // without waiting for the event loop.
        if (tab.canvas) {
            report((QStringLiteral("  refresh + paint ") + QLatin1String(tab.name))
                       .toUtf8()
                       .constData(),
                   median_ms(rounds, [&] {
                       tab.refresh();
                       tab.canvas->grab();
                   }));
        }
    }

    // Index 1 is Trends in the list above; it is put in front again because the loop ended on
    // Totals.
    window.tabs()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    const QString png = dir.filePath("trends.png");
    report("PNG export (Trends, 300 dpi)", median_ms(rounds, [&] {
               QString error;
               if (!analysis::save_figure_png(*window.trend_tab()->canvas(), png, &error))
                   std::printf("PNG failed: %s\n", qPrintable(error));
           }));
    const QString pdf = dir.filePath("report.pdf");
    report("PDF report (4 pages)", median_ms(rounds, [&] {
               // A round covers the whole report, from creating it to finish(), which has to
               // follow the last page. Three of the four pages are refreshed first; the dashboard
               // is added as it stands.
               analysis::PdfReport report(pdf);
               report.add_page(*window.dashboard_tab()->canvas());
               window.trend_tab()->refresh();
               report.add_page(*window.trend_tab()->canvas());
               window.distribution_tab()->refresh();
               report.add_page(*window.distribution_tab()->canvas());
               window.variability_tab()->refresh();
               report.add_page(*window.variability_tab()->canvas());
               report.finish();
           }));
    std::printf("  PDF size: %lld bytes\n", static_cast<long long>(QFileInfo(pdf).size()));
    return 0;
}
