#include "core/analysis/statistics_engine.h"
#include "core/crypto/encryption_handler.h"
#include "data_tool_test_support.h"
#include "tavimora-data/data_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <sstream>

namespace tvm {
namespace {

using nlohmann::ordered_json;
using test::write_file;

const QString PASSWORD = test::DATA_TOOL_PASSWORD;
const std::string INPUT = "correct horse battery\n";

using Result = test::ToolResult;

Result run_tool(const QStringList &args, const std::string &input = INPUT)
{
    return test::run_data_tool(args, input);
}

QStringList snapshot(const QString &dir)
{
    return test::dir_snapshot(dir);
}

QStringList args(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *a : list)
        out.append(QString::fromUtf8(a));
    return out;
}

// A data directory with a plain standard table and an encrypted modifier table that repeats
// one of its cases (A3) and has an undated case (C2).
class DataToolAnalysisTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        salt_ = data_.file(QStringLiteral(".tavimora_salt"));
        write_file(salt_, QByteArray(32, '\x33'));
        totals_ = data_.file(QStringLiteral("Total_Cases"));
        ASSERT_TRUE(QDir().mkpath(totals_));
        write_file(totals_ + QStringLiteral("/all_cases.csv"),
                   "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads\n"
                   "A1,2024-02-01,OD,,600.50,30,100\n"
                   "A2,2024-01-15,OS,,700,n/a,110\n"
                   "A3,2024-01-15,OD,,650,35,\n");
        const EncryptionHandler handler(PASSWORD, salt_);
        write_file(
            totals_ + QStringLiteral("/all_cases_CC.csv.enc"),
            handler.encrypt_data("Name,Date,Eye,Modifiers,Total time,Rhexis,Quads,Skill - Peel\n"
                                 "A3,2024-01-15,OD,CC,650.00,36,90,2\n"
                                 "C1,2024-03-01,OS,CC,500,25,80,\n"
                                 "C2,,OD,CC,550,26,85,1\n"));
        before_ = snapshot(data_.path());
    }

    void TearDown() override { EXPECT_EQ(snapshot(data_.path()), before_) << "a file was written"; }

    test::ScopedDataDir data_;
    QString salt_;
    QString totals_;
    QStringList before_;
};

TEST_F(DataToolAnalysisTest, ExportWritesTheCombinedCasesInDateOrder)
{
    const Result r = run_tool(args({"export"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads,Skill - Peel,source_file\n"
              "A2,2024-01-15,OS,,700.0,n/a,110,,all_cases.csv\n"
              "A3,2024-01-15,OD,CC,650.0,36,90,2.0,all_cases_CC.csv\n"
              "A1,2024-02-01,OD,,600.5,30,100,,all_cases.csv\n"
              "C1,2024-03-01,OS,CC,500.0,25,80,,all_cases_CC.csv\n");
}

TEST_F(DataToolAnalysisTest, FiltersPickTheCases)
{
    struct Case
    {
        QStringList filters;
        std::string names; // first field of each row, in order
    };
    const Case cases[] = {
        // The end bound is today unless given, as in the analysis view: the undated C2 is
        // never counted.
        {args({"--modifier", "CC"}), "A3 C1"},
        {args({"--modifier=CC", "--from=2024-01-01"}), "A3 C1"},
        {args({"--modifier", ""}), "A2 A1"}, // the standard procedure
        {args({"--modifier", "All Cases"}), "A2 A3 A1 C1"},
        {args({"--to", "2024-01-15"}), "A2 A3"},
        {args({"--from", "1999-01-01"}), "A2 A3 A1 C1"}, // any given from bound applies
        {args({"--from", "2024-01-16", "--to", "2024-02-29"}), "A1"},
        {args({"--modifier", "cc"}), ""},
    };
    for (const Case &c : cases) {
        const Result r = run_tool(QStringList {QStringLiteral("export")} + c.filters);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line); // header
        std::string names;
        while (std::getline(lines, line))
            names += (names.empty() ? "" : " ") + line.substr(0, line.find(','));
        EXPECT_EQ(names, c.names) << c.filters.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(DataToolAnalysisTest, StatsOfEveryNumericSeries)
{
    const Result r = run_tool(args({"stats"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const ordered_json j = ordered_json::parse(r.out);
    EXPECT_EQ(j["cases"], 4); // the undated C2 is left out, as the analysis view leaves it out
    std::vector<std::string> keys;
    for (const auto &item : j.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> {"cases", "series", "sum_of_best"}));

    // In date order A2, A3 (its modifier table's copy), A1, C1. "Rhexis" holds "n/a" for A2:
    // that cell is left out, the column's numbers are read.
    const std::vector<std::pair<std::string, std::vector<double>>> series = {
        {"Total time", {700, 650, 600.5, 500}},
        {"Rhexis", {36, 30, 25}},
        {"Quads", {110, 90, 100, 80}},
        {"Skill - Peel", {2}},
    };
    ASSERT_EQ(j["series"].size(), series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
        const ordered_json &s = j["series"][i];
        const auto &[name, times] = series[i];
        SCOPED_TRACE(name);
        keys.clear();
        for (const auto &item : s.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys,
                  (std::vector<std::string> {"name", "times", "summary", "possible_time_save",
                                             "milestones", "learning_curve", "outliers"}));
        EXPECT_EQ(s["name"], name);
        EXPECT_EQ(s["times"], times.size());
        // Printed with full precision: the parsed numbers are the engine's very values.
        EXPECT_EQ(s["summary"], StatisticsEngine::comprehensive_stats(times)->to_json());
        EXPECT_TRUE(s["learning_curve"].is_null()); // fewer than five times each
        EXPECT_EQ(s["milestones"], ordered_json::array());
        EXPECT_EQ(s["outliers"], ordered_json::array());
    }
    // By hand: 500, 600.5, 650, 700.
    const ordered_json &total = j["series"][0]["summary"];
    EXPECT_EQ(total["mean"], 612.625);
    EXPECT_EQ(total["median"], 625.25);
    EXPECT_EQ(total["p25"], 575.375);
    EXPECT_EQ(total["p90"], 685.0);
    EXPECT_EQ(total["best"], 500.0);

    // Possible time save: mean - best; none for a count.
    EXPECT_DOUBLE_EQ(j["series"][0]["possible_time_save"].get<double>(), 112.625);
    EXPECT_DOUBLE_EQ(j["series"][1]["possible_time_save"].get<double>(), 91.0 / 3.0 - 25.0);
    EXPECT_EQ(j["series"][2]["possible_time_save"], 15.0);
    EXPECT_TRUE(j["series"][3]["possible_time_save"].is_null());
    // The sum of best per procedure, never across them: CC (A3, C1) Rhexis 25 + Quads 80
    // against 500; the standard cases (A2, A1) Rhexis 30 + Quads 100 against 600.5.
    EXPECT_EQ(j["sum_of_best"], ordered_json::parse(R"([
        {"procedure": "CC", "steps": 2, "sum_of_best": 105.0, "best_total": 500.0,
         "difference": 395.0},
        {"procedure": "Unknown", "steps": 2, "sum_of_best": 130.0, "best_total": 600.5,
         "difference": 470.5}])"));
    const ordered_json standard
        = ordered_json::parse(run_tool(args({"stats", "--modifier", ""})).out);
    EXPECT_EQ(standard["sum_of_best"], ordered_json::array({j["sum_of_best"][1]}));

    // Filters apply as for export; a filter that leaves nothing leaves no series.
    const ordered_json cc = ordered_json::parse(run_tool(args({"stats", "--modifier", "CC"})).out);
    EXPECT_EQ(cc["cases"], 2);
    EXPECT_EQ(cc["series"][0]["summary"]["mean"], (650.0 + 500.0) / 2.0);
    const ordered_json nothing
        = ordered_json::parse(run_tool(args({"stats", "--to", "2020-01-01"})).out);
    EXPECT_EQ(nothing, ordered_json::parse(R"({"cases": 0, "series": [], "sum_of_best": []})"));
}

TEST_F(DataToolAnalysisTest, MilestonesAndOutliersInDateOrder)
{
    // Twenty cases written out of date order: in date order ten of 100 s, then ten of 80 s,
    // one of them 300 s.
    QByteArray csv = "Name,Date,Total time\n";
    for (int i = 19; i >= 0; --i) {
        const int time = i < 10 ? 100 : (i == 15 ? 300 : 80);
        csv += QStringLiteral("X%1,2023-05-%2,%3\n")
                   .arg(i)
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(time)
                   .toUtf8();
    }
    QFile::remove(totals_ + QStringLiteral("/all_cases.csv"));
    QFile::remove(totals_ + QStringLiteral("/all_cases_CC.csv.enc"));
    write_file(totals_ + QStringLiteral("/all_cases_M.csv"), csv);
    before_ = snapshot(data_.path());

    const ordered_json j = ordered_json::parse(run_tool(args({"stats"})).out);
    ASSERT_EQ(j["series"].size(), 1u);
    EXPECT_EQ(j["series"][0]["outliers"], ordered_json::parse("[15]"));
    // The outlier lifts the later window's mean to 102: no drop at position 10.
    EXPECT_EQ(j["series"][0]["milestones"], ordered_json::array());

    write_file(totals_ + QStringLiteral("/all_cases_M.csv"),
               QByteArray(csv).replace(",300\n", ",80\n"));
    before_ = snapshot(data_.path());
    const ordered_json k = ordered_json::parse(run_tool(args({"stats"})).out);
    EXPECT_EQ(k["series"][0]["milestones"], ordered_json::parse("[[10, 100.0, 80.0, 20.0]]"));
}

TEST_F(DataToolAnalysisTest, FailuresWriteNothingAndExitWithTwo)
{
    // Wrong password: the encrypted table is named.
    for (const char *command : {"export", "stats"}) {
        const Result r = run_tool(args({command}), "wrong password\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "tavimora-data: cannot read case table "
                      + QDir::toNativeSeparators(totals_ + QStringLiteral("/all_cases_CC.csv.enc"))
                            .toStdString()
                      + ": Invalid password or corrupted data\n");
    }

    // Bad filters and arguments.
    for (const QStringList &a :
         {args({"export", "--from", "2024-1-5"}), args({"stats", "--to", "2024-02-30"}),
          args({"export", "--from"}), args({"export", "--modifier"}),
          args({"check", "--modifier", "CC"}), args({"stats", "extra"}),
          args({"export", "--since", "2024-01-01"})}) {
        const Result r = run_tool(a);
        EXPECT_EQ(r.status, 2) << a.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(DataToolAnalysisTest, UnreadableTablesAndMissingPieces)
{
    // A damaged plain table without a twin stops the command and is named.
    const QString damaged = totals_ + QStringLiteral("/all_cases_X.csv");
    write_file(damaged, "Name,Total time\n\"open,1\n");
    before_ = snapshot(data_.path());
    Result r = run_tool(args({"stats"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot read case table " + QDir::toNativeSeparators(damaged).toStdString()
                         + ": Damaged CSV"),
              std::string::npos)
        << r.err;

    // A damaged plain table beside a twin that reads (encryption is on by default): the twin's
    // cases, and the plain copy named as a leftover on stderr.
    const EncryptionHandler handler(PASSWORD, salt_);
    write_file(damaged + QStringLiteral(".enc"),
               handler.encrypt_data("Name,Date,Total time\nX1,2024-05-01,1\n"));
    before_ = snapshot(data_.path());
    r = run_tool(args({"export"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("X1,"), std::string::npos);
    EXPECT_NE(r.err.find("Ignoring the plain copy left beside an encrypted CSV: "
                         + damaged.toStdString()),
              std::string::npos)
        << r.err;
    // With encryption switched off in the directory the plain table comes first: its error
    // is noted, then the twin is read.
    write_file(data_.file(QStringLiteral("security_config.json")),
               "{\"security\": {\"encrypt_patient_data\": false}}");
    before_ = snapshot(data_.path());
    r = run_tool(args({"export"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("X1,"), std::string::npos);
    EXPECT_NE(r.err.find("Error reading " + damaged.toStdString()), std::string::npos) << r.err;

    // No salt while a table is encrypted: nothing is asked or created.
    QFile::remove(salt_);
    before_ = snapshot(data_.path());
    r = run_tool(args({"export"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "No encryption salt found in " + QDir::toNativeSeparators(data_.path()).toStdString()
                  + "\n");

    // Plain tables alone need neither salt nor password: no input is read.
    for (const QString &twin : {totals_ + QStringLiteral("/all_cases_CC.csv.enc"),
                                damaged + QStringLiteral(".enc"), damaged})
        QFile::remove(twin);
    before_ = snapshot(data_.path());
    for (const char *command : {"export", "stats"}) {
        r = run_tool(args({command}), "");
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(run_tool(args({"export"}), "").out.find("A1,2024-02-01"), std::string::npos);
}

TEST_F(DataToolAnalysisTest, NoCaseTotalsFolder)
{
    QDir(totals_).removeRecursively();
    before_ = snapshot(data_.path());
    Result r = run_tool(args({"export"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = run_tool(args({"stats"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ordered_json::parse(r.out),
              ordered_json::parse(R"({"cases": 0, "series": [], "sum_of_best": []})"));
    EXPECT_FALSE(QFileInfo::exists(totals_));

#if defined(Q_OS_UNIX)
    // A linked folder is refused, as the application refuses it.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), totals_));
    before_ = snapshot(data_.path());
    r = run_tool(args({"stats"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(data_.path()), before_);
    // The link dangles once its target is gone; the check is done.
    QFile::remove(totals_);
    before_ = snapshot(data_.path());
#endif
}

// A spreadsheet opening the export runs no formula: text cells and headers that begin with
// "=", "+", "-" or "@" get an apostrophe in front; numbers, negative ones too, stay numbers.
TEST_F(DataToolAnalysisTest, ExportNeutralisesWhatASpreadsheetWouldRun)
{
    write_file(totals_ + QStringLiteral("/all_cases_X.csv"),
               "Name,Date,Eye,Modifiers,Total time,=cmd|' /C calc'!A0\n"
               "=HYPERLINK(\"http://x\"),2024-04-01,+OD,X,600,-3.5\n"
               "@SUM(1),2024-04-02,-1,X,610,2\n");
    before_ = snapshot(data_.path());
    const Result r = run_tool(args({"export", "--modifier", "X"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads,Skill - Peel,'=cmd|' /C "
              "calc'!A0,source_file\n"
              "\"'=HYPERLINK(\"\"http://x\"\")\",2024-04-01,'+OD,X,600,,,,-3.5,all_cases_X.csv\n"
              "'@SUM(1),2024-04-02,'-1,X,610,,,,2.0,all_cases_X.csv\n");
}

// The installed program gives the same bytes through its pipes.
TEST_F(DataToolAnalysisTest, ProgramWritesToStandardOutput)
{
    QProcess p;
    p.setProgram(QStringLiteral(TVM_DATA_TOOL_EXE));
    p.setArguments(args({"export", "--modifier", "CC"}));
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    p.write(INPUT.c_str());
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(),
              run_tool(args({"export", "--modifier", "CC"})).out);
}

} // namespace
} // namespace tvm

namespace tvm {
namespace {

// Atypical marks: the statistics of a table with marks equal those of the same table with
// the marked times removed by hand (the oracle), unless --include-atypical asks for all.
TEST(DataToolAtypical, StatisticsLeaveOutMarkedTimesUnlessAskedFor)
{
    const QByteArray header = "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads";
    const QByteArray marked = header + ",Atypical,Atypical steps\n"
        + "A1,2024-01-01,OD,,600,30,100,,\n"
          "A2,2024-01-02,OS,,900,31,300,dropped nucleus,\n"
          "A3,2024-01-03,OD,,800,90,120,,\"{\"\"Rhexis\"\":\"\"torn capsule\"\"}\"\n"
          "A4,2024-01-04,OS,,500,28,95,,\n"
          "A5,2024-01-05,OD,,550,29,97,,\n"
          "A6,2024-01-06,OS,,560,27,99,,\n";
    // By hand: A2 gone; A3 without its Rhexis time and without the total that contains it.
    const QByteArray without = header + "\n"
        + "A1,2024-01-01,OD,,600,30,100\n"
          "A3,2024-01-03,OD,,,,120\n"
          "A4,2024-01-04,OS,,500,28,95\n"
          "A5,2024-01-05,OD,,550,29,97\n"
          "A6,2024-01-06,OS,,560,27,99\n";
    const QByteArray all = header + "\n"
        + "A1,2024-01-01,OD,,600,30,100\n"
          "A2,2024-01-02,OS,,900,31,300\n"
          "A3,2024-01-03,OD,,800,90,120\n"
          "A4,2024-01-04,OS,,500,28,95\n"
          "A5,2024-01-05,OD,,550,29,97\n"
          "A6,2024-01-06,OS,,560,27,99\n";

    const auto stats_of = [](const QByteArray &table, QStringList extra) {
        test::ScopedDataDir dir;
        write_file(dir.file(QStringLiteral(".tavimora_salt")), QByteArray(32, '\x21'));
        QDir().mkpath(dir.file(QStringLiteral("Total_Cases")));
        write_file(dir.file(QStringLiteral("Total_Cases/all_cases.csv")), table);
        const Result r = run_tool(
            QStringList {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("stats")}
            + extra);
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out);
    };
    const nlohmann::json excluded = stats_of(marked, {});
    EXPECT_EQ(excluded["cases"], 5);
    EXPECT_EQ(excluded, stats_of(without, {}));
    EXPECT_EQ(stats_of(marked, {QStringLiteral("--include-atypical")}), stats_of(all, {}));

    // export follows the same rule: A2 is not written, A3 without its marked times.
    test::ScopedDataDir dir;
    write_file(dir.file(QStringLiteral(".tavimora_salt")), QByteArray(32, '\x21'));
    QDir().mkpath(dir.file(QStringLiteral("Total_Cases")));
    write_file(dir.file(QStringLiteral("Total_Cases/all_cases.csv")), marked);
    const Result exported
        = run_tool({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("export")});
    EXPECT_EQ(exported.out.find("A2,"), std::string::npos);
    EXPECT_NE(
        exported.out.find("A3,2024-01-03,OD,,,,120,,\"{\"\"Rhexis\"\":\"\"torn capsule\"\"}\""),
        std::string::npos)
        << exported.out;
}

} // namespace
} // namespace tvm
