// Saved cases as someone with a copy of the data directory (a backup) sees them: with
// encryption on, no file or folder name carries the MRN and no patient file is plaintext;
// switching encryption off brings the readable names back; a run cut short at any step is
// finished by the next one.
#include "base/error.h"
#include "core/casefiles/case_folder.h"
#include "core/casefiles/patient_files.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>

namespace tvm {
namespace {

using test::read_file;
using test::write_file;

const QString READABLE = QStringLiteral("[CC] 2024-05-01 MRN4711[OD]");

class PatientFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage.set_encryption_handler(handler);
        storage.set_encryption_setting([this] { return encrypted; });
    }

    QString analyses() const { return data.file(QStringLiteral("Surgery_Analyses")); }

    // A case saved while encryption was off, with its video, a second trimmed video, the
    // drawing and an autosave; and a write cut short before encryption was on.
    void write_plain_case()
    {
        const QString folder = analyses() + QLatin1Char('/') + READABLE;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString base = folder + QLatin1Char('/') + READABLE;
        nlohmann::ordered_json doc;
        doc["version"] = "1.0";
        doc["metadata"] = {{"date", "2024-05-01"},
                           {"name", "MRN4711"},
                           {"eye", "OD"},
                           {"surgery_mode", "cataract"},
                           {"modifiers", "CC"}};
        doc["video"] = {{"path", (base + ".mp4").toStdString()},
                        {"combined_path", (base + ".mp4").toStdString()},
                        {"crop_start", 0.0},
                        {"crop_end", 2.0}};
        write_file(base + ".casedata", QByteArray::fromStdString(doc.dump(2)));
        write_file(base + ".csv", "Date,Laterality,Modifiers,Step\n2024-05-01,OD,CC,Rhexis\n");
        write_file(base + ".mp4", "video");
        write_file(base + " (trimmed 1).mp4", "video 2");
        write_file(base + "_retinal-drawing.png", "\x89PNG drawing");
        write_file(folder + "/.tvm-a1b2c3", "MRN4711 half written");
        ASSERT_TRUE(QDir().mkpath(data.file(QStringLiteral("autosaves"))));
        write_file(data.file(QStringLiteral("autosaves/0a1b.autosave")), "{\"name\": \"MRN4711\"}");
    }

    // Every entry below the data directory with, for files, whether it is a Fernet token.
    QStringList listing() const
    {
        QStringList out;
        QDirIterator it(data.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QString line = QDir(data.path()).relativeFilePath(path);
            if (QFileInfo(path).isFile())
                line += read_file(path).startsWith("gAAAAA") ? " token" : " plain";
            out << line;
        }
        out.sort();
        return out;
    }

    QString case_folder() const
    {
        return analyses() + QLatin1Char('/') + stored_case_name(storage, READABLE);
    }

    nlohmann::ordered_json case_file() const
    {
        const QString name = stored_case_name(storage, READABLE);
        const auto doc = storage.load_json_file(case_folder() + "/" + name + ".casedata");
        return doc.value_or(nlohmann::ordered_json());
    }

    test::ScopedDataDir data;
    std::shared_ptr<const EncryptionHandler> handler = std::make_shared<const EncryptionHandler>(
        EncryptionHandler::from_key(QByteArray(32, '\x2a')));
    CaseStorage storage;
    bool encrypted = true;
};

TEST_F(PatientFilesTest, WithEncryptionOnABackupShowsNoMrnAndNoPlaintextPatientFile)
{
    write_plain_case();
    const PatientFilesReport report = bring_patient_files_into_form(storage);
    EXPECT_TRUE(report.problems.isEmpty()) << report.problems.join('\n').toStdString();
    EXPECT_EQ(report.renamed, 1);

    const QString p = stored_case_name(storage, READABLE);
    ASSERT_EQ(p.size(), 20);
    EXPECT_EQ(p, case_pseudonym(*handler, READABLE)); // the same case, the same name
    const QString f = "Surgery_Analyses/" + p;
    EXPECT_EQ(
        listing(),
        (QStringList {"Surgery_Analyses", f, f + "/" + p + " (trimmed 1).mp4 plain",
                      f + "/" + p + ".casedata.enc token", f + "/" + p + ".csv.enc token",
                      f + "/" + p + ".mp4 plain", f + "/" + p + "_retinal-drawing.png.enc token",
                      "Total_Cases", "autosaves", "autosaves/0a1b.autosave.enc token"}));
    // The case file points at its renamed video, and still holds the real name inside.
    const auto doc = case_file();
    EXPECT_EQ(doc["video"]["path"].get<std::string>(),
              (case_folder() + "/" + p + ".mp4").toStdString());
    EXPECT_EQ(doc["metadata"]["name"], "MRN4711");
    EXPECT_EQ(handler->decrypt_data(read_file(case_folder() + "/" + p + ".csv.enc")),
              "Date,Laterality,Modifiers,Step\n2024-05-01,OD,CC,Rhexis\n");

    // A second run has nothing left to do.
    const QStringList before = listing();
    const PatientFilesReport again = bring_patient_files_into_form(storage);
    EXPECT_EQ(again.renamed + again.encrypted, 0);
    EXPECT_EQ(listing(), before);

    // Switched off: the readable names come back (the files change form when next written).
    encrypted = false;
    EXPECT_EQ(bring_patient_files_into_form(storage).renamed, 1);
    const QString r = "Surgery_Analyses/" + READABLE;
    EXPECT_TRUE(listing().contains(r + "/" + READABLE + ".mp4 plain"))
        << listing().join('\n').toStdString();
    EXPECT_TRUE(listing().contains(r + "/" + READABLE + "_retinal-drawing.png.enc token"));
    // The case file, rewritten for its video's new name, keeps its encrypted form: a plain
    // copy beside it would be a second version of the case if the run were cut short.
    EXPECT_TRUE(listing().contains(r + "/" + READABLE + ".casedata.enc token"));
    EXPECT_FALSE(listing().contains(r + "/" + READABLE + ".casedata plain"));
    EXPECT_EQ(case_file()["video"]["path"].get<std::string>(),
              (analyses() + "/" + READABLE + "/" + READABLE + ".mp4").toStdString());
    // A write cut short goes with encryption off too: it may hold plaintext, and would keep
    // the folder from looking in form at every start.
    write_file(analyses() + "/" + READABLE + "/.tvm-d4e5f6", "MRN4711 half written");
    EXPECT_TRUE(bring_patient_files_into_form(storage).problems.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(analyses() + "/" + READABLE + "/.tvm-d4e5f6"));
}

// The program may die between any two steps of a folder's renaming: the next run must reach
// the same end, with every file kept.
TEST_F(PatientFilesTest, ARenamingCutShortAtAnyStepIsFinishedByTheNextRun)
{
    write_plain_case();
    (void)bring_patient_files_into_form(storage);
    const QStringList clean = listing();
    const auto clean_doc = case_file();
    const QString p = stored_case_name(storage, READABLE);

    // Back to the readable form, then cut the renaming short by hand after each step.
    const std::vector<std::function<void(const QString &folder)>> cuts = {
        [&](const QString &folder) { // one file renamed
            QFile::rename(folder + "/" + READABLE + ".mp4", folder + "/" + p + ".mp4");
        },
        [&](const QString &folder) { // every file renamed, the case file not yet pointed
            for (const QString &name : QDir(folder).entryList(QDir::Files)) {
                if (name.startsWith(READABLE))
                    QFile::rename(folder + "/" + name,
                                  folder + "/" + p + name.mid(READABLE.size()));
            }
        },
    };
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        encrypted = false;
        (void)bring_patient_files_into_form(storage);
        const QString readable_folder = analyses() + "/" + READABLE;
        ASSERT_TRUE(QFileInfo(readable_folder).isDir()) << i;
        cuts[i](readable_folder);
        encrypted = true;
        const PatientFilesReport report = bring_patient_files_into_form(storage);
        EXPECT_TRUE(report.problems.isEmpty()) << i << report.problems.join('\n').toStdString();
        EXPECT_EQ(listing(), clean) << i;
        EXPECT_EQ(case_file(), clean_doc) << i;
    }

    // Cut short after the case file was pointed at the new folder, before the folder moved.
    ASSERT_TRUE(QDir().rename(case_folder(), analyses() + "/" + READABLE));
    EXPECT_TRUE(bring_patient_files_into_form(storage).problems.isEmpty());
    EXPECT_EQ(listing(), clean);
    EXPECT_EQ(case_file(), clean_doc);
}

// Checks the one case folder against literals: named for the setting, every file named after
// it with its content intact, the case file pointing at the folder's video, and with
// encryption on no MRN in any name and no plaintext case file, table or drawing.
void expect_complete_case(const QString &analyses, const QString &name, bool encrypted,
                          const EncryptionHandler &handler, const CaseStorage &storage)
{
    const QStringList folders = QDir(analyses).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders, QStringList {name});
    const QString folder = analyses + "/" + name;
    std::map<QString, QByteArray> contents; // by what follows the name, ".enc" taken off
    for (const QString &file : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        ASSERT_TRUE(file.startsWith(name)) << file.toStdString();
        EXPECT_FALSE(encrypted && file.contains("MRN4711")) << file.toStdString();
        QString rest = file.mid(name.size());
        QByteArray bytes = read_file(folder + "/" + file);
        if (rest.endsWith(".enc")) {
            rest.chop(4);
            bytes = handler.decrypt_data(bytes);
        } else {
            EXPECT_FALSE(encrypted && !rest.endsWith(".mp4")) << "plaintext " << file.toStdString();
        }
        EXPECT_EQ(contents.count(rest), 0u) << "twice: " << rest.toStdString();
        contents[rest] = bytes;
    }
    ASSERT_EQ(contents.size(), 5u);
    EXPECT_EQ(contents[".mp4"], "video");
    EXPECT_EQ(contents[" (trimmed 1).mp4"], "video 2");
    EXPECT_EQ(contents[".csv"], "Date,Laterality,Modifiers,Step\n2024-05-01,OD,CC,Rhexis\n");
    EXPECT_EQ(contents["_retinal-drawing.png"], "\x89PNG drawing");
    const auto doc = nlohmann::ordered_json::parse(contents[".casedata"].toStdString());
    EXPECT_EQ(doc["metadata"]["name"], "MRN4711");
    EXPECT_EQ(doc["video"]["path"].get<std::string>(),
              (folder + "/" + name + ".mp4").toStdString());
    EXPECT_EQ(doc["video"]["combined_path"].get<std::string>(),
              (folder + "/" + name + ".mp4").toStdString());
    (void)storage;
}

// Both ways (switched on, switched off), the renaming is cut after each of its steps (each
// file, the case file's video path; the folder is the last), and the next run has the
// setting either as before or switched back: every file ends under the name the setting
// asks for, none lost. Switched back after the files but before the folder used to leave
// the files under the readable name inside the pseudonymous folder.
TEST_F(PatientFilesTest, ARenamingCutAfterAnyStepEitherWayIsFinishedWhateverTheNextSetting)
{
    write_plain_case();
    ASSERT_TRUE(bring_patient_files_into_form(storage).problems.isEmpty());
    const QString pseudonym = case_pseudonym(*handler, READABLE);
    for (const bool from_encrypted : {true, false}) {
        const QString from = from_encrypted ? pseudonym : READABLE;
        const QString to = from_encrypted ? READABLE : pseudonym;
        QStringList files;
        {
            encrypted = from_encrypted;
            ASSERT_TRUE(bring_patient_files_into_form(storage).problems.isEmpty());
            files = QDir(analyses() + "/" + from).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        }
        ASSERT_EQ(files.size(), 5);
        for (int cut = 0; cut <= files.size() + 1; ++cut) {
            for (const bool switched_back : {false, true}) {
                SCOPED_TRACE(QStringLiteral("from %1, cut after step %2%3")
                                 .arg(from_encrypted ? "on" : "off")
                                 .arg(cut)
                                 .arg(switched_back ? ", switched back" : "")
                                 .toStdString());
                encrypted = from_encrypted;
                ASSERT_TRUE(bring_patient_files_into_form(storage).problems.isEmpty());
                const QString folder = analyses() + "/" + from;
                ASSERT_TRUE(QFileInfo(folder).isDir());
                // The run that switches, done by hand up to the cut.
                encrypted = !from_encrypted;
                for (int step = 0; step < cut && step < files.size(); ++step)
                    ASSERT_TRUE(QFile::rename(folder + "/" + files[step],
                                              folder + "/" + to + files[step].mid(from.size())));
                if (cut == files.size() + 1) { // the case file points at the renamed folder
                    const QString case_file = folder + "/" + to + ".casedata";
                    auto doc = storage.load_json_file(case_file);
                    ASSERT_TRUE(doc.has_value());
                    const std::string video
                        = (analyses() + "/" + to + "/" + to + ".mp4").toStdString();
                    (*doc)["video"]["path"] = video;
                    (*doc)["video"]["combined_path"] = video;
                    storage._save_json_file(*doc, case_file);
                }
                encrypted = switched_back ? from_encrypted : !from_encrypted;
                const PatientFilesReport report = bring_patient_files_into_form(storage);
                EXPECT_TRUE(report.problems.isEmpty()) << report.problems.join('\n').toStdString();
                expect_complete_case(analyses(), encrypted ? pseudonym : READABLE, encrypted,
                                     *handler, storage);
            }
        }
    }
}

TEST_F(PatientFilesTest, APseudonymFolderWhoseCaseFileDoesNotOpenKeepsItsNameAndIsReported)
{
    write_plain_case();
    (void)bring_patient_files_into_form(storage);
    const QString p = stored_case_name(storage, READABLE);
    write_file(case_folder() + "/" + p + ".casedata.enc", "damaged");
    encrypted = false;
    testing::internal::CaptureStdout();
    const PatientFilesReport report = bring_patient_files_into_form(storage);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(report.problems.size(), 1);
    EXPECT_FALSE(report.problems[0].contains("MRN4711"));
    EXPECT_EQ(printed.find("MRN4711"), std::string::npos) << printed;
    EXPECT_TRUE(QFileInfo(analyses() + "/" + p).isDir());
}

// A file that cannot be encrypted (here its twin's name is taken by a folder) is reported
// without the case folder's readable name, and its folder is not renamed over it.
TEST_F(PatientFilesTest, AFileThatCannotBeEncryptedIsReportedWithoutTheMrn)
{
    write_plain_case();
    const QString folder = analyses() + "/" + READABLE;
    ASSERT_TRUE(QDir().mkpath(folder + "/" + READABLE + ".csv.enc"));
    testing::internal::CaptureStdout();
    const PatientFilesReport report = bring_patient_files_into_form(storage);
    print_report(report);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(report.problems.isEmpty());
    EXPECT_EQ(printed.find("MRN4711"), std::string::npos) << printed;
    EXPECT_NE(printed.find("could not be encrypted"), std::string::npos) << printed;
    // The plain table stays where it was: nothing is lost.
    EXPECT_TRUE(
        QFileInfo::exists(folder + "/" + READABLE + ".csv")
        || QFileInfo::exists(case_folder() + "/" + stored_case_name(storage, READABLE) + ".csv"));
}

} // namespace
} // namespace tvm
