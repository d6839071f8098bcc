// "tavimora-data export-case": a saved case (encrypted or plain) exported per frame, as an
// annotation document and as a split table, and the failures that end it with one line.
#include "base/json_writer.h"
#include "core/casefiles/case_file.h"
#include "core/crypto/encryption_handler.h"
#include "data_tool_test_support.h"
#include "tavimora-data/data_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <sstream>

namespace tvm {
namespace {

using test::read_file;
using test::write_file;

const QString PASSWORD = test::DATA_TOOL_PASSWORD;
const std::string PASSWORD_LINE = "correct horse battery\n";
const QString CASE_NAME = QStringLiteral("[CC] 2024-05-01 123 [OD]");

using Result = test::ToolResult;

Result run_tool(const QStringList &args, const std::string &input = std::string())
{
    return test::run_data_tool(args, input);
}

// The phases text expected for frames grouped in runs: {first frame, phase} up to `frames`.
std::string phase_lines(int frames, const std::vector<std::pair<int, const char *>> &runs)
{
    std::string out = "Frame\tPhase\n";
    for (int f = 0; f < frames; ++f) {
        const char *phase = "idle";
        for (const auto &[first, name] : runs) {
            if (f >= first)
                phase = name;
        }
        out += std::to_string(f) + '\t' + phase + '\n';
    }
    return out;
}

CaseSnapshot timed_case(const QString &video)
{
    CaseSnapshot s;
    s.fields = {QStringLiteral("2024-05-01"), QStringLiteral("CC"), QStringLiteral("123"),
                QStringLiteral("OD")};
    s.steps = {QStringLiteral("Rhexis"), QStringLiteral("Phaco")};
    // Marked on the source video; saved shifted by the trim start (0.5 s): Rhexis 0-0.8 s,
    // Phaco 0.8-1.6 s on the saved video.
    s.records = {{QStringLiteral("2024-05-01"), QStringLiteral("OD"), QStringLiteral("CC"),
                  QStringLiteral("Rhexis"), 0.5, 1.3, 0.8},
                 {QStringLiteral("2024-05-01"), QStringLiteral("OD"), QStringLiteral("CC"),
                  QStringLiteral("Phaco"), 1.3, 2.1, 0.8}};
    s.current_step = 2;
    s.step_start = 2.1;
    Annotation note;
    note.timestamp = 1.0;
    note.text = QStringLiteral("wound leak");
    s.annotations = {note};
    s.video_path = video;
    s.crop_start = 0.5;
    s.crop_end = 2.5;
    return s;
}

// Every entry under `dir` with its size: shows any file written.
QStringList snapshot(const QString &dir)
{
    return test::dir_snapshot(dir, false);
}

// A data directory holding one encrypted saved case with its 2 s, 25 fps video and an
// encrypted case table with two earlier cases.
class ExportCaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        salt_ = data_.file(QStringLiteral(".tavimora_salt"));
        write_file(salt_, QByteArray(32, '\x21'));
        handler_.emplace(PASSWORD, salt_);
        folder_ = data_.file(QStringLiteral("Surgery_Analyses/") + CASE_NAME);
        QDir().mkpath(folder_);
        QDir().mkpath(data_.file(QStringLiteral("Total_Cases")));
        video_ = folder_ + QLatin1Char('/') + CASE_NAME + QStringLiteral(".mp4");
        ASSERT_TRUE(test::make_test_video(video_, 2.0, 25));
        case_file_ = folder_ + QLatin1Char('/') + CASE_NAME + QStringLiteral(".casedata.enc");
        const QString table = data_.file(QStringLiteral("Total_Cases/all_cases_CC.csv"));
        const nlohmann::ordered_json doc
            = case_file_document(timed_case(video_), table, video_, "2024-05-01T12:00:00");
        write_file(case_file_, handler_->encrypt_data(to_json_bytes(doc)));
        write_file(table + QStringLiteral(".enc"),
                   handler_->encrypt_data("Name,Date,Eye,Modifiers,Total time,Rhexis,Quads\n"
                                          "7,2024-04-01,OD,CC,2.00,1.00,1.00\n"
                                          "8,2024-04-02,OS,CC,2.00,0.60,0.90\n"
                                          "123,2024-05-01,OD,CC,1.60,0.80,0.80\n"));
    }

    static QByteArray to_json_bytes(const nlohmann::ordered_json &doc)
    {
        return QByteArray::fromStdString(doc.dump());
    }

    test::ScopedDataDir data_;
    QString salt_;
    std::optional<EncryptionHandler> handler_;
    QString folder_;
    QString video_;
    QString case_file_;
};

TEST_F(ExportCaseTest, PhasesOfAnEncryptedCase)
{
    const QStringList before = snapshot(data_.path());
    const Result r = run_tool({"export-case", case_file_, "--format", "phases"}, PASSWORD_LINE);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 50 frames 40 ms apart: Rhexis from 0 s (frame 0), Phaco from 0.8 s (frame 20), idle
    // after 1.6 s (frame 40).
    EXPECT_EQ(r.out, phase_lines(50, {{0, "Rhexis"}, {20, "Phaco"}, {40, "idle"}}));
    EXPECT_EQ(snapshot(data_.path()), before); // nothing written, nothing decrypted to disk
}

TEST_F(ExportCaseTest, SplitTableWithJudgements)
{
    // History before 2024-05-01: Rhexis avg 0.8, best 0.6; Quads (Phaco) avg 0.95, best 0.9.
    const Result r = run_tool({"export-case", case_file_, "--format=csv"}, PASSWORD_LINE);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "step,start,end,duration,judgement\n"
              "Rhexis,0.000,0.800,0.800,slower\n"
              "Phaco,0.800,1.600,0.800,new best\n");
}

TEST_F(ExportCaseTest, AnnotationDocumentPointsAtTheSavedVideo)
{
    const Result r = run_tool({"export-case", case_file_, "--format", "eaf"}, PASSWORD_LINE);
    ASSERT_EQ(r.status, 0) << r.err;
    QXmlStreamReader xml(QByteArray::fromStdString(r.out));
    QStringList values;
    QString media;
    int slot_count = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("MEDIA_DESCRIPTOR"))
            media = xml.attributes().value("MEDIA_URL").toString();
        if (xml.name() == QLatin1String("TIME_SLOT"))
            ++slot_count;
        if (xml.name() == QLatin1String("ANNOTATION_VALUE"))
            values << xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(QUrl(media).toLocalFile(), video_);
    EXPECT_EQ(values, (QStringList {"Rhexis", "Phaco", "wound leak"}));
    EXPECT_EQ(slot_count, 5); // steps 0, 800 (shared), 1600; the note 500 (1.0 - 0.5) to 1500
}

TEST_F(ExportCaseTest, FailuresWriteOneLineAndNothingElse)
{
    const QString moved = video_ + QStringLiteral(".away");
    struct Case
    {
        const char *what;
        QStringList args;
        std::string input;
        int status;
        const char *message; // part of the one error line
        bool hide_video = false;
    };
    const std::vector<Case> cases {
        {"missing file",
         {"export-case", folder_ + "/none.casedata.enc", "--format", "csv"},
         PASSWORD_LINE,
         2,
         "none.casedata.enc: no such file"},
        {"wrong password",
         {"export-case", case_file_, "--format", "csv"},
         "wrong\n",
         1,
         "cannot decrypt"},
        {"no password", {"export-case", case_file_, "--format", "csv"}, "", 2, "no password given"},
        {"unknown format",
         {"export-case", case_file_, "--format", "json"},
         PASSWORD_LINE,
         2,
         "unknown format json"},
        {"no format", {"export-case", case_file_}, PASSWORD_LINE, 2, "needs --format"},
        {"format elsewhere",
         {"cat", case_file_, "--format", "csv"},
         PASSWORD_LINE,
         2,
         "--format belongs to export-case"},
        {"two files",
         {"export-case", case_file_, case_file_, "--format", "csv"},
         PASSWORD_LINE,
         2,
         "wrong arguments for export-case"},
        {"no salt",
         {"export-case", case_file_, "--format", "csv", "--data-dir", folder_},
         PASSWORD_LINE,
         2,
         "No encryption salt found"},
        {"no video",
         {"export-case", case_file_, "--format", "phases"},
         PASSWORD_LINE,
         2,
         "no video found",
         true},
    };
    for (const Case &c : cases) {
        if (c.hide_video) {
            ASSERT_TRUE(QFile::rename(video_, moved));
        }
        const Result r = run_tool(c.args, c.input);
        if (c.hide_video) {
            ASSERT_TRUE(QFile::rename(moved, video_));
        }
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
}

TEST_F(ExportCaseTest, DamagedCaseFileOrTable)
{
    write_file(data_.file(QStringLiteral("Total_Cases/all_cases_CC.csv.enc")),
               handler_->encrypt_data("Name,Date\n\"unterminated\n"));
    Result r = run_tool({"export-case", case_file_, "--format", "csv"}, PASSWORD_LINE);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot read case table"), std::string::npos) << r.err;
    // The table plays no part in the other formats.
    EXPECT_EQ(run_tool({"export-case", case_file_, "--format", "eaf"}, PASSWORD_LINE).status, 0);

    write_file(case_file_, handler_->encrypt_data("{\"version\": \"1.0\"}"));
    r = run_tool({"export-case", case_file_, "--format", "eaf"}, PASSWORD_LINE);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a case file: Missing key 'metadata'"), std::string::npos) << r.err;
}

// A plain case file copied somewhere else with its variable-rate video beside it: the video
// is found by name, frames are placed by their time stamps, and no password is asked for.
TEST(ExportCase, PlainCaseWithVariableRateVideoBesideIt)
{
    const test::ScopedDataDir data; // the application's data directory, empty
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("case.mp4"));
    // 10 frames at 25 fps (0-0.36 s), then 5 frames 200 ms apart (0.4-1.2 s).
    ASSERT_TRUE(test::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "15", "-vf",
         "settb=1/1000,setpts='if(lt(N,10),N*40,400+(N-10)*200)'", "-fps_mode", "vfr",
         "-enc_time_base", "1/1000", "-c:v", "libx264", "-pix_fmt", "yuv420p", video}));
    CaseSnapshot s = timed_case(QStringLiteral("/elsewhere/case.mp4"));
    s.crop_start = 0.0;
    s.records[0].start = 0.2; // Rhexis 0.2-0.7 s: frames 5-9 (to 0.36) and 10 (0.4), 11 (0.6)
    s.records[0].end = 0.7;
    s.records[0].duration = 0.5;
    s.records[1].start = 0.7; // Phaco 0.7-1.0 s: frame 12 (0.8)
    s.records[1].end = 1.0;
    s.records[1].duration = 0.3;
    const QString case_file = dir.filePath(QStringLiteral("case.casedata"));
    write_file(case_file,
               QByteArray::fromStdString(
                   case_file_document(s, "all_cases.csv", "/elsewhere/case.mp4", "x").dump()));

    const Result r = run_tool({"export-case", case_file, "--format", "phases"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, phase_lines(15, {{5, "Rhexis"}, {12, "Phaco"}, {13, "idle"}}));

    // No table to judge against: the judgement column stays empty.
    const Result csv = run_tool({"export-case", case_file, "--format", "csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "step,start,end,duration,judgement\n"
              "Rhexis,0.200,0.700,0.500,\n"
              "Phaco,0.700,1.000,0.300,\n");
}

// The installed program: password from a pipe, export on standard output, and the help.
TEST_F(ExportCaseTest, ProgramExportsFromAPipe)
{
    QProcess p;
    p.setProgram(QStringLiteral(TVM_DATA_TOOL_EXE));
    p.setArguments({QStringLiteral("export-case"), case_file_, QStringLiteral("--format"),
                    QStringLiteral("phases")});
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    p.write(QByteArray::fromStdString(PASSWORD_LINE));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(),
              phase_lines(50, {{0, "Rhexis"}, {20, "Phaco"}, {40, "idle"}}));

    p.setArguments({QStringLiteral("--help")});
    p.start();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray help = p.readAllStandardOutput();
    EXPECT_TRUE(help.contains("export-case CASEFILE --format FORMAT")) << help.toStdString();
}

} // namespace
} // namespace tvm
