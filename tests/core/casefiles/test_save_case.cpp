// The pieces of a save that need no ffmpeg: names, the trim command, status texts, rows.
#include "core/casefiles/case_folder.h"
#include "core/casefiles/case_saver_command.h"
#include "core/casefiles/case_saver_rows.h"
#include "base/error.h"
#include "core/casefiles/save_status.h"
#include "test_support.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tvm;

// The name is built as "[modifiers] date name[eye]". With empty modifiers the brackets go but the
// blank after them stays, so the folder name starts with a space. Characters a file name can't
// carry everywhere are replaced one for one by underscores: in x"y\z|?* the quote, the backslash
// and the last three signs give x_y_z___.
TEST(CaseFolderName, FollowsTheNamingRule)
{
    struct Case
    {
        CaseFields fields;
        QString expected;
    };
    const Case cases[] = {
        {{"2024-05-01", "CC", "123", "OD"}, "[CC] 2024-05-01 123[OD]"},
        {{"2024-05-01", "", "123", "OD"}, " 2024-05-01 123[OD]"},
        {{"2024-05-01", "", "12/3:4", "OS"}, " 2024-05-01 12_3_4[OS]"},
        {{"2024-05-01", "a<b>", "x\"y\\z|?*", "OD"}, "[a_b_] 2024-05-01 x_y_z___[OD]"},
        {{"2024-05-01", "", QStringLiteral("tab\there"), "OD"}, " 2024-05-01 tab_here[OD]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(case_folder_name(c.fields), c.expected) << c.expected.toStdString();
    // The id joins name, date and eye. The modifiers are left out, so two cases that differ just
    // in these share one id.
    EXPECT_EQ(case_id({"2024-05-01", "CC", "123", "OD"}), "123_2024-05-01_OD");
}

TEST(TrimCommand, NumbersAreShortestWithADecimalPoint)
{
    // Whole numbers gain ".0", fractions keep all the digits needed to read back the same double,
    // and very small or large values are written out without an exponent.
    const std::pair<double, QString> cases[]
        = {{12.0, "12.0"},       {83.36666666666666, "83.36666666666666"},
           {0.0, "0.0"},         {-3.5, "-3.5"},
           {0.00001, "0.00001"}, {1e21, "1000000000000000000000.0"}};
    for (const auto &[value, text] : cases)
        EXPECT_EQ(command_number(value), text);

    // The second number passed in is the end of the range, while -t takes a length:
    // 113.36666666666666 - 30.0 gives 83.36666666666666. The -ss stands before -i, so it seeks in
    // the input, and setpts moves the first picture to zero. The encoder's own arguments come
    // last, right before the output path.
    EXPECT_EQ(
        trim_command("/bin/ffmpeg", 30.0, 113.36666666666666, "/v/in.mp4", {"-c:v", "libx264"},
                     "/v/out.mp4"),
        QStringList({"/bin/ffmpeg", "-hide_banner", "-y", "-ss", "30.0", "-i", "/v/in.mp4", "-t",
                     "83.36666666666666", "-filter:v", "setpts=PTS-STARTPTS", "-an", "-fps_mode",
                     "passthrough", "-enc_time_base", "-1", "-c:v", "libx264", "/v/out.mp4"}));
}

TEST(TrimStatus, Texts)
{
    // Seconds are cut off, not rounded, and minutes don't roll over into hours: 4503.9 is 75 * 60
    // + 3.9, shown as 75:03. Negative times are shown as zero.
    EXPECT_EQ(trim_clock_text(4503.9), "75:03");
    EXPECT_EQ(trim_clock_text(-2.0), "0:00");
    EXPECT_EQ(
        trim_status_text(0.0, 60.0, 7.5, 7.5, 0.0),
        QStringLiteral("Preparing video \u2014 elapsed 0:07. Waiting for encoder progress..."));
    // The remaining time is the video still to do divided by the speed: (120 - 30) / 1.5 = 60
    // seconds, shown as 1:00.
    EXPECT_EQ(trim_status_text(30.0, 120.0, 10.0, 1.0, 1.5),
              QStringLiteral("Saving video \u2014 25% \u00b7 0:30 / 2:00 \u00b7 elapsed 0:10 "
                             "\u00b7 about 1:00 remaining (1.50\u00d7)"));
    // No estimate without a speed; a silent encoder is flagged after 15 s.
    EXPECT_EQ(trim_status_text(30.0, 120.0, 10.0, 1.0, 0.0),
              QStringLiteral("Saving video \u2014 25% \u00b7 0:30 / 2:00 \u00b7 elapsed 0:10"));
    // 119.9 of 120 is 99.9 percent, cut down to 99 so that 100 isn't shown early. After 15.5
    // silent seconds the waiting text takes the place of the estimate, although a speed is given.
    EXPECT_EQ(trim_status_text(119.9, 120.0, 40.0, 15.5, 2.0),
              QStringLiteral("Saving video \u2014 99% \u00b7 1:59 / 2:00 \u00b7 elapsed 0:40 "
                             "\u00b7 Waiting for encoder update..."));
    // A total length of zero yields 0 percent instead of a division by zero.
    EXPECT_EQ(trim_percent(5.0, 0.0), 0);
}

TEST(CaseRows, PerCaseTableKeepsLoadedTimesAndDeltaVsAverage)
{
    const std::vector<StepRecord> records {
        {"2024-05-01", "OD", "CC", "Rhexis", 30.5, 113.86666666666666, 83.36666666666666},
        {"2024-05-01", "OD", "CC", "Phaco", 113.86666666666666, 110.36666666666666, -3.5}};
    // The callback knows an average for Rhexis alone: 83.3667 - 80.0 is written as 3.37. Phaco
    // gets no average, so its last cell stays empty and the line ends in a comma.
    const CaseTable table = per_case_table(records, [](const QString &step) {
        return step == "Rhexis" ? std::optional<double>(80.0) : std::nullopt;
    });
    EXPECT_EQ(table.to_csv("\n"),
              "Date,Laterality,Modifiers,Step,Start Time,End Time,Duration,Delta vs Avg\n"
              "2024-05-01,OD,CC,Rhexis,30.5,113.86666666666666,83.36666666666666,3.37\n"
              "2024-05-01,OD,CC,Phaco,113.86666666666666,110.36666666666666,-3.5,\n");
}

TEST(CaseRows, NewRowHasTwoDecimalsAndTheLastRecordOfAColumn)
{
    const CaseFields fields {"2024-05-01", "", "007", "OS"};
    // Phaco is stored in the column Quads. Its later record, 12.5, replaces 10.0 there, yet the
    // total adds up all three: 10 + 20.126 + 12.5 = 42.626, written as 42.63.
    const std::vector<StepRecord> records {{"", "", "", "Phaco", 0, 0, 10.0},
                                           {"", "", "", "Rhexis", 0, 0, 20.126},
                                           {"", "", "", "Phaco", 0, 0, 12.5}};
    CaseTable table({"Name", "Date", "Eye", "Modifiers", "Total time", "Rhexis"});
    put_row(table, case_row(fields, {"Rhexis", "Phaco", "IOL"}, records), std::nullopt);
    // Columns the table lacked are appended; the empty step stays empty.
    EXPECT_EQ(table.to_csv("\n"),
              "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads,IOL\n"
              "007,2024-05-01,OS,,42.63,20.13,12.50,\n");
}

TEST(CaseRows, DuplicatesMatchTrimmedTextAndNeedAllFourColumns)
{
    CaseTable table = CaseTable::parse("Name,Date,Eye,Modifiers,Total time\n"
                                       "1,2024-05-01,OD,CC,5\n"
                                       " 123 ,2024-05-01,OD,,5\n"
                                       "123,2024-05-01,OD,,6\n");
    // Rows 1 and 2 both match once blanks are trimmed; the first one is returned.
    EXPECT_EQ(find_duplicate(table, {"2024-05-01", "", "123", "OD"}), 1);
    EXPECT_EQ(find_duplicate(table, {"2024-05-01", "CC", "1", "OD"}), 0);
    EXPECT_EQ(find_duplicate(table, {"2024-05-02", "", "123", "OD"}), std::nullopt);

    // A table without the Modifiers column has no duplicates, even for a case whose modifiers are
    // empty.
    const CaseTable no_modifiers = CaseTable::parse("Name,Date,Eye\n123,2024-05-01,OD\n");
    EXPECT_EQ(find_duplicate(no_modifiers, {"2024-05-01", "", "123", "OD"}), std::nullopt);

    // Overwriting puts every value into the duplicate's row in place.
    put_row(table, {{"Name", Cell::of_text("123")}, {"Total time", Cell::fixed(9, 2)}}, 1);
    EXPECT_EQ(table.row_count(), 3);
    EXPECT_EQ(table.cell(1, "Total time"), Cell::fixed(9, 2));
}

TEST(CaseFolder, StagedVideoIsNewOwnerOnlyAndHidden)
{
    test::ScopedDataDir data;
    const QString folder = create_case_folder("[CC] 2024-05-01 123[OD]");
    EXPECT_TRUE(folder.endsWith("/Surgery_Analyses/[CC] 2024-05-01 123[OD]"));
    // The staged file is created at once, empty and under a fresh name, so two calls for one
    // folder don't collide.
    const QString a = create_staged_video(folder);
    const QString b = create_staged_video(folder);
    EXPECT_NE(a, b);
    for (const QString &path : {a, b}) {
        const QFileInfo info(path);
        EXPECT_TRUE(info.fileName().startsWith(".trim-")) << path.toStdString();
        EXPECT_TRUE(info.fileName().endsWith(".mp4"));
        EXPECT_EQ(info.size(), 0);
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // A missing folder is an error here; it isn't created on the way.
    EXPECT_THROW(create_staged_video(folder + "/missing"), Error);
}

TEST(CaseFolder, VideoPathsOfBothAndReplace)
{
    test::ScopedDataDir data;
    const QString folder = create_case_folder("n");
    EXPECT_EQ(free_video_path(folder, "n"), folder + "/n.mp4");
    test::write_file(folder + "/n.mp4", "x");
    test::write_file(folder + "/n (trimmed 1).mp4", "x");
    // The plain name and number 1 are both taken, so counting goes on to 2.
    EXPECT_EQ(free_video_path(folder, "n"), folder + "/n (trimmed 2).mp4");

    // A source that already lies in the case folder keeps its own path, so the replacement lands
    // on it. A source from elsewhere gets the plain name, even though n.mp4 exists by now.
    EXPECT_EQ(replace_video_path(folder, "n", folder + "/n (trimmed 1).mp4"),
              folder + "/n (trimmed 1).mp4");
    EXPECT_EQ(replace_video_path(folder, "n", data.file("elsewhere.mp4")), folder + "/n.mp4");
    // A link to the case folder counts as the case folder.
    ASSERT_TRUE(QFile::link(folder, data.file("link")));
    EXPECT_TRUE(lies_directly_in(data.file("link/n.mp4"), folder));
}
