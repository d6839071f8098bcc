/*
 * Checks the case report in two stages: gathering a snapshot and its table into a CaseReport, then
 * printing that as a PDF. The fixture loads statistics from a small CSV table and builds a
 * snapshot whose timings match one of its rows, so averages, differences and the place in the
 * history can be worked out by hand. The PDF is read back as text through the poppler command-line
 * tools, and those checks are skipped when pdfinfo is absent.
 */
#include "core/casefiles/case_file.h"
#include "core/report/case_report.h"
#include "core/timing/step_statistics.h"
#include "scripted_prompts.h"
#include "test_support.h"
#include "ui/report/case_report_pdf.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tvm {
namespace {

// Five earlier cases of "CC" and this case's own saved row (MRN 4711, 2024-05-01). Over all
// six: Rhexis avg 60 / best 40; Quads (Phaco) 1160.5 / 6 = 193.4167 / best 120.5; total
// 1830.5 / 6 = 305.0833 / best 180.5.
const QByteArray TABLE = "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads\n"
                         "h1,2024-01-10,OD,CC,400,80,250\n"
                         "h2,2024-01-20,OD,CC,350,70,220\n"
                         "h3,2024-02-10,OS,CC,320,60,200\n"
                         "h4,2024-03-01,OD,CC,300,50,190\n"
                         "h5,2024-06-01,OD,CC,280,40,180\n"
                         "4711,2024-05-01,OD,CC,180.50,60,120.5\n";

// Output of a poppler tool, or nothing when the tool is missing.
std::optional<QString> run_tool(const QString &tool, const QStringList &args)
{
    // A missing tool gives no value and a failed run gives an empty string, so callers can skip
    // for the first and fail on the second.
    if (QStandardPaths::findExecutable(tool).isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(test::PATIENCE_MS) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class CaseReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table_path = dir.filePath("all_cases_CC.csv");
        test::write_file(table_path, TABLE);
        // Asks for "Phaco" although the table's column is headed "Quads"; both names must lead to
        // the same step.
        stats.load_stats(table_path, {"Rhexis", "Phaco"}, [](const QString &p) {
            return std::optional<CaseTable>(CaseTable::parse(test::read_file(p)));
        });
        // The blanks around CC are deliberate: the report must show the procedure trimmed.
        snapshot.fields = {"2024-05-01", " CC ", "4711", "OD"};
        snapshot.steps = {"Rhexis", "Phaco"};
        // Recorded times count from the start of the video, the report's from this point: Phaco
        // starts at 70 - 10 = 60.
        snapshot.crop_start = 10.0;
        snapshot.records = {{"2024-05-01", "OD", "CC", "Rhexis", 10.0, 70.0, 60.0},
                            {"2024-05-01", "OD", "CC", "Phaco", 70.0, 190.5, 120.5}};
        // The later note comes first, so the report has to sort them: 40 - 10 = 30 s, then 55 - 10
        // = 45 s.
        snapshot.annotations = {{55.0, "IOL centred", false, {}, {}},
                                {40.0, "capsule tear at 3 o'clock", false, {}, {}}};
        // Marked under the table's name, yet it must be found for the step called Phaco.
        snapshot.atypical.step_reasons.insert("Quads", "dropped nucleus");
    }

    CaseReport report(bool mrn) const
    {
        // Built anew from the current snapshot on each call, so a test can change the snapshot
        // between two reports.
        return build_case_report(snapshot, stats, false, CaseTable::parse(TABLE), mrn, {},
                                 {"Goal 3:00 \u00b7 result 3:00 \u00b7 on goal"});
    }

    // The page's text, each line with its runs of spaces made one.
    std::optional<QStringList> text_of(const QString &pdf)
    {
        const std::optional<QString> out = run_tool("pdftotext", {"-layout", pdf, "-"});
        if (!out)
            return std::nullopt;
        QStringList lines;
        for (const QString &line : out->split('\n'))
            if (!line.trimmed().isEmpty())
                lines << line.simplified();
        return lines;
    }

    QTemporaryDir dir;
    QString table_path;
    StepStatistics stats;
    CaseSnapshot snapshot;
};

TEST_F(CaseReportTest, GathersTheCaseAndItsHistory)
{
    const CaseReport r = report(false);
    EXPECT_FALSE(r.mrn);
    EXPECT_EQ(r.procedure, "CC");
    // The sum of both splits: 60 + 120.5.
    EXPECT_DOUBLE_EQ(r.total, 180.5);
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_DOUBLE_EQ(r.steps[1].start, 60.0); // from the case's start
    EXPECT_EQ(r.steps[0].verdict, SplitVerdict::Slower); // 60 = avg: not faster
    EXPECT_EQ(r.steps[1].verdict, SplitVerdict::NoComparison); // marked: grey, not gold
    EXPECT_EQ(r.steps[1].atypical_reason, "dropped nucleus");
    // Notes in time order, from the case's start.
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(r.notes[0], std::make_pair(30.0, QString("capsule tear at 3 o'clock")));
    // The other five cases by date; this case's own row is not history, and it falls fifth.
    EXPECT_EQ(r.history, std::vector<double>({400, 350, 320, 300, 280}));
    // Counted from zero: four cases have earlier dates and h5 a later one, so the page prints
    // "Case 5 of 6".
    EXPECT_EQ(r.case_position, 4);
    EXPECT_TRUE(r.curve);
    EXPECT_EQ(case_report_file_name(r), "case_report_2024-05-01_OD_CC.pdf");
    EXPECT_EQ(report(true).mrn, QString("4711"));
}

TEST_F(CaseReportTest, OnePageWhoseTextIsTheCase)
{
    const QString pdf = dir.filePath("report.pdf");
    test::ScriptedPrompts prompts;
    prompts.push(pdf.chopped(4), "save_file"); // ".pdf" is added
    ASSERT_EQ(export_case_report(prompts, nullptr, report(false), dir.path()), pdf);
    // The report holds patient data, so neither group nor others may read it.
    EXPECT_EQ(QFile::permissions(pdf) & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(test::read_file(pdf).startsWith("%PDF-"));

    // The checks above need no outside tool and so still run where poppler is missing.
    const std::optional<QString> info = run_tool("pdfinfo", {pdf});
    if (!info)
        GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext) are not installed";
    EXPECT_TRUE(info->contains(QRegularExpression("Pages:\\s+1\\n"))) << info->toStdString();
    EXPECT_TRUE(info->contains(
        QRegularExpression("Page size:\\s+595(\\.\\d+)? x 842(\\.\\d+)? pts \\(A4\\)")))
        << info->toStdString();

    const QStringList lines = *text_of(pdf);
    // Compares whole lines, so a missing or extra column fails too.
    const auto has = [&](const QString &line) {
        return lines.contains(line);
    };
    EXPECT_TRUE(has("Case report")) << lines.join('\n').toStdString();
    EXPECT_TRUE(has("Date 2024-05-01 \u00b7 Eye OD \u00b7 Procedure CC \u00b7 Cataract"));
    // The case's own total keeps its hundredths; average (305.08 s) and best (180.5 s) appear in
    // whole seconds.
    EXPECT_TRUE(has("Total 3:00.50 \u00b7 average 5:05 \u00b7 best 3:00"));
    EXPECT_TRUE(has("Goal 3:00 \u00b7 result 3:00 \u00b7 on goal"));
    EXPECT_TRUE(has("Step Split Avg Best vs avg Target Atypical"));
    EXPECT_TRUE(has("Rhexis 60.00 60.00 40.00 +0.0s -"));
    // 120.50 - 193.42 = -72.92, shown with one decimal. The lone dash is the empty Target column.
    EXPECT_TRUE(has("Phaco 120.50 193.42 120.50 -72.9s - dropped nucleus"));
    // 180.5 - 305.0833 = -124.58, rounded to -124.6.
    EXPECT_TRUE(has("Total 180.50 305.08 180.50 -124.6s"));
    EXPECT_TRUE(has("[0:30] capsule tear at 3 o'clock"));
    EXPECT_TRUE(has("[0:45] IOL centred"));
    EXPECT_TRUE(has("Case 5 of 6 by date; dashed: learning curve (power law)"));
    EXPECT_FALSE(lines.join('\n').contains("4711")) << "the MRN only when asked for";

    // Ticked, the MRN is printed; a whole case marked atypical says so.
    snapshot.atypical.case_reason = "torn capsule";
    // The name already ends in ".pdf" and must not get a second one; the first report at this path
    // is replaced.
    prompts.push(pdf, "save_file");
    ASSERT_EQ(export_case_report(prompts, nullptr, report(true), dir.path()), pdf);
    const QStringList ticked = *text_of(pdf);
    EXPECT_TRUE(ticked.contains(
        "Date 2024-05-01 \u00b7 Eye OD \u00b7 Procedure CC \u00b7 Cataract \u00b7 MRN 4711"))
        << ticked.join('\n').toStdString();
    EXPECT_TRUE(ticked.contains("Atypical case: torn capsule (counts in no statistic)"));
}

TEST_F(CaseReportTest, CancelWritesNothingAndAFailureIsShown)
{
    test::ScriptedPrompts prompts;
    // An empty path is how the file prompt reports a cancel.
    prompts.push(QString(), "save_file");
    EXPECT_EQ(export_case_report(prompts, nullptr, report(false), dir.path()), "");
    prompts.push(dir.filePath("missing/folder/report.pdf"), "save_file");
    // Cancel and failure both return an empty path; what tells them apart is the "Export Failed"
    // message.
    EXPECT_EQ(export_case_report(prompts, nullptr, report(false), dir.path()), "");
    EXPECT_EQ(prompts.titles().last(), "Export Failed");
    // The export does not create missing folders.
    EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
}

} // namespace
} // namespace tvm
