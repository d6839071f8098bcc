// The analysis window over case tables in a temporary data directory: filters, case count,
// refresh after a save, lazy tabs, and the PNG and PDF exports.
#include "analysis_fixture.h"

#include "ui/analysis/analysis_style.h"
#include "ui/analysis/chart_canvas.h"
#include "ui/analysis/chart_export.h"
#include "ui/analysis/dashboard_tab.h"
#include "ui/analysis/distribution_tab.h"
#include "ui/analysis/trend_tab.h"
#include "ui/analysis/variability_tab.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

namespace tvm::test {
namespace {

// These names go both to write_cases and to make_window, so tables and window agree on the steps.
// The cases written out below give Cortex no time, which leaves one configured step without values
// there.
const QStringList STEPS = {"Rhexis", "Phaco", "Cortex"};

// GoogleTest builds a fresh object for each test, so tables and recorded prompts do not carry
// over. Answers to file dialogs are queued with prompts.push before an export starts, because the
// export asks while it runs. prompts.asked() keeps dialogs and message boxes in order: front() is
// the first question, back() the closing message.
class AnalysisWindowTest : public ::testing::Test, public AnalysisFixture
{
protected:
    // Three cases of the standard procedure, from 2020 to 2022.
    void write_three_years()
    {
        // One case a year lets a single date bound split the set, and the case dated 2021-03-01
        // serves as the exact edge in the date test.
        write_cases({}, STEPS,
                    {{"A1", "2020-05-01", "OD", "", 700, {{"Rhexis", 60}, {"Phaco", 200}}},
                     {"A2", "2021-03-01", "OS", "", 650, {{"Rhexis", 55}, {"Phaco", 190}}},
                     {"A3", "2022-07-01", "OD", "", 600, {{"Rhexis", 50}, {"Phaco", 180}}}});
    }

    // Pages of a PDF file and their sizes in points.
    static std::vector<QSizeF> pdf_pages(const QString &path)
    {
        // The sizes are found by scanning the raw file for page boxes, without a PDF parser. They
        // come back in file order, and a file without a matching entry gives an empty vector.
        const QByteArray pdf = read_file(path);
        std::vector<QSizeF> pages;
        // Only boxes with their origin at 0 0 match, so the two captured numbers are directly
        // width and height. Decimals are accepted, since a page size need not be a whole number of
        // points.
        static const QRegularExpression media(
            QStringLiteral("/MediaBox \\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)\\s*\\]"));
        // Latin-1 has a character for any byte value, so binary streams between the page objects
        // cannot make the decoding fail.
        auto it = media.globalMatch(QString::fromLatin1(pdf));
        while (it.hasNext()) {
            const auto m = it.next();
            pages.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
        }
        return pages;
    }
};

TEST_F(AnalysisWindowTest, NoSavedCasesGiveAllCasesZeroCountAndADarkEmptyPng)
{
    auto window = make_window(STEPS);
    EXPECT_EQ(window->windowTitle(), "Surgical Analysis Dashboard");
    EXPECT_EQ(window->all_modifiers(), QStringList {"All Cases"});
    EXPECT_EQ(window->count_label()->text(), "(0 cases)");
    EXPECT_EQ(window->dashboard_tab()->card_value("Total Cases")->text(), "0");

    const QString path = data_dir.file("empty.png");
    prompts.push(path);
    window->export_png();
    // This has to stop the test on failure: front() and back() below need a non-empty list.
    ASSERT_TRUE(prompts.was_asked("Save Graph"));
    EXPECT_EQ(prompts.asked().front().text, "PNG Files (*.png);;All Files (*)");
    EXPECT_EQ(prompts.asked().back().title, "Saved");
    EXPECT_EQ(prompts.asked().back().text, "Graph saved to " + path);
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    // Nothing drawn: the whole 12 x 4 inch figure at 300 dpi, all background.
    EXPECT_EQ(image.size(), QSize(3600, 1200));
    const QRgb dark = analysis::color(analysis::DARK_BG).rgb();
    // Sampling 13 rows by 36 columns is enough to notice a drawn chart without reading 4.3 million
    // pixels. Both strides are prime, so the samples do not keep step with evenly spaced grid
    // lines.
    for (int y = 0; y < image.height(); y += 97)
        for (int x = 0; x < image.width(); x += 101)
            ASSERT_EQ(image.pixel(x, y), dark) << x << "," << y;
}

TEST_F(AnalysisWindowTest, DateBoundsStartAfter2000AndEndAlways)
{
    write_three_years();
    auto window = make_window(STEPS);
    EXPECT_EQ(window->count_label()->text(), "(3 cases)");

    window->date_start()->setDate(QDate(2000, 6, 1)); // 2000 or earlier: no lower bound
    EXPECT_EQ(window->get_filtered_df().row_count(), 3);
    // Drops the case of 2020-05-01 and keeps the two later ones. get_filtered_df reads the date
    // fields when called, so no refresh is needed between these steps.
    window->date_start()->setDate(QDate(2021, 1, 1));
    EXPECT_EQ(window->get_filtered_df().row_count(), 2);
    window->date_end()->setDate(QDate(2021, 3, 1)); // inclusive
    EXPECT_EQ(window->get_filtered_df().row_count(), 1);
    // With the lower bound off again, the end date alone must exclude the cases: 2019-12-31 lies
    // before the earliest one, 2020-05-01.
    window->date_start()->setDate(QDate(2000, 1, 1));
    window->date_end()->setDate(QDate(2019, 12, 31));
    EXPECT_EQ(window->get_filtered_df().row_count(), 0);
    // The label does not follow the date fields by itself; it is recounted here.
    window->refresh_data();
    EXPECT_EQ(window->count_label()->text(), "(0 cases)");
    // A Qt date field shows its special text in place of the date when it stands at its minimum,
    // which is how "no lower bound" is displayed.
    window->date_start()->setDate(window->date_start()->minimumDate());
    EXPECT_EQ(window->date_start()->text(), "Any");
}

TEST_F(AnalysisWindowTest, FilteredCasesComeInDateOrder)
{
    // Written in the order 3, 1, 2, so file order cannot pass for date order. Checking the first
    // and last of three rows also fixes the middle one.
    write_cases({}, STEPS,
                {{"B3", "2023-03-01", "OD", "", 500, {}},
                 {"B1", "2023-01-01", "OD", "", 700, {}},
                 {"B2", "2023-02-01", "OD", "", 600, {}}});
    auto window = make_window(STEPS);
    const AnalysisTable t = window->get_filtered_df();
    ASSERT_EQ(t.row_count(), 3);
    EXPECT_EQ(t.text(0, "Name"), "B1");
    EXPECT_EQ(t.text(2, "Name"), "B3");
}

TEST_F(AnalysisWindowTest, ModifierChangeUpdatesCountAndRedrawsTheCurrentTab)
{
    write_three_years();
    write_cases("CC", STEPS, {{"C1", "2022-01-01", "OD", "CC", 500, {{"Rhexis", 40}}}});
    auto window = make_window(STEPS);
    EXPECT_EQ(window->all_modifiers(), (QStringList {"All Cases", "CC"}));
    EXPECT_EQ(window->count_label()->text(), "(4 cases)");

    // No refresh_data follows: the change of selection alone must recount and redraw.
    window->modifier_combo()->setCurrentText("CC");
    EXPECT_EQ(window->count_label()->text(), "(1 case)");
    EXPECT_EQ(window->dashboard_tab()->card_value("Total Cases")->text(), "1");
    // The one CC case took 500 seconds: 8 * 60 + 20.
    EXPECT_EQ(window->dashboard_tab()->card_value("Best Time")->text(), "8:20");
}

TEST_F(AnalysisWindowTest, RefreshAfterASaveOffersTheNewModifierAndKeepsTheSelection)
{
    write_three_years();
    write_cases("CC", STEPS, {{"C1", "2022-01-01", "OD", "CC", 500, {}}});
    auto window = make_window(STEPS);
    window->modifier_combo()->setCurrentText("CC");

    write_cases("CC+R", STEPS, {{"R1", "2022-02-01", "OS", "CC+R", 550, {}}});
    // The list of modifiers is rebuilt here, yet the selection must survive it. Had it slipped to
    // "All Cases", the count below would be 5 instead of 1.
    window->refresh_data();
    EXPECT_EQ(window->all_modifiers(), (QStringList {"All Cases", "CC", "CC+R"}));
    EXPECT_EQ(window->modifier_combo()->currentText(), "CC");
    EXPECT_EQ(window->count_label()->text(), "(1 case)");

    // A selection that is gone falls back to "All Cases".
    QFile::remove(CaseStorage::get_csv_filename("CC"));
    // Three standard cases and the one under CC+R remain, hence 4.
    window->refresh_data();
    EXPECT_EQ(window->modifier_combo()->currentText(), "All Cases");
    EXPECT_EQ(window->count_label()->text(), "(4 cases)");
}

TEST_F(AnalysisWindowTest, NewDateRangeAppliesToTheNextTabWhileTheCountStays)
{
    write_three_years();
    auto window = make_window(STEPS);
    window->date_end()->setDate(QDate(2021, 12, 31));
    // The tab is drawn on this first selection and filters with the dates as they stand now:
    // 2020-05-01 and 2021-03-01 pass, 2022-07-01 does not. The label still shows the count from
    // before the date change.
    window->tabs()->setCurrentIndex(1); // "Trends"
    EXPECT_EQ(window->trend_tab()->drawn_cases().size(), 2u);
    EXPECT_EQ(window->count_label()->text(), "(3 cases)");
}

TEST_F(AnalysisWindowTest, TabsAreDrawnWhenFirstSelected)
{
    write_three_years();
    auto window = make_window(STEPS);
    // Other tests pick tabs by index, so a changed tab order would break them too.
    EXPECT_EQ(window->tabs()->tabText(0), "Dashboard");
    EXPECT_EQ(window->tabs()->tabText(5), "Totals");
    EXPECT_FALSE(window->dashboard_tab()->figure()->series().isEmpty());
    // The dashboard is drawn with the window, while this figure stays empty until its tab is
    // selected.
    EXPECT_TRUE(window->variability_tab()->figure()->series().isEmpty());
    window->tabs()->setCurrentIndex(2);
    EXPECT_FALSE(window->variability_tab()->figure()->series().isEmpty());
}

TEST_F(AnalysisWindowTest, StepsAppendedByTheMainWindowAppearAtTheNextRefresh)
{
    write_cases({}, {"Rhexis", "IOL"},
                {{"A1", "2020-05-01", "OD", "", 700, {{"Rhexis", 60}, {"IOL", 30}}},
                 {"A2", "2021-03-01", "OS", "", 650, {{"Rhexis", 55}, {"IOL", 35}}}});
    QStringList steps = {"Rhexis"};
    // The window gets a callable instead of a fixed list and asks it again on refresh. The lambda
    // holds a reference, so steps is declared first and outlives the window.
    AnalysisWindow window(
        CaseStorage::get_csv_filename({}), [&steps] { return steps; }, nullptr, {}, prompts);
    // The table on disk has IOL times from the start; the row is absent because the callable does
    // not name that step yet.
    EXPECT_EQ(window.dashboard_tab()->step_table()->rowCount(), 1);
    steps.append("IOL");
    window.refresh_data();
    EXPECT_EQ(window.dashboard_tab()->step_table()->rowCount(), 2);
}

TEST_F(AnalysisWindowTest, EncryptedTablesAreReadOnceTheHandlerIsGiven)
{
    const auto handler = std::make_shared<const EncryptionHandler>(
        EncryptionHandler::from_key(QByteArray(32, '\x07')));
    write_cases("CC", STEPS, {{"E1", "2022-01-01", "OD", "CC", 500, {}}}, handler);
    // Without this check, a plain file left beside the encrypted one could supply the case and the
    // test would prove nothing.
    ASSERT_FALSE(QFile::exists(CaseStorage::get_csv_filename("CC")));
    auto window = make_window(STEPS);
    EXPECT_EQ(window->count_label()->text(), "(0 cases)");
    window->set_encryption_handler(handler);
    window->refresh_data();
    EXPECT_EQ(window->count_label()->text(), "(1 case)");
}

TEST_F(AnalysisWindowTest, ATableThatDoesNotDecryptIsShownAsAnErrorNotAsNoHistory)
{
    // Each call builds a new handler, so the later success with '\x07' depends on equal key bytes
    // and not on sharing the object that wrote the table.
    const auto key = [](char byte) {
        return std::make_shared<const EncryptionHandler>(
            EncryptionHandler::from_key(QByteArray(32, byte)));
    };
    write_cases("CC", STEPS, {{"E1", "2022-01-01", "OD", "CC", 500, {}}}, key('\x07'));
    auto window = make_window(STEPS);
    window->set_encryption_handler(key('\x08')); // another key: the table does not open
    window->refresh_data();
    EXPECT_EQ(window->count_label()->text(), "(0 cases)");
    // isHidden() reads the label's own state. isVisible() would be false here either way, because
    // the window is not shown.
    ASSERT_FALSE(window->read_error_label()->isHidden());
    const QString shown = window->read_error_label()->text();
    EXPECT_TRUE(shown.contains(CaseStorage::twin_path(CaseStorage::get_csv_filename("CC"))))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("Invalid password or corrupted data")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("What to do")) << shown.toStdString();

    // The same window must recover: after a refresh with the right key the case is counted and the
    // earlier error is gone.
    window->set_encryption_handler(key('\x07'));
    window->refresh_data();
    EXPECT_EQ(window->count_label()->text(), "(1 case)");
    EXPECT_TRUE(window->read_error_label()->isHidden());
}

TEST_F(AnalysisWindowTest, TotalsTabHasNoGraphToExport)
{
    write_three_years();
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(5);
    window->export_png();
    // Exactly one prompt means the warning came instead of a file dialog, for which no answer was
    // queued.
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, "Export");
    EXPECT_EQ(prompts.asked()[0].text, "No graph to export on current tab.");
    EXPECT_EQ(prompts.asked()[0].icon, Box::Warning);
}

TEST_F(AnalysisWindowTest, CancelledSaveDialogsWriteNothing)
{
    write_three_years();
    auto window = make_window(STEPS);
    // A null answer stands for a cancelled dialog. The full list of titles below shows that
    // neither "Saved" nor an error box followed.
    prompts.push(QVariant());
    window->export_png();
    prompts.push(QVariant());
    window->export_pdf();
    EXPECT_EQ(prompts.titles(), (QStringList {"Save Graph", "Save PDF Report"}));
}

TEST_F(AnalysisWindowTest, PngIsAt300DpiCroppedToTheChartOnItsBackground)
{
    std::vector<double> totals;
    // Totals fall overall with a small ripple: 1200, 1205, 1210, then 1155, down to 805 for the
    // last case.
    for (int i = 0; i < 30; ++i)
        totals.push_back(1200.0 - 15.0 * i + (i % 3) * 20.0);
    write_cases({}, STEPS, cases_with_totals(totals));
    auto window = make_window(STEPS);
    // Showing the window and running the event loop lets the layout give the canvas its real size,
    // which the figure must then match.
    window->show();
    QCoreApplication::processEvents();
    analysis::ChartCanvas *canvas = window->dashboard_tab()->canvas();
    const QSizeF figure = canvas->figure_size();
    EXPECT_EQ(figure, QSizeF(canvas->size()));

    const QString path = data_dir.file("dashboard"); // no extension: written as .png
    prompts.push(path);
    window->export_png();
    const QImage image(path + ".png");
    ASSERT_FALSE(image.isNull());
    // Figure units are 100 to the inch, so 300 dpi gives a factor of 3: a figure 1200 wide yields
    // at most 3600 pixels, and cropping can only reduce that.
    EXPECT_LE(image.width(), int(std::ceil(figure.width() * 3)));
    EXPECT_LE(image.height(), int(std::ceil(figure.height() * 3)));
    // The chart fills most of its figure; only the empty border is cropped.
    EXPECT_GT(image.width(), int(figure.width() * 3 * 0.9));
    EXPECT_GT(image.height(), int(figure.height() * 3 * 0.8));
    // PNG stores whole dots per metre. 300 dpi becomes 11811, which converts back to 299.9994,
    // hence the tolerance.
    EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 300.0, 0.5);
    // Compressed: a chart is mostly flat colour, a small fraction of its raw 3 bytes a pixel
    // (stored uncompressed it is larger than that).
    EXPECT_LT(QFileInfo(path + ".png").size(), qint64(image.width()) * image.height() * 3 / 10);
    const QRgb dark = analysis::color(analysis::DARK_BG).rgb();
    EXPECT_EQ(image.pixel(0, 0), dark);
    EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), dark);
    // The plotting area is there, in its own darker colour.
    const QRgb darker = analysis::color(analysis::DARKER_BG).rgb();
    int plot_pixels = 0;
    // Every seventh pixel of the middle row is tested. At a width of 3500 that is 500 samples, of
    // which more than 250 must have the plot colour.
    for (int x = 0; x < image.width(); x += 7)
        plot_pixels += image.pixel(x, image.height() / 2) == darker;
    EXPECT_GT(plot_pixels, image.width() / 7 / 2);
}

TEST_F(AnalysisWindowTest, DistributionsTabExportsTheBoxPlotNotTheHistogram)
{
    write_three_years();
    auto window = make_window(STEPS);
    window->tabs()->setCurrentIndex(3);
    const QString path = data_dir.file("box.png");
    prompts.push(path);
    window->export_png();
    const QImage image(path);
    // 7 x 5 inches (the histogram beside it is 5 x 5).
    EXPECT_GT(image.width(), 1800);
    // At 300 dpi the box plot is at most 2100 wide and the histogram 1500, so the lower bound of
    // 1800 tells them apart even after cropping.
    EXPECT_LE(image.width(), 2100);
}

TEST_F(AnalysisWindowTest, PdfReportHasFourFilledPagesWhenOnlyTheDashboardWasViewed)
{
    std::vector<CaseSpec> cases = cases_with_totals({900, 850, 820, 800, 760, 740, 700});
    // Step times fall from case to case: Rhexis from 60 to 54, Phaco from 200 to 170.
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].steps = {{"Rhexis", 60.0 - double(i)}, {"Phaco", 200.0 - 5.0 * double(i)}};
    write_cases({}, STEPS, cases);
    auto window = make_window(STEPS);
    // Trends starts out undrawn, so a filled figure after the export can only be the export's
    // work.
    ASSERT_TRUE(window->trend_tab()->figure()->series().isEmpty());

    const QString path = data_dir.file("report.pdf");
    prompts.push(path);
    window->export_pdf();
    EXPECT_EQ(prompts.asked().front().title, "Save PDF Report");
    EXPECT_EQ(prompts.asked().front().text, "PDF Files (*.pdf);;All Files (*)");
    EXPECT_EQ(prompts.asked().back().title, "Saved");
    EXPECT_EQ(prompts.asked().back().text, "PDF report saved to " + path);

    // Dashboard 12 x 4, Trends 12 x 6, Distributions 7 x 5, Variability 12 x 6 inches.
    const std::vector<QSizeF> pages = pdf_pages(path);
    ASSERT_EQ(pages.size(), 4u);
    // PDF points are 72 to the inch: 12 x 4 gives 864 x 288, and 7 x 5 gives 504 x 360. The order
    // is that of the pages in the file.
    const std::vector<QSizeF> expected = {{864, 288}, {864, 432}, {504, 360}, {864, 432}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(pages[i].width(), expected[i].width(), 1.0) << i;
        EXPECT_NEAR(pages[i].height(), expected[i].height(), 1.0) << i;
    }
    EXPECT_FALSE(window->trend_tab()->figure()->series().isEmpty());
    EXPECT_FALSE(window->variability_tab()->figure()->series().isEmpty());
    EXPECT_EQ(window->distribution_tab()->boxes().size(), 3u);
    // A rough floor on the file size, since correct page sizes alone would also fit blank pages.
    EXPECT_GT(read_file(path).size(), 20000);
}

TEST_F(AnalysisWindowTest, PdfFailureShowsTheError)
{
    write_three_years();
    auto window = make_window(STEPS);
    // The folders do not exist, so the path is accepted by the dialog but the file cannot be
    // created.
    prompts.push(data_dir.file("missing/folder/report.pdf"));
    window->export_pdf();
    ASSERT_EQ(prompts.asked().back().title, "Error");
    // Only the fixed first line is compared; the reason that follows is left open.
    EXPECT_TRUE(prompts.asked().back().text.startsWith("Failed to export PDF:\n"));
    EXPECT_EQ(prompts.asked().back().icon, Box::Critical);
}

} // namespace
} // namespace tvm::test
