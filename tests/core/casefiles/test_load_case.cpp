// Loading a case file back: plain and encrypted, moved videos, versions, failures.
#include "core/casefiles/case_file.h"
#include "core/casefiles/case_load_flow.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "core/casefiles/no_video_case.h"
#include "scripted_prompts.h"
#include "save_case_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tvm;
using tvm::test::ScriptedPrompts;

namespace {

// The window's side of a load, recorded.
class FakeHost final : public CaseLoadHost
{
public:
    // The default answer lets a load go on; KeptRecordsStopTheLoadBeforeAnyQuestion turns it off
    // to refuse.
    bool confirm_discard_unsaved_records() override { return discard; }
    QString last_video_dir() override { return "/last/dir"; }
    void remember_video_dir(const QString &file_path) override { remembered = file_path; }
    void log_access(const QString &file_name) override { accessed << file_name; }
    // The returned step count is the total in the closing message: two stored steps give "2/2". A
    // case without stored steps counts as three here.
    int restore_case(const LoadedCase &loaded, const QString &video, const QString &) override
    {
        // Thrown before anything is recorded, so after a failed open `restored` is still empty.
        if (fail_open)
            throw Error("Failed to open video file");
        restored = loaded;
        restored_video = video;
        return int(loaded.steps.value_or(QStringList {"a", "b", "c"}).size());
    }
    // Kept apart from `restored`, so a test can tell which of the two restore routes the loader
    // took.
    void restore_no_video_case(const LoadedCase &loaded) override { restored_no_video = loaded; }

    bool discard = true;
    bool fail_open = false;
    QString remembered;
    QStringList accessed;
    std::optional<LoadedCase> restored;
    QString restored_video;
    std::optional<LoadedCase> restored_no_video;
};

// The parameter says whether the storage encrypts, so each TEST_P body runs once for plain and
// once for encrypted case files.
class LoadCase : public ::testing::TestWithParam<bool>
{
protected:
    // A fatal failure here, such as the test video not being made, makes gtest skip the test body.
    void SetUp() override
    {
        folder = data.file("Surgery_Analyses/case");
        QDir().mkpath(folder);
        video = folder + "/case.mp4";
        ASSERT_TRUE(test::make_test_video(video, 1.0));
        snapshot = test::timed_case(video);
    }

    // Writes the case file of `snapshot` (saved video = `video`); gives the path written.
    QString write_case(const std::function<void(nlohmann::ordered_json &)> &edit = {})
    {
        // `edit` changes the finished document just before it is saved, which lets a test remove a
        // key or alter a value without building its own file. An empty function leaves the
        // document alone.
        auto doc = case_file_document(snapshot, "/t/all_cases_CC.csv", video, saved_at_now());
        if (edit)
            edit(doc);
        // Callers should use the returned path: with encryption on it ends in ".enc", which the
        // name passed in does not have.
        return store.storage._save_json_file(doc, folder + "/case.casedata");
    }

    // The pushed path is the scripted answer to the "Load Case File" dialog, the first thing the
    // loader asks. Answers for later questions have to be pushed after it, in the order they are
    // asked.
    bool load(const QString &path)
    {
        CaseLoader loader(store.storage, prompts, nullptr);
        prompts.push(path);
        return loader.load_case(host);
    }

    // Declared before `store`, so the data directory exists when the storage is built and is
    // removed only after the storage is gone.
    test::ScopedDataDir data;
    test::TestStorage store {GetParam()};
    ScriptedPrompts prompts;
    FakeHost host;
    CaseSnapshot snapshot;
    QString folder;
    QString video;
};

TEST_P(LoadCase, RestoresEveryStoredValue)
{
    const QString path = write_case();
    EXPECT_EQ(path.endsWith(".enc"), GetParam());
    ASSERT_TRUE(load(path));
    EXPECT_EQ(prompts.asked()[0].title, "Load Case File");
    EXPECT_EQ(host.remembered, path);
    EXPECT_EQ(host.accessed, QStringList {QFileInfo(path).fileName()});
    ASSERT_TRUE(host.restored);
    const LoadedCase &c = *host.restored;
    EXPECT_EQ(host.restored_video, video);
    EXPECT_EQ(c.steps, QStringList({"Rhexis", "Phaco"}));
    EXPECT_EQ(c.surgery_mode, "cataract");
    EXPECT_EQ(c.date, "2024-05-01");
    EXPECT_EQ(c.name, "123");
    EXPECT_EQ(c.eye_or_default(), "OD");
    EXPECT_EQ(c.modifiers, "CC");
    ASSERT_EQ(c.records.size(), 2u);
    EXPECT_EQ(c.records[1].end, 2.5);
    // Two records are complete, so the zero-based current step is 2, and it starts at 2.5, where
    // the second record ended.
    EXPECT_EQ(c.current_step, 2);
    EXPECT_EQ(c.step_start, 2.5);
    EXPECT_EQ(speed_entry_text(c.playback_speed), "2x");
    ASSERT_EQ(c.annotations.size(), 1u);
    EXPECT_EQ(c.annotations[0].timestamp, 2.0);
    EXPECT_EQ(loaded_case_length(c, 0, 30.0), 3.0);
    EXPECT_EQ(loaded_case_length(c, 90, 30.0), 3.0);

    // The whole list is compared, so an extra question or warning during a normal load fails the
    // test.
    ASSERT_EQ(prompts.titles(), QStringList({"Load Case File", "Case Loaded"}));
    EXPECT_EQ(prompts.asked()[1].text,
              "Case loaded successfully:\n\nName: 123\n"
              "Date: 2024-05-01\nEye: OD\nSteps completed: 2/2");
}

TEST_P(LoadCase, MovedCaseFindsItsVideoBesideTheCaseFile)
{
    write_case();
    const QString moved = data.file("moved");
    // The stored video path still names the old folder, which is gone after this rename; only the
    // copy beside the case file can be found.
    ASSERT_TRUE(QDir().rename(folder, moved));
    // The path is rebuilt by hand because the one write_case returned points into the old folder.
    const QString path = moved + "/" + QFileInfo(folder + "/case.casedata").fileName()
        + (GetParam() ? ".enc" : "");
    ASSERT_TRUE(load(path));
    EXPECT_EQ(host.restored_video, moved + "/case.mp4");
    EXPECT_FALSE(prompts.was_asked("Video Not Found"));
}

TEST_P(LoadCase, MissingVideoIsAskedFor)
{
    const QString path = write_case();
    const QString elsewhere = data.file("elsewhere.mp4");
    // The video leaves the case folder and changes its name, so neither the stored path nor a look
    // beside the case file can find it.
    ASSERT_TRUE(QFile::rename(video, elsewhere));

    prompts.push(path);
    // Declining to locate the video ends the load with false, and the host is never asked to
    // restore.
    prompts.push(int(Box::No));
    CaseLoader loader(store.storage, prompts, nullptr);
    EXPECT_FALSE(loader.load_case(host));
    EXPECT_FALSE(host.restored);
    EXPECT_EQ(prompts.asked()[1].text,
              "Video file not found at:\n" + video + "\n\nDo you want to locate it manually?");

    // Clearing also empties the record of questions, so the indexes below count from this second
    // load: 0 is the case file, 1 the missing video, 2 the file picker.
    prompts.clear();
    prompts.push(path);
    prompts.push(int(Box::Yes));
    prompts.push(elsewhere);
    EXPECT_TRUE(loader.load_case(host));
    EXPECT_EQ(prompts.asked()[2].title, "Locate Video File");
    EXPECT_EQ(prompts.asked()[2].text, "Video Files (*.mp4 *.mov *.avi);;All Files (*)");
    EXPECT_EQ(host.restored_video, elsewhere);
}

TEST_P(LoadCase, OtherVersionWarnsThenLoads)
{
    const QString path = write_case([](auto &doc) { doc["version"] = "2.0"; });
    ASSERT_TRUE(load(path));
    ASSERT_EQ(prompts.titles(), QStringList({"Load Case File", "Version Mismatch", "Case Loaded"}));
    EXPECT_EQ(
        prompts.asked()[1].text,
        "This case file is version 2.0. Current version is 1.0.\nAttempting to load anyway...");
}

TEST_P(LoadCase, FailuresEndInLoadError)
{
    struct Failure
    {
        // A function rather than a ready path, so each file is written, and `fail_open` set, only
        // when the loop reaches its row.
        std::function<QString()> make;
        QString error;
    };
    const Failure failures[] = {
        {[this] {
             test::write_file(folder + "/bad.casedata", "not json");
             return folder + "/bad.casedata";
         },
         ""},
        {[this] {
             // The content would be valid JSON once decrypted, but the key is not the storage's
             // own, so the error comes from decryption. The plain storage reports it too, as the
             // ".enc" file is decrypted either way.
             test::write_file(folder + "/other.casedata.enc",
                              EncryptionHandler::from_key(QByteArray(32, 'z')).encrypt_data("{}"));
             return folder + "/other.casedata.enc";
         },
         "Invalid password or corrupted data"},
        {[this] { return write_case([](auto &doc) { doc["timing"].erase("records"); }); },
         "Missing key 'timing.records'"},
        {[this] { return write_case([](auto &doc) { doc.erase("metadata"); }); },
         "Missing key 'metadata'"},
        {[this] {
             // Nothing sets this back, so the row stays last; a row after it would meet the
             // failing host as well.
             host.fail_open = true;
             return write_case();
         },
         "Failed to open video file"},
    };
    for (const Failure &f : failures) {
        prompts.clear();
        ASSERT_FALSE(load(f.make()));
        ASSERT_EQ(prompts.titles().last(), "Load Error");
        EXPECT_TRUE(prompts.asked().back().text.startsWith("Failed to load case file:\n"));
        // The reason must close the message, so the underlying error reaches the user unchanged
        // after the common first line.
        EXPECT_TRUE(prompts.asked().back().text.endsWith(f.error))
            << prompts.asked().back().text.toStdString();
    }
}

TEST_P(LoadCase, NoVideoCaseGoesToItsOwnRestore)
{
    snapshot.surgery_mode = "vitreoretinal";
    snapshot.vitreoretinal_skills = {{"version", 1}, {"counts", {{"Laser", 3}}}};
    // write_case builds a document with a video, so this one is built and saved directly. The 5400
    // seconds show as "90:00" in the message: minutes are not carried into hours.
    const QString path = store.storage._save_json_file(
        no_video_case_document(snapshot, "/t/all_cases_CC.csv", 5400.0, saved_at_now()),
        folder + "/nv.casedata");
    ASSERT_TRUE(load(path));
    ASSERT_TRUE(host.restored_no_video);
    EXPECT_FALSE(host.restored);
    EXPECT_EQ(host.restored_no_video->total_time, 5400.0);
    EXPECT_EQ(host.restored_no_video->vitreoretinal_skills["counts"]["Laser"], 3);
    EXPECT_EQ(prompts.asked().back().text,
              "No-video case loaded successfully.\n\nMRN: 123\n"
              "Mode: Vitreoretinal\nTotal time: 90:00");
}

// The name function ends each test's name in "plain" or "encrypted" instead of an index, so a
// failure shows which form broke.
INSTANTIATE_TEST_SUITE_P(Encryption, LoadCase, ::testing::Values(false, true),
                         [](const auto &param_info) {
                             return param_info.param ? "encrypted" : "plain";
                         });

TEST(LoadCaseRules, KeptRecordsStopTheLoadBeforeAnyQuestion)
{
    test::TestStorage store(false);
    ScriptedPrompts prompts;
    FakeHost host;
    host.discard = false;
    EXPECT_FALSE(CaseLoader(store.storage, prompts, nullptr).load_case(host));
    // Not even the file dialog may open once the user has chosen to keep the unsaved records.
    EXPECT_TRUE(prompts.asked().empty());
}

TEST(LoadCaseRules, MissingValuesTakeTheirDefaults)
{
    const auto doc = parse_json_bytes(R"({
      "metadata": {"date": "01/05/2024"},
      "video": {"path": "/v.mp4"},
      "timing": {"current_step": 0, "step_start": 0, "records": []},
      "retinal_drawing": {"objects": []}
    })");
    const LoadedCase c = parse_case_document(doc);
    EXPECT_EQ(c.version, "1.0");
    EXPECT_FALSE(c.date); // unreadable: the field keeps its value
    EXPECT_EQ(c.name_or_empty(), "");
    EXPECT_EQ(c.eye_or_default(), "OD");
    // No mode is stored in this document, though it does carry a retinal_drawing, here with no
    // objects in it.
    EXPECT_EQ(c.surgery_mode, "vitreoretinal");
    EXPECT_FALSE(c.steps);
    EXPECT_EQ(c.playback_speed, 1.0);
    // No records, no stored end and 0 frames leave no source for a length, which is an error
    // rather than a length of 0.
    EXPECT_THROW(loaded_case_length(c, 0, 30.0), Error);
    // The message shows what the file holds, not the defaults: the eye reads "N/A" here although
    // eye_or_default gives "OD".
    EXPECT_EQ(case_loaded_text(c, 9),
              "Case loaded successfully:\n\nName: N/A\nDate: N/A\n"
              "Eye: N/A\nSteps completed: 0/9");

    for (const auto &[speed, entry] : {std::pair {1.0, "1x"}, std::pair {1.5, "1.5x"},
                                       std::pair {0.25, "0.25x"}, std::pair {2.0, "2x"}})
        EXPECT_EQ(speed_entry_text(speed), entry);
}

// A count stored far beyond the range of int used to be converted as it stood: undefined
// behaviour (INT_MIN on x86). It now counts as missing; fractions lose their part. Found by
// fuzzing; the input is also a seed of the case-file fuzz target (counts_beyond_int).
TEST(LoadCaseRules, NoVideoCaseWithCountsBeyondIntRange)
{
    const struct
    {
        // Kept as text so the number enters the JSON exactly as written, exponent and fraction
        // included.
        const char *current_step;
        const char *handoff_count;
        // The lowest int is written as -2147483647 - 1 in its row, because 2147483648 by itself
        // does not fit an int.
        int expected_step;
        int expected_handoffs;
    } cases[] = {
        {"1e10", "-3e12", 0, 0},
        {"3.7", "2", 3, 2},
        {"-2147483648", "2147483647", -2147483647 - 1, 2147483647},
        {"2147483648", "-2147483649", 0, 0},
    };
    for (const auto &c : cases) {
        const auto document = parse_json_bytes(
            QStringLiteral(R"({"video": {"no_video": true},
                               "timing": {"current_step": %1, "handoff_count": %2}})")
                .arg(QLatin1String(c.current_step), QLatin1String(c.handoff_count))
                .toUtf8());
        const LoadedCase loaded = parse_case_document(document);
        // Both ends of the int range are kept and one step past either becomes 0, while 3.7 is cut
        // to 3 and not rounded to 4.
        EXPECT_EQ(loaded.current_step, c.expected_step) << c.current_step;
        EXPECT_EQ(loaded.handoff_count, c.expected_handoffs) << c.handoff_count;
    }
}

} // namespace
