// "load saved case" in the main window with real videos: a case saved with its trimmed video
// and moved to another folder, other versions, encrypted case files, cases without video and
// videos that no longer open.
#include "test_support.h"
#include "window_probe.h"
#include "window_video_fixture.h"

#include "core/casefiles/case_file.h"
#include "core/casefiles/no_video_case.h"
#include "core/cases/atypical_marks.h"
#include "core/cases/case_storage.h"
#include "core/security/security_config.h"
#include "core/timing/time_format.h"
#include "core/timing/timing_session.h"
#include "ui/casefiles/case_browser_dialog.h"
#include "ui/timing/atypical_prompts.h"
#include "ui/timing/case_results_panel.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/trim_slider.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidgetItem>

using namespace tvm;

namespace {

class WindowLoadCaseTest : public WindowVideoTest
{
protected:
    // A window timing `clip` for MRN42 (OS, "CC") with two steps marked.
    std::unique_ptr<RedazivuDozev> timed_window(const QString &clip, bool encrypted)
    {
        auto window = make_window(false);
        probe(window).security().security_config().set({"security", "encrypt_patient_data"},
                                                       encrypted);
        ui(window).mod_input->setEditText("CC");
        ui(window).name_input->setText("MRN42");
        ui(window).lat_input->setCurrentText("OS");
        EXPECT_TRUE(load(*window, *prompts, {clip}));
        for (int mark = 0; mark < 2; ++mark) {
            for (int frame = 0; frame < 5; ++frame)
                run_action(window, timing_action::STEP_FORWARD_FRAME);
            run_action(window, timing_action::MARK_STEP_DONE);
        }
        return window;
    }

    // Writes the case file of what `window` shows beside `clip`, edited by `edit`; gives the
    // path written (".casedata.enc" when the storage encrypts).
    static QString write_case(RedazivuDozev &window, const QString &clip,
                              const std::function<void(nlohmann::ordered_json &)> &edit = {})
    {
        auto document
            = case_file_document(probe(window).workspace().snapshot(),
                                 probe(window).definition().master_file, clip, saved_at_now());
        if (edit)
            edit(document);
        const QString path = QFileInfo(clip).absolutePath() + "/case.casedata";
        return probe(window).case_storage()._save_json_file(document, path);
    }

    // Chooses `case_file` in the "Load Case File" dialog of a fresh window.
    std::unique_ptr<RedazivuDozev> load_in_new_window(const QString &case_file)
    {
        auto window = make_window(false);
        prompts->push(case_file);
        run_action(window, window_action::LOAD_SAVED_CASE);
        return window;
    }

    // "load saved case" opening the data directory's one saved case from the case browser.
    void open_the_saved_case(RedazivuDozev &window)
    {
        prompts->push_dialog([](QDialog &d) {
            auto &browser = dynamic_cast<CaseBrowserDialog &>(d);
            EXPECT_EQ(browser.table()->rowCount(), 1);
            browser.table()->selectRow(0);
            browser.open_button()->click();
            return browser.result();
        });
        run_action(window, window_action::LOAD_SAVED_CASE);
    }

    static QString cell(RedazivuDozev &window, int row, int column)
    {
        return ui(window).steps_table->topLevelItem(row)->text(column);
    }
};

} // namespace

TEST_F(WindowLoadCaseTest, SavedCaseMovedWithItsVideoReloadsWithTimingAndTrimRange)
{
    const QString clip = video("case.mp4", 2.0);
    std::vector<StepRecord> records;
    QString case_folder;
    {
        auto window = timed_window(clip, false);
        ui(window).playback_overlay->speed_box()->setCurrentText("2x");
        records = probe(window).timing().session().records();
        prompts->push(1); // "Save both"
        run_action(window, window_action::SAVE_CASE);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->isEnabled() && ui(window).tabs->currentIndex() == 0; }, 60000))
            << ui(window).status->text().toStdString();
        QDirIterator found(app_paths::storage_dir() + "/Surgery_Analyses", {"*.casedata"},
                           QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(found.hasNext());
        case_folder = QFileInfo(found.next()).absolutePath();
    }
    // The case folder (case file and trimmed video) moves; the source video goes away.
    const QString moved = videos_.filePath("moved");
    ASSERT_TRUE(QDir().rename(case_folder, moved));
    ASSERT_TRUE(QFile::rename(clip, clip + ".gone"));
    const QString name = QDir(case_folder).dirName();

    auto window = load_in_new_window(moved + "/" + name + ".casedata");
    EXPECT_FALSE(prompts->was_asked("Video Not Found"));
    EXPECT_FALSE(prompts->was_asked("Load Error"));
    EXPECT_TRUE(prompts->was_asked("Case Loaded"));
    EXPECT_EQ(prompts->asked().back().text,
              QString("Case loaded successfully:\n\nName: MRN42\nDate: %1\nEye: OS\n"
                      "Steps completed: 2/9")
                  .arg(QDate::currentDate().toString("yyyy-MM-dd")));

    EXPECT_EQ(probe(window).timing().video_path(), moved + "/" + name + ".mp4");
    ASSERT_TRUE(probe(window).timing().engine().has_capture());
    EXPECT_EQ(ui(window).name_input->text(), "MRN42");
    EXPECT_EQ(ui(window).lat_input->currentText(), "OS");
    EXPECT_EQ(ui(window).mod_input->currentText(), "CC");
    EXPECT_EQ(probe(window).definition().master_file, data_.file("Total_Cases/all_cases_CC.csv"));

    // The trimmed video is the whole case.
    const PlaybackEngine &engine = probe(window).timing().engine();
    EXPECT_EQ(engine.crop_start(), 0.0);
    EXPECT_NEAR(engine.crop_end(), 2.0, 0.2);
    EXPECT_EQ(ui(window).seek_slider->minimum(), 0);
    EXPECT_EQ(ui(window).seek_slider->maximum(), int(engine.crop_end() * 1000.0));
    EXPECT_TRUE(ui(window).seek_slider->isEnabled());
    EXPECT_EQ(ui(window).time_label->text(), "0:00 / 0:02");
    EXPECT_EQ(ui(window).digital_label->text(), "0:00.00");

    // Records come back as saved (the trim started at 0) and the completed rows are redrawn.
    const auto &restored = probe(window).timing().session().records();
    ASSERT_EQ(restored.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(restored[i].step, records[i].step);
        EXPECT_NEAR(restored[i].duration, records[i].duration, 1e-6);
        EXPECT_EQ(cell(*window, int(i), ReorderableStepsTree::SPLIT), "0:00"); // 5 frames
    }
    EXPECT_EQ(probe(window).timing().session().current_step(), 2);
    EXPECT_EQ(ui(window).playback_overlay->speed_box()->currentText(), "2x");
    EXPECT_EQ(engine.speed(), 2.0);
    EXPECT_EQ(ui(window).status->text(), "Loaded case: MRN42");
    EXPECT_FALSE(ui(window).playback_overlay->isHidden());
    EXPECT_EQ(ui(window).tabs->currentIndex(), 1); // loading keeps the tab on screen
}

TEST_F(WindowLoadCaseTest, OtherVersionWarnsAndEncryptedCaseFileLoads)
{
    const QString clip = video("case.mp4", 1.0);
    QString case_file;
    {
        auto window = timed_window(clip, true);
        case_file = write_case(*window, clip, [](auto &doc) { doc["version"] = "2.0"; });
    }
    ASSERT_TRUE(case_file.endsWith(".casedata.enc"));

    auto window = load_in_new_window(case_file);
    const QStringList titles = prompts->titles();
    EXPECT_EQ(titles, QStringList({"Load Case File", "Version Mismatch", "Case Loaded"}))
        << titles.join(", ").toStdString();
    EXPECT_EQ(probe(window).timing().video_path(), clip);
    EXPECT_EQ(probe(window).timing().session().records().size(), 2u);
    EXPECT_EQ(ui(window).name_input->text(), "MRN42");
}

// The settings are a plain file: after a case is loaded from its folder in the data
// directory, no settings file names that folder (date, MRN, eye); the folder remembered for
// the next dialog is the data directory itself. The case is chosen in the case browser, which
// lists it from its decrypted case file.
TEST_F(WindowLoadCaseTest, LoadingACaseFromItsFolderLeavesItsNameOutOfTheSettings)
{
    const QString clip = video("case.mp4", 1.0);
    // Saved as a version that named folders by the patient did: the next start renames it.
    const QString folder = data_.file("Surgery_Analyses/[CC] 2026-12-15 MRN42[OS]");
    {
        auto window = timed_window(clip, true);
        ASSERT_TRUE(QDir().mkpath(folder));
        const auto document
            = case_file_document(probe(window).workspace().snapshot(),
                                 probe(window).definition().master_file, clip, saved_at_now());
        probe(window).case_storage()._save_json_file(
            document, folder + "/[CC] 2026-12-15 MRN42[OS].casedata");
    }
    auto window = make_window(false);
    const QStringList folders
        = QDir(data_.file("Surgery_Analyses")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_FALSE(folders[0].contains("MRN42")) << folders[0].toStdString();
    prompts->push_dialog([&](QDialog &d) {
        auto &browser = dynamic_cast<CaseBrowserDialog &>(d);
        EXPECT_EQ(browser.table()->rowCount(), 1);
        EXPECT_EQ(browser.table()->item(0, 1)->text(), "MRN42");
        EXPECT_EQ(browser.table()->item(0, 2)->text(), "OS");
        EXPECT_EQ(browser.table()->item(0, 3)->text(), "CC");
        browser.search()->setText("mrn99");
        EXPECT_EQ(browser.table()->rowCount(), 0);
        browser.search()->setText("mrn4");
        EXPECT_EQ(browser.table()->rowCount(), 1);
        browser.open_button()->click();
        return browser.result();
    });
    run_action(window, window_action::LOAD_SAVED_CASE);
    EXPECT_FALSE(prompts->was_asked("Load Case File")); // no file dialog
    ASSERT_TRUE(prompts->was_asked("Case Loaded"));
    EXPECT_EQ(ui(window).name_input->text(), "MRN42");

    // "Other File..." asks for a case file elsewhere, as before.
    prompts->push(int(Box::Yes), "message"); // discard the loaded case's records
    prompts->push_dialog([](QDialog &d) {
        dynamic_cast<CaseBrowserDialog &>(d).other_button()->click();
        return d.result();
    });
    prompts->push(QString(), "open_file"); // cancelled
    run_action(window, window_action::LOAD_SAVED_CASE);
    EXPECT_TRUE(prompts->was_asked("Load Case File"));

    QDirIterator files(settings_dir_.path(), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    int seen = 0;
    while (files.hasNext()) {
        const QString file = files.next();
        ++seen;
        const QByteArray bytes = test::read_file(file);
        EXPECT_FALSE(bytes.contains("MRN42")) << file.toStdString() << ":\n" << bytes.toStdString();
        EXPECT_FALSE(bytes.contains("Surgery_Analyses")) << file.toStdString();
    }
    EXPECT_GT(seen, 0);
    EXPECT_EQ(QSettings("Tavimora", "Tavimora").value("last_video_dir").toString(),
              app_paths::resolved_path(data_.path()));
}

TEST_F(WindowLoadCaseTest, CaseWithEveryStepDoneOpensTheSummary)
{
    const QString clip = video("case.mp4", 1.0);
    QString case_file;
    {
        auto window = timed_window(clip, false);
        case_file = write_case(*window, clip, [](auto &doc) {
            doc["procedure"]["steps"] = nlohmann::ordered_json::array({"Incision", "Phaco"});
        });
    }
    auto window = make_window(false);
    QString summary;
    prompts->push_dialog([&](QDialog &d) {
        summary = d.windowTitle();
        return int(QDialog::Accepted);
    });
    prompts->push(case_file);
    run_action(window, window_action::LOAD_SAVED_CASE);
    EXPECT_EQ(probe(window).timing().session().steps(), QStringList({"Incision", "Phaco"}));
    EXPECT_EQ(probe(window).definition().steps, QStringList({"Incision", "Phaco"}));
    EXPECT_TRUE(probe(window).timing().session().all_done());
    EXPECT_EQ(summary, "Surgery Summary");
    EXPECT_TRUE(prompts->was_asked("Case Loaded"));
}

TEST_F(WindowLoadCaseTest, CaseWithoutVideoLeavesNoVideoOpen)
{
    const QString clip = video("case.mp4", 1.0);
    QString case_file;
    {
        auto window = timed_window(clip, false);
        case_file = write_case(*window, clip, [](auto &doc) {
            doc["metadata"]["without_video"] = true;
            doc["video"] = {{"path", nullptr}, {"combined_path", nullptr}, {"no_video", true}};
            doc["timing"] = {{"current_step", 0},
                             {"step_start", 0.0},
                             {"records", nlohmann::ordered_json::array()},
                             {"total_time", 5400.0},
                             {"handoff_count", 3}};
        });
    }
    // A window with a video open: loading the no-video case closes it.
    auto window = make_window(false);
    ASSERT_TRUE(load(*window, *prompts, {clip}));
    prompts->push(case_file);
    run_action(window, window_action::LOAD_SAVED_CASE);

    EXPECT_FALSE(probe(window).timing().engine().has_capture());
    EXPECT_TRUE(probe(window).timing().video_path().isEmpty());
    EXPECT_TRUE(probe(window).timing().reference_frame().empty());
    EXPECT_TRUE(probe(window).timing().session().records().empty());
    EXPECT_EQ(probe(window).timing().session().handoff_count(), 3);
    EXPECT_FALSE(ui(window).seek_slider->isEnabled());
    EXPECT_EQ(ui(window).seek_slider->maximum(), 0);
    EXPECT_EQ(ui(window).time_label->text(), "No video");
    EXPECT_EQ(ui(window).digital_label->text(), "90:00.00");
    EXPECT_EQ(ui(window).handoff_label->text(), "Count: 3");
    EXPECT_EQ(ui(window).video_label->text(), "No video attached to this case");
    EXPECT_TRUE(ui(window).playback_overlay->isHidden());
    EXPECT_EQ(ui(window).status->text(), "Loaded no-video case: MRN42");
    EXPECT_EQ(prompts->asked().back().text,
              "No-video case loaded successfully.\n\nMRN: MRN42\nMode: Cataract\n"
              "Total time: 90:00");

    // Changing tabs redraws the last frame of the open video; the previous case's picture
    // must not come back over the no-video text.
    ui(window).tabs->setCurrentIndex(2);
    ui(window).tabs->setCurrentIndex(1);
    tvm::test::run_events_until_idle();
    EXPECT_EQ(ui(window).video_label->text(), "No video attached to this case");
    EXPECT_TRUE(ui(window).video_label->pixmap().isNull());

    run_action(window, window_action::SAVE_CASE);
    EXPECT_TRUE(prompts->was_asked("No Data"));
}

// A mark set on the Results tab travels with the case file: the loaded case shows it on the
// Results tab and greys its step, and the case report exported from there lists it.
TEST_F(WindowLoadCaseTest, AtypicalMarkComesBackWithTheCaseAndGoesIntoItsReport)
{
    const QString clip = video("case.mp4", 1.0);
    QString case_file;
    {
        auto window = timed_window(clip, false);
        prompts->push(QStringLiteral("Rhexis"), "get_item");
        prompts->push(QStringLiteral("dropped nucleus"), "get_text");
        ui(window).case_results->mark_atypical_btn()->click();
        case_file = write_case(*window, clip);
    }
    auto window = load_in_new_window(case_file);
    EXPECT_EQ(ui(window).case_results->atypical_label()->text(),
              "Atypical step Rhexis: dropped nucleus");
    QTreeWidgetItem *rhexis = ui(window).steps_table->topLevelItem(1);
    EXPECT_EQ(rhexis->text(ReorderableStepsTree::STEP), "Rhexis");
    EXPECT_TRUE(rhexis->font(ReorderableStepsTree::STEP).italic());
    EXPECT_EQ(rhexis->foreground(ReorderableStepsTree::SPLIT).color(), split_colours::GREY);

    const QString pdf = QFileInfo(clip).absolutePath() + "/report.pdf";
    prompts->push(pdf, "save_file");
    ui(window).case_results->export_report_btn()->click();
    ASSERT_TRUE(QFileInfo::exists(pdf));
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    if (!text.waitForFinished(tvm::test::PATIENCE_MS))
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QString page = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    EXPECT_TRUE(page.contains("Procedure CC")) << page.toStdString();
    EXPECT_TRUE(page.contains("dropped nucleus"));
    EXPECT_FALSE(page.contains("MRN42")) << "the MRN only when ticked";
}

namespace {

// The case files below the data directory (each saved case has one).
QStringList case_files(const QString &data_dir)
{
    QStringList found;
    QDirIterator it(data_dir, {"*.casedata", "*.casedata.enc"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// The atypical marks of the one row of a case table.
AtypicalMarks row_marks(RedazivuDozev &window, const QString &table)
{
    const std::optional<CaseTable> read = probe(window).case_storage()._load_csv_dataframe(table);
    EXPECT_TRUE(read && read->row_count() == 1);
    return read && read->row_count() == 1 ? atypical_marks_of(*read, 0) : AtypicalMarks {};
}

} // namespace

// A mark set after the case was saved reaches its case table at once, so the statistics leave
// the time out, and its case file, so that loading the case again and saving it keep the mark.
TEST_F(WindowLoadCaseTest, AMarkAfterTheSaveStaysThroughAReloadAndASecondSave)
{
    const QString clip = video("case.mp4", 1.0);
    QString table;
    {
        auto window = timed_window(clip, true);
        ASSERT_TRUE(save_both(*window)) << ui(window).status->text().toStdString();
        table = probe(window).definition().master_file;
        ASSERT_EQ(case_files(data_.path()).size(), 1);
        EXPECT_TRUE(row_marks(*window, table).empty());
        ASSERT_TRUE(probe(window).timing().statistics().get("Rhexis").avg);

        prompts->push(QStringLiteral("Rhexis"), "get_item");
        prompts->push(QStringLiteral("dropped nucleus"), "get_text");
        ui(window).case_results->mark_atypical_btn()->click();
        EXPECT_EQ(row_marks(*window, table).step_reasons.value("Rhexis"), "dropped nucleus");
        // The statistics were read again without the marked time (the only one there is).
        EXPECT_FALSE(probe(window).timing().statistics().get("Rhexis").avg);
        EXPECT_FALSE(prompts->was_asked("Atypical Mark Not Saved"));
    }
    auto window = make_window(false);
    open_the_saved_case(*window);
    ASSERT_TRUE(prompts->was_asked("Case Loaded"));
    EXPECT_EQ(ui(window).case_results->atypical_label()->text(),
              "Atypical step Rhexis: dropped nucleus");
    prompts->clear();
    prompts->push(1); // save both
    prompts->push(int(Box::Yes), "message"); // overwrite the saved row
    run_action(*window, window_action::SAVE_CASE);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->isEnabled() && prompts->was_asked("Save Complete"); }, 60000))
        << prompts->titles().join(", ").toStdString();
    EXPECT_TRUE(prompts->was_asked("Duplicate Case Found"));
    EXPECT_EQ(row_marks(*window, table).step_reasons.value("Rhexis"), "dropped nucleus");
}

// A case logged without video and loaded again has no step records: its report is made from
// its saved row (its total time), and a mark set on it reaches the row at once.
TEST_F(WindowLoadCaseTest, ALoadedNoVideoCaseReportsFromItsSavedRow)
{
    auto window = make_window(false);
    probe(*window).security().security_config().set({"security", "encrypt_patient_data"}, false);
    CaseSnapshot snapshot;
    snapshot.fields = {"2026-02-03", "CC", "MRN77", "OD"};
    snapshot.surgery_mode = "cataract";
    snapshot.steps = probe(window).timing().session().steps();
    const std::optional<NoVideoCaseFiles> logged
        = log_no_video_case(probe(window).case_storage(), snapshot, 754.0, {});
    ASSERT_TRUE(logged);

    open_the_saved_case(*window);
    ASSERT_TRUE(prompts->was_asked("Case Loaded"));
    prompts->clear();

    prompts->push(QString(WHOLE_CASE_ITEM), "get_item");
    prompts->push(QStringLiteral("capsule tear"), "get_text");
    ui(window).case_results->mark_atypical_btn()->click();
    EXPECT_EQ(row_marks(*window, logged->table).case_reason, "capsule tear");

    const QString pdf = videos_.filePath("report.pdf");
    prompts->push(pdf, "save_file");
    ui(window).case_results->export_report_btn()->click();
    EXPECT_FALSE(prompts->was_asked("No Case Report"));
    ASSERT_TRUE(QFileInfo::exists(pdf)) << prompts->titles().join(", ").toStdString();
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    if (!text.waitForFinished(tvm::test::PATIENCE_MS))
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QString page = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    EXPECT_TRUE(page.contains("Total 12:34")) << page.toStdString();
    EXPECT_TRUE(page.contains("capsule tear"));
}

TEST_F(WindowLoadCaseTest, VideoThatDoesNotOpenEndsInLoadError)
{
    const QString clip = video("case.mp4", 1.0);
    QString case_file;
    {
        auto window = timed_window(clip, false);
        case_file = write_case(*window, clip);
    }
    test::write_file(clip, "not a video any more");
    auto window = load_in_new_window(case_file);
    ASSERT_TRUE(prompts->was_asked("Load Error"));
    EXPECT_EQ(prompts->asked().back().text, "Failed to load case file:\nFailed to open video file");
    EXPECT_FALSE(prompts->was_asked("Case Loaded"));
    // Restored before the failure: the fields; nothing was opened.
    EXPECT_EQ(ui(window).name_input->text(), "MRN42");
    EXPECT_FALSE(probe(window).timing().engine().has_capture());
}

// At 1280 x 800 the Timer tab column is a quarter of the window: every column of the step
// table, "best" included, must be in view with its text whole, in both themes, and the step
// names must stay readable after a theme switch.
TEST_F(WindowLoadCaseTest, StepTableFitsTheTimerTabAt1280By800InBothThemes)
{
    const QString clip = video("case.mp4", 1.0);
    auto window = timed_window(clip, false);
    window->setGeometry(0, 0, 1280, 800);
    window->show();
    ui(window).tabs->setCurrentIndex(2);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), tvm::test::PATIENCE_MS));
    ReorderableStepsTree *table = ui(window).steps_table;
    QHeaderView *header = table->header();
    for (const bool night : {false, true}) {
        SCOPED_TRACE(night ? "night" : "light");
        ui(window).theme_action->setChecked(night);
        tvm::test::run_events_until_idle();
        const QFontMetrics metrics(table->font());
        const int text_margin
            = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        EXPECT_LE(header->sectionViewportPosition(ReorderableStepsTree::BEST)
                      + header->sectionSize(ReorderableStepsTree::BEST),
                  table->viewport()->width());
        for (int column = ReorderableStepsTree::SPLIT; column <= ReorderableStepsTree::BEST;
             ++column)
            for (int row = 0; row < table->topLevelItemCount(); ++row)
                EXPECT_GE(header->sectionSize(column),
                          metrics.horizontalAdvance(table->topLevelItem(row)->text(column))
                              + 2 * text_margin)
                    << column << " " << row;
        // Names as long as "Main wound" are not elided.
        EXPECT_GE(header->sectionSize(ReorderableStepsTree::STEP),
                  metrics.horizontalAdvance("Main wound") + 2 * text_margin);
        const QColor neutral = night ? QColor("#ffffff") : QColor("#333333");
        for (int row = 0; row < table->topLevelItemCount(); ++row)
            EXPECT_EQ(table->topLevelItem(row)->foreground(ReorderableStepsTree::STEP).color(),
                      neutral)
                << row;
    }
}
