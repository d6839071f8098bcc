// Logging a case without video: the time dialog, the summary row, duplicates, the case file.
#include "base/json_writer.h"
#include "core/casefiles/case_folder.h"
#include "core/casefiles/case_loader.h"
#include "save_case_support.h"
#include "scripted_prompts.h"
#include "ui/casefiles/no_video_case_dialog.h"

#include <QDir>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace tvm;
using tvm::test::ScriptedPrompts;

namespace {

// The case's readable folder name; while encryption is in force folder and files carry its
// keyed pseudonym instead (the fixture's stored_name).
const QString READABLE_NAME = QStringLiteral("[CC] 2024-05-01 123[OD]");

// Runs each test twice, with plain files (false) and with encrypted ones (true). The hooks and the
// status callback only append to lists, so a test can check what was reported as well as what was
// stored.
class NoVideoCase : public ::testing::TestWithParam<bool>
{
protected:
    NoVideoCase()
    {
        // The snapshot is of a timed case with a video loaded, so a test would notice if its path
        // or step records slipped into the case file.
        snapshot = test::timed_case("/videos/loaded.mp4");
        table = CaseStorage::get_csv_filename("CC");
        stored_name = stored_case_name(store.storage, READABLE_NAME);
        folder = data.file("Surgery_Analyses/" + stored_name);
        hooks.master_table_changed = [this](const QString &t) {
            masters << t;
        };
        hooks.log_create = [this](const QString &id) {
            created << id;
        };
    }

    // Answers the time dialog with h:m:s and Save (or Cancel).
    void answer_time(int h, int m, int s, bool save = true)
    {
        // The answer runs later, when the logger opens its dialog, so the lambda copies the
        // numbers; references to these parameters would dangle by then.
        prompts.push_dialog([=](QDialog &d) {
            // The reference form of dynamic_cast throws if some other dialog is opened, so a wrong
            // dialog cannot pass unnoticed.
            auto &dialog = dynamic_cast<NoVideoCaseDialog &>(d);
            EXPECT_EQ(dialog.windowTitle(), "Log Case Without Video");
            EXPECT_EQ(dialog.hours()->maximum(), 23);
            EXPECT_EQ(dialog.minutes()->suffix(), " min");
            dialog.hours()->setValue(h);
            dialog.minutes()->setValue(m);
            dialog.seconds()->setValue(s);
            return save ? QDialog::Accepted : QDialog::Rejected;
        });
    }

    // Builds a new logger for each call, so two calls in one test share only the stored files and
    // the fixture's own members. The result is empty when the case was not logged.
    std::optional<NoVideoCaseFiles> log()
    {
        NoVideoCaseLogger logger(store.storage, prompts, nullptr);
        return logger.log_case_without_video(snapshot, hooks,
                                             [this](const QString &s) { statuses << s; });
    }

    QByteArray stored(const QString &plain) const
    {
        // Tests pass the plain path in both modes; the ".enc" file is preferred and decrypted when
        // it exists, so the same expected text serves for both.
        if (QFileInfo::exists(plain + ".enc"))
            return store.handler->decrypt_data(test::read_file(plain + ".enc"));
        return test::read_file(plain);
    }

    // Must stay above `store`: members are built in this order, so the data folder is in place
    // before the storage and outlives it.
    test::ScopedDataDir data;
    test::TestStorage store {GetParam()};
    QString stored_name; // the stored name of the case folder and its files
    ScriptedPrompts prompts;
    CaseSnapshot snapshot;
    NoVideoCaseHooks hooks;
    QString table;
    QString folder;
    QStringList masters;
    QStringList created;
    QStringList statuses;
};

TEST_P(NoVideoCase, LogsTheSummaryRowThePerCaseTableAndTheCaseFile)
{
    answer_time(1, 30, 0);
    const auto files = log();
    ASSERT_TRUE(files);
    ASSERT_EQ(prompts.titles(), QStringList({"Log Case Without Video", "Case Logged"}));
    // The message counts in minutes and seconds, so 1 h 30 min reads 90:00, while the tables below
    // hold the same time as 5400.00 seconds.
    EXPECT_EQ(prompts.asked()[1].text, "The case was saved without video.\n\nTotal time: 90:00");
    EXPECT_EQ(statuses, QStringList {"Logged no-video case: 123"});
    EXPECT_EQ(masters, QStringList {table});
    EXPECT_EQ(created, QStringList {"123_2024-05-01_OD"});

    const QByteArray row = "Name,Date,Eye,Modifiers,Surgical Mode,Total time\n"
                           "123,2024-05-01,OD,CC,cataract,5400.00\n";
    EXPECT_EQ(stored(table), row);
    EXPECT_EQ(stored(folder + "/" + stored_name + ".csv"), row);
    const QString enc = GetParam() ? ".enc" : "";
    // Comparing the whole listing also shows that no extra file, such as a plain copy beside an
    // encrypted one, is left in the folder.
    EXPECT_EQ(test::folder_entries(folder),
              QStringList({stored_name + ".casedata" + enc, stored_name + ".csv" + enc}));
    EXPECT_EQ(files->case_file, folder + "/" + stored_name + ".casedata" + enc);

    const auto doc = parse_json_bytes(stored(folder + "/" + stored_name + ".casedata"));
    EXPECT_EQ(doc["metadata"]["without_video"], true);
    // Comparing the dumped text fixes the order of the keys and the form of the numbers too, which
    // a comparison by value would let through.
    EXPECT_EQ(doc["video"].dump(), R"({"path":null,"combined_path":null,"no_video":true})");
    EXPECT_EQ(doc["timing"].dump(),
              R"({"current_step":0,"step_start":0.0,"records":[],)"
              R"("total_time":5400.0,"handoff_count":0})");
    EXPECT_EQ(doc["procedure"]["csv_file"], table.toStdString());
    EXPECT_EQ(doc["playback"]["speed"], 1.0);
    const LoadedCase loaded = parse_case_document(doc);
    EXPECT_TRUE(loaded.no_video);
    EXPECT_EQ(loaded.total_time, 5400.0);
}

// The dialog's reason marks the whole case: written in the case table, the one-row table
// and the case file; an unmarked case's files stay as they were (no new columns).
TEST_P(NoVideoCase, AtypicalReasonMarksTheWholeCase)
{
    snapshot.atypical.step_reasons.insert("Rhexis", "from a timed case"); // not this case's
    snapshot.atypical.case_reason = "old";
    // Scripted by hand because answer_time does not touch the reason field. The old reason must be
    // offered as the starting text before it is replaced.
    prompts.push_dialog([](QDialog &d) {
        auto &dialog = dynamic_cast<NoVideoCaseDialog &>(d);
        EXPECT_EQ(dialog.atypical_reason()->text(), "old");
        dialog.minutes()->setValue(25);
        // Outer spaces are dropped and the double space inside becomes one, so "torn capsule" is
        // what all three files must hold.
        dialog.atypical_reason()->setText(" torn  capsule ");
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(log());
    // 25 minutes become 1500.00 seconds. The row ends in a comma because the column for atypical
    // steps is there but empty.
    const QByteArray row = "Name,Date,Eye,Modifiers,Surgical Mode,Total time,Atypical,"
                           "Atypical steps\n"
                           "123,2024-05-01,OD,CC,cataract,1500.00,torn capsule,\n";
    EXPECT_EQ(stored(table), row);
    EXPECT_EQ(stored(folder + "/" + stored_name + ".csv"), row);
    const auto doc = parse_json_bytes(stored(folder + "/" + stored_name + ".casedata"));
    EXPECT_EQ(doc["atypical"].dump(), R"({"case":"torn capsule","steps":{}})");
    EXPECT_EQ(parse_case_document(doc).atypical.case_reason, "torn capsule");
}

// Tries a blank MRN, a zero time and a cancelled dialog in turn. The two checks at the end cover
// all three, since none of them may leave a table or folder behind.
TEST_P(NoVideoCase, RefusesWithoutMrnOrTime)
{
    // A single space counts as no MRN. No time answer is queued, as the refusal comes before that
    // dialog is needed.
    snapshot.fields.mrn = " ";
    EXPECT_FALSE(log());
    EXPECT_EQ(prompts.asked().back().text, "Please enter an MRN.");

    snapshot = test::timed_case("/videos/loaded.mp4");
    prompts.clear();
    answer_time(0, 0, 0);
    EXPECT_FALSE(log());
    ASSERT_EQ(prompts.titles().last(), "Invalid time");
    EXPECT_EQ(prompts.asked().back().text, "Total operative time must be greater than zero.");

    prompts.clear();
    // The time itself is valid, so only the Cancel can be the reason that nothing is logged. The
    // title list then shows that no error message follows it.
    answer_time(0, 5, 0, false);
    EXPECT_FALSE(log());
    EXPECT_EQ(prompts.titles(), QStringList {"Log Case Without Video"});
    EXPECT_FALSE(CaseStorage::table_exists(table));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_P(NoVideoCase, DuplicateIsAskedAndYesKeepsOneRow)
{
    answer_time(0, 10, 0);
    ASSERT_TRUE(log());
    // Kept as decoded text, so that after the "No" the table can be compared with its state before
    // the question.
    const QByteArray first = stored(table);

    prompts.clear();
    answer_time(0, 20, 0);
    prompts.push(int(Box::No));
    EXPECT_FALSE(log());
    EXPECT_EQ(prompts.titles(), QStringList({"Log Case Without Video", "Duplicate Case"}));
    EXPECT_EQ(prompts.asked()[1].text, "A matching case already exists. Overwrite it?");
    EXPECT_EQ(stored(table), first);

    prompts.clear();
    answer_time(0, 20, 0);
    prompts.push(int(Box::Yes));
    ASSERT_TRUE(log());
    // The first run stored 10 minutes; after "Yes" the only row holds 20 minutes, 1200.00 seconds,
    // so the old row was replaced and not added to.
    EXPECT_EQ(stored(table),
              "Name,Date,Eye,Modifiers,Surgical Mode,Total time\n"
              "123,2024-05-01,OD,CC,cataract,1200.00\n");
}

TEST_P(NoVideoCase, SkillColumnsAreAppendedToAnExistingTable)
{
    // Plants an older table that has a step column but no surgical mode, so logging has to widen
    // it without losing the row already there.
    store.storage._save_csv_dataframe(
        CaseTable::parse("Name,Date,Eye,Modifiers,Total time,Rhexis\n9,2024-01-01,OS,CC,60.5,10\n"),
        table);
    snapshot.surgery_mode = "vitreoretinal";
    // The slash stays in the table's Name column but becomes "12_3" in the folder name, where it
    // would otherwise split the path.
    snapshot.fields.mrn = "12/3";
    // A zero count still gets its column, while the entry whose name is only a space is dropped
    // along with its count of 5.
    snapshot.vitreoretinal_skills
        = {{"version", 1}, {"counts", {{"Laser", 2}, {"Tamponade", 0}, {" ", 5}}}};
    answer_time(0, 1, 5);
    ASSERT_TRUE(log());
    // New columns go after the existing ones and stay blank in the old row. That row's 60.5 is
    // unchanged, its 10 is written back as 10.0, and the new time of 1 min 5 s becomes 65.00.
    EXPECT_EQ(stored(table).toStdString(),
              "Name,Date,Eye,Modifiers,Total time,Rhexis,Surgical Mode,Skill - Laser,"
              "Skill - Tamponade\n"
              "9,2024-01-01,OS,CC,60.5,10.0,,,\n"
              "12/3,2024-05-01,OD,CC,65.00,,vitreoretinal,2,0\n");
    EXPECT_TRUE(QFileInfo::exists(data.file(
        "Surgery_Analyses/" + stored_case_name(store.storage, "[CC] 2024-05-01 12_3[OD]"))));
}

TEST_P(NoVideoCase, UnreadableTableIsLeftAloneAndNothingIsWritten)
{
    const QString path = GetParam() ? table + ".enc" : table;
    // Each mode gets content its reader must reject: text that cannot be decrypted, or a CSV field
    // whose quote is never closed.
    const QByteArray bytes = GetParam() ? QByteArray("not a token") : QByteArray("a,\"b\n");
    test::write_file(path, bytes);
    answer_time(0, 1, 0);
    EXPECT_FALSE(log());
    ASSERT_EQ(prompts.titles().last(), "Save Error");
    EXPECT_EQ(prompts.asked().back().text, "The no-video case could not be saved.");
    EXPECT_TRUE(prompts.asked().back().details.contains(path));
    // Reads the raw file and not through stored(), which would try to decrypt the broken bytes.
    EXPECT_EQ(test::read_file(path), bytes);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(created.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Encryption, NoVideoCase, ::testing::Values(false, true),
                         [](const auto &param_info) {
                             // The returned word becomes the end of the test's name, so a failure
                             // shows which mode it came from. GoogleTest needs these names to be
                             // unique.
                             return param_info.param ? "encrypted" : "plain";
                         });

} // namespace
