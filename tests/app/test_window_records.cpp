// Saved cases as the rest of the window sees them: the analysis view counts and reads them
// (encrypted too), and a vitreoretinal case keeps its drawing and skill counts.
#include "core/casefiles/case_file.h"
#include "ui/analysis/analysis_window.h"
#include "ui/casefiles/case_browser_dialog.h"
#include "ui/casefiles/no_video_case_dialog.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "window_probe.h"
#include "window_video_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

using namespace tvm;

namespace {

QStringList files_under(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Two cases saved through the window with encryption on (the default): the analysis tab
// counts both, read from the encrypted case table with the user's key.
TEST_F(WindowVideoTest, AnalysisCountsSavedEncryptedCases)
{
    auto window = make_window(false);
    ASSERT_TRUE(probe(window).case_storage()._encryption_active());
    ui(window).mod_input->setEditText(QStringLiteral("CC"));
    for (const char *mrn : {"MRN1", "MRN2"}) {
        ui(window).name_input->setText(QString::fromLatin1(mrn));
        ASSERT_TRUE(load(*window, *prompts, {video(QStringLiteral("%1.mp4").arg(mrn), 1.0)}));
        run_action(window, timing_action::MARK_STEP_DONE);
        ASSERT_TRUE(save_both(*window)) << ui(window).status->text().toStdString();
    }
    const QStringList tables = files_under(QDir(data_.path()).filePath("Total_Cases"));
    ASSERT_FALSE(tables.isEmpty());
    for (const QString &t : tables)
        EXPECT_TRUE(t.endsWith(".csv.enc")) << t.toStdString();
    for (const auto &f : ui(window).analysis_widget->data_mgr().last_read_failures())
        ADD_FAILURE() << f.path.toStdString() << ": " << f.message.toStdString();
    EXPECT_EQ(ui(window).analysis_widget->df().row_count(), 2);
    EXPECT_EQ(ui(window).analysis_widget->count_label()->text(), QStringLiteral("(2 cases)"));
    EXPECT_EQ(ui(window).analysis_widget->get_filtered_df().row_count(), 2);
}

// A vitreoretinal case: the drawing and the skill counts are saved with the case, the drawing
// only as ".png.enc" while encryption is on, and a reload brings back the same document,
// counts and mode.
TEST_F(WindowVideoTest, VitreoretinalCaseKeepsItsDrawingAndSkills)
{
    auto window = make_window(false);
    ui(window).mode_actions.value("vitreoretinal")->trigger();
    ui(window).mod_input->setEditText(QStringLiteral("PPV"));
    ui(window).name_input->setText(QStringLiteral("MRN9"));
    ui(window).lat_input->setCurrentText(QStringLiteral("OS"));
    ASSERT_TRUE(load(*window, *prompts, {video("vr.mp4", 1.0)}));

    const nlohmann::ordered_json drawing
        = {{"eye", "OS"}, {"items", {{{"type", "tear"}, {"note", "kept as written"}}}}};
    ui(window).retinal_drawing->load_document(drawing);
    const auto drawn = ui(window).retinal_drawing->document();
    ui(window).vr_skills->load_document(nlohmann::ordered_json {{"Endolaser", 2}});
    const auto skills = ui(window).vr_skills->document();
    run_action(window, timing_action::MARK_STEP_DONE);
    ASSERT_TRUE(save_both(*window)) << ui(window).status->text().toStdString();

    const QStringList saved = files_under(QDir(data_.path()).filePath("Surgery_Analyses"));
    QString case_file;
    int png_enc = 0;
    for (const QString &f : saved) {
        EXPECT_FALSE(f.endsWith(".png")) << "plain drawing beside the case: " << f.toStdString();
        png_enc += f.endsWith(".png.enc");
        if (f.contains(".casedata"))
            case_file = f;
    }
    EXPECT_EQ(png_enc, 1) << saved.join('\n').toStdString();
    ASSERT_FALSE(case_file.isEmpty()) << saved.join('\n').toStdString();

    // Back in cataract mode with an empty drawing, then the case is loaded again.
    ui(window).mode_actions.value("cataract")->trigger();
    ui(window).retinal_drawing->clear_document(QStringLiteral("OD"));
    ui(window).vr_skills->reset_counts();
    prompts->push(int(Box::Yes), QStringLiteral("message")); // discard the timed records
    prompts->push_dialog([&](QDialog &d) { // the case browser: the one saved case
        auto &browser = dynamic_cast<CaseBrowserDialog &>(d);
        EXPECT_EQ(browser.table()->rowCount(), 1);
        EXPECT_EQ(browser.table()->item(0, 1)->text(), QStringLiteral("MRN9"));
        browser.open_button()->click();
        return browser.result();
    });
    run_action(window, window_action::LOAD_SAVED_CASE);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return probe(window).timing().engine().has_capture(); }, 30000));
    EXPECT_EQ(probe(window).surgery_mode, QStringLiteral("vitreoretinal"));
    EXPECT_EQ(ui(window).retinal_drawing->document(), drawn);
    EXPECT_EQ(ui(window).vr_skills->document(), skills);
}

} // namespace

// A case logged without video reaches the analysis view at once, as a saved case does: the
// analysis is not left showing the tables as they were before.
TEST_F(WindowVideoTest, CaseLoggedWithoutVideoReachesTheAnalysis)
{
    auto window = make_window(false);
    AnalysisWindow *analysis = ui(window).analysis_widget;
    ASSERT_EQ(analysis->df().row_count(), 0);
    ui(window).mod_input->setEditText(QStringLiteral("CC"));
    ui(window).name_input->setText(QStringLiteral("MRN7"));
    prompts->push_dialog([](QDialog &d) {
        dynamic_cast<NoVideoCaseDialog &>(d).minutes()->setValue(12);
        return int(QDialog::Accepted);
    });
    run_action(window, window_action::LOG_WITHOUT_VIDEO);
    EXPECT_TRUE(prompts->was_asked(QStringLiteral("Case Logged")));
    ASSERT_EQ(analysis->df().row_count(), 1);
    EXPECT_EQ(analysis->df().text(0, QStringLiteral("Name")), QStringLiteral("MRN7"));
    EXPECT_EQ(analysis->count_label()->text(), QStringLiteral("(1 case)"));
    EXPECT_TRUE(analysis->modifier_combo()->findText(QStringLiteral("CC")) >= 0);
}
