// Saving a case end to end: real video, real ffmpeg, scripted answers, encryption on and off.
#include "base/error.h"
#include "base/json_writer.h"
#include "core/casefiles/case_folder.h"
#include "core/casefiles/case_loader.h"
#include "core/casefiles/case_saver.h"
#include "core/casefiles/case_saver_command.h"
#include "core/cases/atypical_marks.h"
#include "core/video/video_encoding.h"
#include "save_case_support.h"
#include "scripted_prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tvm;
using tvm::test::ScriptedPrompts;

namespace {

// The case's readable folder name; while encryption is in force folder and files carry its
// keyed pseudonym instead (the fixture's stored_name).
const QString READABLE_NAME = QStringLiteral("[CC] 2024-05-01 123[OD]");

// The host keeps a reference to the fixture and the fixture holds the host by value. The host
// class must therefore be complete first, and its methods that touch the fixture are defined below
// the fixture.
class SaveFlow;

// The window's side of a save, noting what the save asked of it.
class SaveHost final : public CaseSaverHost
{
public:
    explicit SaveHost(SaveFlow &test)
        : test_(test)
    { }

    CaseSnapshot snapshot() const override;
    // With an average of 1.0 for Rhexis alone, its 1.25 seconds give a delta of 0.25 in the
    // per-case table, and the Phaco row gets an empty delta.
    std::optional<double> step_average(const QString &step) const override
    {
        return step == "Rhexis" ? std::optional<double>(1.0) : std::nullopt;
    }
    std::optional<QString> concat_tmpdir() const override;
    double release_video() override;
    void adopt_saved_video(const SavedVideoState &s) override;
    void reopen_video(const QString &path, double ms) override;
    // Fixed bytes stand in for a real picture, so a test can recognise them in the stored file.
    QByteArray drawing_png() const override { return QByteArray("PNG-BYTES"); }
    QStringList encoder_args() const override;

private:
    // Not owned: the host is a member of the fixture it points to, so the reference stays valid as
    // long as the host exists.
    SaveFlow &test_;
};

// Runs each save against a scratch data folder, with the test parameter saying whether encryption
// is in force. A test changes `snapshot`, `encoder_args` or `concat_tmpdir`, queues answers in
// `prompts`, calls run_save(), and then checks the files together with what the host and the
// signal handlers have noted in the members below.
class SaveFlow : public ::testing::TestWithParam<bool>
{
    // The members are protected for the derived test classes; the host isn't derived, so it needs
    // this to reach them.
    friend class SaveHost;

protected:
    void SetUp() override
    {
        test::use_system_ffmpeg();
        source = data.file("source.mp4");
        // Four seconds with sound: long enough for the three-second cut the tests expect, and the
        // sound track proves that the save drops it.
        ASSERT_TRUE(test::make_video_with_audio(source, 4.0));
        snapshot = test::timed_case(source);
        // Must come before `folder`, which is built from it. With encryption on the name is a
        // keyed pseudonym, so tests build paths from this value and not from the readable name.
        stored_name = stored_case_name(store.storage, READABLE_NAME);
        folder = data.file("Surgery_Analyses/" + stored_name);
        table = CaseStorage::get_csv_filename("CC");
    }

    std::unique_ptr<CaseSaver> make_saver()
    {
        // The saver gets the fixture's storage, prompts and host by reference, so it must not
        // outlive the test. The handlers below append to lists that aren't cleared between saves;
        // a test that saves several times sees the entries add up.
        auto saver = std::make_unique<CaseSaver>(store.storage, prompts, nullptr, host);
        QObject::connect(saver.get(), &CaseSaver::case_created,
                         [this](const QString &id) { created << id; });
        QObject::connect(saver.get(), &CaseSaver::master_table_changed,
                         [this](const QString &t) { masters << t; });
        QObject::connect(saver.get(), &CaseSaver::window_enabled_changed,
                         [this](bool on) { enabled << on; });
        return saver;
    }

    // Runs a save; true when a trim started and ended.
    bool run_save(CaseSaver &saver, bool poke_while_running = false)
    {
        // The spy has to listen before save_case() is called, since a trim may end within that
        // call and the signal would be missed.
        QSignalSpy ended(&saver, &CaseSaver::trim_ended);
        saver.save_case();
        // Neither running nor ended means that the save stopped before a trim began: a failed
        // check, a "No", or an encoder that couldn't be chosen.
        if (!saver.is_trimming() && ended.isEmpty())
            return false;
        // A second save during the trim must be turned away with the "Save in Progress" message
        // and leave the first one running.
        if (poke_while_running && saver.is_trimming())
            saver.save_case();
        // The list is checked first because wait() waits for a further signal; if the trim had
        // already ended, it would run into its two-minute limit.
        return !ended.isEmpty() || ended.wait(120000);
    }

    // The plain bytes of a file stored plain or as its twin.
    QByteArray stored(const QString &plain) const
    {
        // The twin is looked for first, so tests can compare plain text in both modes. If neither
        // form exists, the read of the plain path decides the result.
        if (QFileInfo::exists(plain + ".enc"))
            return store.handler->decrypt_data(test::read_file(plain + ".enc"));
        return test::read_file(plain);
    }

    // Turns the file names of a plain save into those of an encrypted one. Videos keep their
    // suffix because they are stored unencrypted even then; the others gain ".enc".
    QStringList expected_entries(QStringList plain) const
    {
        if (!GetParam())
            return plain;
        for (QString &name : plain) {
            if (!name.endsWith(".mp4"))
                name += ".enc";
        }
        // The lists are compared in order, and the added suffix can change the order.
        plain.sort();
        return plain;
    }

    test::ScopedDataDir data;
    test::TestStorage store {GetParam()};
    QString stored_name; // the stored name of the case folder and its files
    ScriptedPrompts prompts;
    CaseSnapshot snapshot;
    QString source;
    QString folder;
    QString table;
    std::optional<QString> concat_tmpdir;
    // Left empty, the host uses the real encoder choice of its base class. A test can set
    // arguments that fail, or a function that throws.
    std::function<QStringList()> encoder_args;
    QStringList created;
    QStringList masters;
    QList<bool> enabled;
    bool released = false;
    std::optional<SavedVideoState> adopted;
    std::optional<std::pair<QString, double>> reopened;
    // Only the reference is stored at this point, so handing out the fixture while it is still
    // being built does no harm.
    SaveHost host {*this};
};

CaseSnapshot SaveHost::snapshot() const
{
    return test_.snapshot;
}

std::optional<QString> SaveHost::concat_tmpdir() const
{
    return test_.concat_tmpdir;
}

// Stands for a playback position of 2000 ms in the source. The fixture's cut starts at 0.5 s, so
// the saved video has to be reopened at 1500 ms to show the same picture.
double SaveHost::release_video()
{
    test_.released = true;
    return 2000.0;
}

void SaveHost::adopt_saved_video(const SavedVideoState &s)
{
    test_.adopted = s;
}

void SaveHost::reopen_video(const QString &path, double ms)
{
    test_.reopened = {path, ms};
}

QStringList SaveHost::encoder_args() const
{
    return test_.encoder_args ? test_.encoder_args() : CaseSaverHost::encoder_args();
}

TEST_P(SaveFlow, BothModeWritesTheCaseFolderAndTheRowThenHandlesADuplicate)
{
    auto saver = make_saver();
    // No answer is queued, and the save runs as "both". The poke explains the "Save in Progress"
    // title between the other two.
    ASSERT_TRUE(run_save(*saver, true));
    EXPECT_EQ(prompts.titles(),
              QStringList({"Save Trimmed Video", "Save in Progress", "Save Complete"}));
    EXPECT_EQ(
        test::folder_entries(folder),
        expected_entries({stored_name + ".casedata", stored_name + ".csv", stored_name + ".mp4"}));

    // The video: the trim length, re-timed, without sound.
    const QString video = folder + "/" + stored_name + ".mp4";
    // Three seconds are kept of the four in the source; the tolerance allows for frame length and
    // container rounding.
    EXPECT_NEAR(test::probe(video, "format=duration").toDouble(), 3.0, 0.1);
    // The source has a sound stream as well, so a single "video" in the answer shows that it was
    // dropped.
    EXPECT_EQ(test::probe(video, "stream=codec_type"), "video");

    // This table keeps the times of the source video, 0.5 to 1.75, while the case file further
    // down holds the times of the cut one, 0.0 to 1.25. The delta is 1.25 - 1.0 = 0.25.
    EXPECT_EQ(stored(folder + "/" + stored_name + ".csv"),
              "Date,Laterality,Modifiers,Step,Start Time,End Time,Duration,Delta vs Avg\n"
              "2024-05-01,OD,CC,Rhexis,0.5,1.75,1.25,0.25\n"
              "2024-05-01,OD,CC,Phaco,1.75,3.0,1.25,\n");
    // The shared table has one row per case: the total 1.25 + 1.25 = 2.50, then one column per
    // step, with Phaco under Quads.
    EXPECT_EQ(stored(table),
              "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads\n"
              "123,2024-05-01,OD,CC,2.50,1.25,1.25\n");
    EXPECT_TRUE(table.endsWith("/Total_Cases/all_cases_CC.csv"));
    EXPECT_EQ(masters, QStringList {table});
    EXPECT_EQ(created, QStringList {"123_2024-05-01_OD"});
    // A save that succeeds disables the window once and enables it twice. A save whose encoding
    // fails enables it just once, as FailingFfmpegLeavesTheRowAndNoStagedFile shows.
    EXPECT_EQ(enabled, QList<bool>({false, true, true}));

    const auto doc = parse_json_bytes(stored(folder + "/" + stored_name + ".casedata"));
    QStringList keys;
    for (const auto &[key, value] : doc.items())
        keys << QString::fromStdString(key);
    // The keys are compared as a list, so their order in the file counts too.
    EXPECT_EQ(keys,
              QStringList({"version", "metadata", "procedure", "video", "timing", "playback",
                           "annotations", "retinal_drawing", "vitreoretinal_skills"}));
    EXPECT_EQ(doc["version"], "1.0");
    EXPECT_EQ(doc["metadata"]["name"], "123");
    EXPECT_EQ(doc["metadata"]["modifiers"], "CC");
    EXPECT_EQ(doc["metadata"]["surgery_mode"], "cataract");
    EXPECT_EQ(doc["procedure"]["csv_file"], table.toStdString());
    // Both paths name the saved video, not the source, and the crop spans all of it from 0.0 to
    // 3.0. Reopening the case thus needs neither the source nor another cut.
    EXPECT_EQ(doc["video"]["path"], video.toStdString());
    EXPECT_EQ(doc["video"]["combined_path"], video.toStdString());
    EXPECT_EQ(doc["video"]["crop_start"], 0.0);
    EXPECT_EQ(doc["video"]["crop_end"], 3.0);
    EXPECT_EQ(doc["timing"]["current_step"], 2);
    EXPECT_EQ(doc["timing"]["step_start"], 2.5);
    // Start and end move back by the 0.5 seconds cut off in front: 0.5 to 1.75 becomes 0.0 to
    // 1.25, and 1.75 to 3.0 becomes 1.25 to 2.5. Durations don't change.
    EXPECT_EQ(doc["timing"]["records"][0].dump(),
              R"(["2024-05-01","OD","CC","Rhexis",0.0,1.25,1.25])");
    EXPECT_EQ(doc["timing"]["records"][1].dump(),
              R"(["2024-05-01","OD","CC","Phaco",1.25,2.5,1.25])");
    EXPECT_EQ(doc["playback"]["speed"], 2.0);
    EXPECT_EQ(doc["annotations"][0]["timestamp"], 2.0);
    // The key stays in the file with a null value when the case has no drawing.
    EXPECT_TRUE(doc["retinal_drawing"].is_null());
    EXPECT_TRUE(source.size() > 0 && QFileInfo::exists(source)); // "both" keeps the source

    // Saving again: No keeps every file as it was.
    const QByteArray table_before = test::read_file(table + (GetParam() ? ".enc" : ""));
    const QStringList entries_before = test::folder_entries(folder);
    prompts.clear();
    // Answers are button positions: 0 replaces the original, 1 saves both. The answer after it
    // belongs to the duplicate question.
    prompts.push(1);
    prompts.push(int(Box::No));
    // The duplicate question comes before the trim and before the first write, so a "No" has
    // nothing to undo.
    EXPECT_FALSE(run_save(*saver));
    EXPECT_EQ(prompts.titles(),
              QStringList({"Save Trimmed Video", "Duplicate Case Found", "Save Cancelled"}));
    EXPECT_EQ(prompts.asked()[1].text,
              "A case already exists with:\n\nName: 123\nEye: OD\nModifiers: CC\n"
              "Date: 2024-05-01\n\nDo you want to overwrite the existing case?");
    EXPECT_EQ(test::read_file(table + (GetParam() ? ".enc" : "")), table_before);
    EXPECT_EQ(test::folder_entries(folder), entries_before);

    // Yes overwrites the row in place and keeps the first video.
    snapshot.records[0].duration = 2.0;
    prompts.clear();
    prompts.push(1);
    prompts.push(int(Box::Yes));
    ASSERT_TRUE(run_save(*saver));
    // The total is now 2.00 + 1.25 = 3.25. Start and end of the record weren't changed, so the row
    // is built from the stored durations and not from end minus start.
    EXPECT_EQ(stored(table),
              "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads\n"
              "123,2024-05-01,OD,CC,3.25,2.00,1.25\n");
    // The case file and the per-case table are written over, but the new video gets a free name
    // beside the first one, which therefore survives.
    EXPECT_EQ(test::folder_entries(folder),
              expected_entries({stored_name + " (trimmed 1).mp4", stored_name + ".casedata",
                                stored_name + ".csv", stored_name + ".mp4"}));
}

// Atypical marks go into the row's two columns after all others and into the case file;
// saving the case again unmarked empties the row's cells.
TEST_P(SaveFlow, AtypicalMarksAreWrittenWithTheRowAndTheCaseFile)
{
    // The mark is keyed by the column name Quads, not by the step name Phaco. The comma in the
    // reason forces the table to quote the cell.
    snapshot.atypical.step_reasons.insert("Quads", "dropped nucleus, vitrectomy");
    auto saver = make_saver();
    ASSERT_TRUE(run_save(*saver));
    // "Atypical" is for the case as a whole and is empty here. "Atypical steps" holds all marked
    // steps as one JSON object in a single cell, with its quotes doubled as CSV requires.
    EXPECT_EQ(stored(table),
              "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads,Atypical,Atypical steps\n"
              "123,2024-05-01,OD,CC,2.50,1.25,1.25,,"
              "\"{\"\"Quads\"\":\"\"dropped nucleus, vitrectomy\"\"}\"\n");
    const auto doc = parse_json_bytes(stored(folder + "/" + stored_name + ".casedata"));
    EXPECT_EQ(doc["atypical"].dump(),
              R"({"case":"","steps":{"Quads":"dropped nucleus, vitrectomy"}})");
    EXPECT_EQ(parse_case_document(doc).atypical, snapshot.atypical);
    // The table as the statistics read it: the marked step and the total left out.
    const CaseTable kept = without_atypical_times(CaseTable::parse(stored(table)));
    EXPECT_EQ(kept.cell(0, "Rhexis").number, 1.25);
    EXPECT_EQ(kept.cell(0, "Quads").kind, Cell::Kind::Empty);
    EXPECT_EQ(kept.cell(0, "Total time").kind, Cell::Kind::Empty);

    // The row now exists, so this save needs a "Yes" to the duplicate question as well. The two
    // columns stay in the table; just their cells are emptied.
    snapshot.atypical = {};
    prompts.clear();
    prompts.push(1);
    prompts.push(int(Box::Yes));
    ASSERT_TRUE(run_save(*saver));
    EXPECT_EQ(stored(table),
              "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads,Atypical,Atypical steps\n"
              "123,2024-05-01,OD,CC,2.50,1.25,1.25,,\n");
}

TEST_P(SaveFlow, VitreoretinalModeStoresTheDrawingBesideTheCaseFile)
{
    snapshot.surgery_mode = "vitreoretinal";
    snapshot.retinal_drawing = {{"version", 1}, {"objects", nlohmann::ordered_json::array()}};
    snapshot.vitreoretinal_skills = {{"version", 1}, {"counts", {{"Laser", 2}}}};
    auto saver = make_saver();
    ASSERT_TRUE(run_save(*saver));
    const QString png = folder + "/" + stored_name + "_retinal-drawing.png";
    // These are the bytes the host returned from drawing_png().
    EXPECT_EQ(stored(png), "PNG-BYTES");
    // With encryption on, the picture must exist as its twin alone; a plain copy beside it would
    // reveal the drawing.
    EXPECT_EQ(QFileInfo::exists(png), !GetParam());
    const auto doc = parse_json_bytes(stored(folder + "/" + stored_name + ".casedata"));
    EXPECT_EQ(doc["retinal_drawing"], snapshot.retinal_drawing);
    EXPECT_EQ(doc["vitreoretinal_skills"]["counts"]["Laser"], 2);
}

TEST_P(SaveFlow, FailingFfmpegLeavesTheRowAndNoStagedFile)
{
    // An H.264 source is cut without ffmpeg; an MPEG-4 one takes ffmpeg's re-encode.
    ASSERT_TRUE(
        test::run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30",
                          "-t", "4", "-c:v", "mpeg4", source}));
    // ffmpeg starts and then rejects this name, so the failure comes from the running trim and not
    // from the choice of an encoder.
    encoder_args = [] {
        return QStringList {"-c:v", "no_such_encoder_here"};
    };
    auto saver = make_saver();
    // True because the trim began and ended; run_save() doesn't say whether it succeeded.
    ASSERT_TRUE(run_save(*saver));
    ASSERT_EQ(prompts.titles(), QStringList({"Save Trimmed Video", "Save Warning"}));
    EXPECT_EQ(prompts.asked()[1].text,
              "The case log was saved, but the video save did not complete. Please resolve the "
              "error and save again.");
    EXPECT_FALSE(prompts.asked()[1].details.isEmpty());
    // The tables are written before the trim and the case file after it. A failed trim therefore
    // leaves the per-case table but no case file that would point to a missing video.
    EXPECT_EQ(test::folder_entries(folder), expected_entries({stored_name + ".csv"}));
    EXPECT_TRUE(stored(table).contains("123,2024-05-01,OD,CC,2.50"));
    EXPECT_EQ(enabled, QList<bool>({false, true}));
}

TEST_P(SaveFlow, MissingEncoderIsReportedAfterTheRows)
{
    // Throws while the command is still being put together, so no trim starts and run_save()
    // returns false, unlike the failure inside ffmpeg above.
    encoder_args = []() -> QStringList {
        throw Error(NO_ENCODER_MESSAGE);
    };
    auto saver = make_saver();
    EXPECT_FALSE(run_save(*saver));
    ASSERT_EQ(prompts.titles(), QStringList({"Save Trimmed Video", "Save Warning"}));
    EXPECT_EQ(prompts.asked()[1].details, NO_ENCODER_MESSAGE);
    EXPECT_EQ(test::folder_entries(folder), expected_entries({stored_name + ".csv"}));
    // The case_created signal belongs to a completed save; the tables alone don't trigger it.
    EXPECT_TRUE(created.isEmpty());
}

TEST_P(SaveFlow, UnreadableCaseTableIsNeverReplaced)
{
    // A damaged plain table, and a twin written under another key.
    const QByteArray damaged = "Name,Date,Eye,Modifiers\n\"123,2024-05-01\n";
    // Well-formed rows under a different key: the content is fine, but the store's handler can't
    // decrypt it.
    const QByteArray foreign = EncryptionHandler::from_key(QByteArray(32, 'z'))
                                   .encrypt_data("Name,Date,Eye,Modifiers\n9,2024-01-01,OS,CC\n");
    // Both files are tried in both modes, so a damaged plain table also has to stop a save that
    // would write the encrypted form, and the other way round.
    for (const auto &[path, bytes] :
         {std::pair {table, damaged}, std::pair {table + ".enc", foreign}}) {
        // Both forms are removed so that the file of the previous round can't influence this one.
        QFile::remove(table);
        QFile::remove(table + ".enc");
        test::write_file(path, bytes);
        prompts.clear();
        auto saver = make_saver();
        EXPECT_FALSE(run_save(*saver));
        ASSERT_EQ(prompts.titles(), QStringList({"Save Trimmed Video", "Save Error"}));
        EXPECT_EQ(prompts.asked()[1].text,
                  "Could not update the case log. Check that the file is not open in another "
                  "program and that the folder is writable.");
        EXPECT_TRUE(prompts.asked()[1].details.contains(path))
            << prompts.asked()[1].details.toStdString();
        // The save stops at the shared table: its bytes stay as they were, the case folder holds
        // no files, and no change is announced.
        EXPECT_EQ(test::read_file(path), bytes);
        EXPECT_TRUE(test::folder_entries(folder).isEmpty());
        EXPECT_TRUE(masters.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Encryption, SaveFlow, ::testing::Values(false, true),
                         [](const auto &param_info) {
                             return param_info.param ? "encrypted" : "plain";
                         });

// A class of its own so that these tests can be instantiated separately, with encryption off
// alone. They share everything else with SaveFlow.
class SaveReplace : public SaveFlow
{
};

TEST_P(SaveReplace, ReplaceDeletesTheSourceAfterWritingAndReopensAtTheSamePicture)
{
    // Position 0 is "Replace original video".
    prompts.push(0);
    auto saver = make_saver();
    ASSERT_TRUE(run_save(*saver));
    const QString video = folder + "/" + stored_name + ".mp4";
    // The source may go only once the new video is in place, and the player has to release it
    // before that.
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_TRUE(QFileInfo::exists(video));
    EXPECT_TRUE(released);
    ASSERT_TRUE(adopted);
    // The open case must switch to the new file together with its shifted times; old times on the
    // cut video would be off by half a second.
    EXPECT_EQ(adopted->video_path, video);
    EXPECT_EQ(adopted->length, 3.0);
    EXPECT_EQ(adopted->records[1].end, 2.5);
    EXPECT_EQ(adopted->step_start, 2.5);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->first, video);
    // 2000 ms in the source minus the 500 ms cut off in front.
    EXPECT_EQ(reopened->second, 1500.0);

    // Saving the saved video again replaces it in place.
    snapshot = test::timed_case(video);
    // The source is now the three-second video saved above, and the cut keeps its first two
    // seconds.
    snapshot.crop_start = 0.0;
    snapshot.crop_end = 2.0;
    prompts.clear();
    prompts.push(0);
    prompts.push(int(Box::Yes));
    ASSERT_TRUE(run_save(*saver));
    EXPECT_TRUE(QFileInfo::exists(video));
    EXPECT_NEAR(test::probe(video, "format=duration").toDouble(), 2.0, 0.1);
    // No "(trimmed 1)" appears: the source lies directly in the case folder, so the result takes
    // over its path.
    EXPECT_EQ(
        test::folder_entries(folder),
        expected_entries({stored_name + ".casedata", stored_name + ".csv", stored_name + ".mp4"}));
}

TEST_P(SaveReplace, JoinedVideoCannotBeReplaced)
{
    QDir().mkpath(data.file("join"));
    const QString joined = data.file("join/combined.mp4");
    // A copy inside the folder that the host reports as the one for joined clips; that location
    // marks the video as joined.
    QFile::copy(source, joined);
    snapshot.video_path = joined;
    concat_tmpdir = data.file("join");
    prompts.push(0); // the disabled button: nothing happens
    auto saver = make_saver();
    EXPECT_FALSE(run_save(*saver));
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_TRUE(prompts.asked()[0].text.contains("This video was combined from source clips."));
    // The first button is still listed although it is disabled, so the positions of the others
    // don't shift.
    EXPECT_EQ(prompts.asked()[0].buttons,
              QStringList({"Replace original video", "Save both", "Cancel"}));
    // Refusing the choice comes before any write, so even the shared table isn't created.
    EXPECT_FALSE(QFileInfo::exists(table));
    EXPECT_TRUE(QFileInfo::exists(joined));
}

TEST_P(SaveReplace, ChecksStopBeforeAnythingIsWritten)
{
    struct Check
    {
        std::function<void(CaseSnapshot &)> change;
        QString title;
        QString text;
    };
    // Each entry spoils one thing in a good case and names the message it must lead to. Blanks
    // alone count as a missing name, having no records and having no video share one text, and a
    // crop whose end equals its start is refused because nothing would be left.
    const Check checks[] = {
        {[](CaseSnapshot &s) { s.fields.mrn = "  "; }, "Missing information",
         "Please fill out all required fields:\n\n- Date\n- Name"},
        {[](CaseSnapshot &s) { s.records.clear(); }, "No Data",
         "No case data to save. Complete at least one step."},
        {[](CaseSnapshot &s) { s.video_path.reset(); }, "No Data",
         "No case data to save. Complete at least one step."},
        {[this](CaseSnapshot &s) { s.video_path = data.file("gone.mp4"); }, "Source Video Missing",
         "The loaded video is no longer available. Reopen the case and locate its video before "
         "saving.\n\n"
             + data.file("gone.mp4")},
        {[](CaseSnapshot &s) { s.crop_end = s.crop_start; }, "Invalid crop",
         "Crop end must be after crop start"},
    };
    const CaseSnapshot good = snapshot;
    for (const Check &check : checks) {
        // Starts again from the good case, so each round has exactly one fault.
        snapshot = good;
        check.change(snapshot);
        prompts.clear();
        auto saver = make_saver();
        EXPECT_FALSE(run_save(*saver));
        ASSERT_EQ(prompts.titles(), QStringList {check.title});
        EXPECT_EQ(prompts.asked()[0].text, check.text);
    }
    // Cancelling the mode question writes nothing either.
    snapshot = good;
    prompts.clear();
    // -1 stands for closing the question without choosing, which is not the position of the Cancel
    // button.
    prompts.push(QVariant(-1));
    auto saver = make_saver();
    EXPECT_FALSE(run_save(*saver));
    EXPECT_FALSE(CaseStorage::table_exists(table));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Values(false) runs these tests with encryption off.
INSTANTIATE_TEST_SUITE_P(Plain, SaveReplace, ::testing::Values(false));

// A source whose frames come at uneven times (as phones record) keeps every frame at its own
// time also when the save falls back to re-encoding the whole range.
TEST(TrimCommand, FullReencodeKeepsAVariableFrameRate)
{
    test::ScopedDataDir data;
    const QString source = data.file("vfr.mp4");
    const QString out = data.file("out.mp4");
    // Frame N is placed at N * 33 + (N * 7 mod 13) ms: frames 0, 1 and 2 at 0, 40 and 67, so the
    // gaps are 40 and 27 ms. The time base of 1/1000 and the passthrough mode keep ffmpeg from
    // rounding these to an even rate.
    ASSERT_TRUE(test::run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30",
                                  "-t", "4", "-vf", "settb=1/1000,setpts=N*33+mod(N*7\\,13)",
                                  "-fps_mode", "passthrough", "-enc_time_base", "1/1000", "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p", source}));
    const QStringList cmd = trim_command("ffmpeg", 0.41, 3.3, source,
                                         {"-c:v", "libx264", "-preset", "ultrafast"}, out);
    // The first entry is the program itself, which run_ffmpeg() adds on its own.
    ASSERT_TRUE(test::run_ffmpeg(cmd.mid(1)));
    auto times = [](const QString &path) {
        QList<double> values;
        // A frame with side data adds empty fields and an empty line: only values count.
        for (const QString &line : test::probe(path, "frame=pts_time").split('\n')) {
            if (!line.section(',', 0, 0).trimmed().isEmpty())
                values << line.section(',', 0, 0).toDouble();
        }
        return values;
    };
    // ffmpeg's cut: the first frame at or after the start, then the length from that frame.
    const QList<double> all = times(source);
    // Starts above any real time so that the minimum works. Frame 12 is at 402 ms, before the
    // start, so the first kept frame is number 13 at 429 ms.
    double first = 1e9;
    for (double t : all) {
        if (t >= 0.41)
            first = std::min(first, t);
    }
    QList<double> expected;
    for (double t : all) {
        // 2.89 is 3.3 - 0.41. The end is exclusive, and times count from the first kept frame
        // because the command resets that one to zero.
        if (t >= first && t < first + 2.89)
            expected << t - first;
    }
    const QList<double> got = times(out);
    // Stops here on a mismatch, which also keeps the index below within both lists.
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
}

} // namespace
