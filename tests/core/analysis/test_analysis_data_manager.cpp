/*
 * Tests the path from case tables on disk, plain or encrypted, to the rows the analysis works on:
 * finding the files, choosing between a plain table and its ".enc" twin, stacking, dropping
 * copies, filtering and picking out one step. The fixture gives each test its own data directory
 * and collects the managers' messages in one list, so a test can also check what was reported or
 * that nothing was. Table and filter rules that need no files are tested on CSV text given
 * directly to AnalysisTable. The combined table is also compared with what pandas makes of the
 * same files.
 */
#include "core/analysis/analysis_data_manager.h"
#include "core/analysis/analysis_filter.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"

#include "python_reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace tvm {
namespace {

using nlohmann::ordered_json;
using test::write_file;

// The key is one byte repeated 32 times, so two handlers made from the same character read each
// other's data, and a different character stands for a wrong password.
std::shared_ptr<const EncryptionHandler> handler_of(char key_byte)
{
    return std::make_shared<const EncryptionHandler>(
        EncryptionHandler::from_key(QByteArray(32, key_byte)));
}

// Every file under `dir` with its size and modification time: shows any file written.
QStringList snapshot(const QString &dir)
{
    // Folders are listed as well as files, so a file created and deleted again inside a subfolder
    // can still show through that folder's changed time.
    QStringList list;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        list.append(QStringLiteral("%1 %2 %3")
                        .arg(QDir(dir).relativeFilePath(info.filePath()))
                        .arg(info.size())
                        .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    // QDirIterator promises no order; without sorting, two snapshots of an unchanged directory
    // could differ.
    list.sort();
    return list;
}

// One column of a table as text, row by row ("" for a missing cell).
QStringList column(const AnalysisTable &t, const QString &name)
{
    QStringList out;
    for (int r = 0; r < t.row_count(); ++r)
        out.append(t.text(r, name));
    return out;
}

// A data directory whose case-totals folder the test fills; the manager's one-line
// diagnostics are collected instead of printed.
class AnalysisDataTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on the folder
    // being there.
    void SetUp() override
    {
        totals_ = data_.file(QStringLiteral("Total_Cases"));
        ASSERT_TRUE(QDir().mkpath(totals_));
    }

    QString path(const QString &name) const { return totals_ + QLatin1Char('/') + name; }
    void plain(const QString &name, const QByteArray &csv) { write_file(path(name), csv); }
    // Writes only the ".enc" file and leaves a plain file of the same name alone. A test that
    // wants both forms calls plain() and encrypted() with the same name, without the ending.
    void encrypted(const QString &name, const QByteArray &csv, const EncryptionHandler &h)
    {
        write_file(path(name) + QStringLiteral(".enc"), h.encrypt_data(csv));
    }

    // Without an argument the manager has no key. The message sink holds a pointer to the fixture,
    // so a manager must not outlive the test, and all managers made in one test add to the same
    // list: a second one's messages follow those of the first.
    std::unique_ptr<AnalysisDataManager> manager(std::shared_ptr<const EncryptionHandler> handler
                                                 = nullptr)
    {
        auto m = std::make_unique<AnalysisDataManager>(std::move(handler));
        m->set_message_sink([this](const QString &line) { lines_.append(line); });
        return m;
    }

    // Also the directory the manager falls back on: load_all_procedure_data() is called without a
    // folder and reads what the tests write here.
    test::ScopedDataDir data_;
    QString totals_;
    QStringList lines_;
};

// One rule for a table and its encrypted twin, whoever reads it: while encryption is on an
// existing twin is the data and a plain file beside it only a leftover; otherwise the plain
// file comes first. The case storage (saving, statistics) and the analysis read one copy.
TEST_F(AnalysisDataTest, EveryReaderTakesTheSameCopyOfATable)
{
    // DAMAGED writes the same broken CSV text, with a quote that is never closed, for either file.
    // As a plain table it fails to parse; as a twin it is not even encrypted data and fails to
    // decrypt.
    enum Copy { NONE, GOOD, OTHER_KEY, DAMAGED };
    struct Case
    {
        const char *what;
        bool encryption;
        Copy plain;
        Copy twin;
        bool key;
        const char *read; // the "Name" of the row read, "" for nothing
    };
    // The rows to watch are those where a good copy exists and is still not read. With encryption
    // on, a twin that cannot be decrypted gives nothing, though the plain file beside it is fine:
    // falling back would show leftover data as current. With encryption off the fallback does
    // exist, so a damaged plain file gives way to the twin.
    const Case cases[] = {
        {"on, both", true, GOOD, GOOD, true, "twin"},
        {"off, both", false, GOOD, GOOD, true, "plain"},
        {"on, twin of another key beside a plain leftover", true, GOOD, OTHER_KEY, true, ""},
        {"off, twin of another key", false, GOOD, OTHER_KEY, true, "plain"},
        {"on, plain not yet encrypted", true, GOOD, NONE, true, "plain"},
        {"on, damaged twin", true, GOOD, DAMAGED, true, ""},
        {"off, only the twin", false, NONE, GOOD, true, "twin"},
        {"off, damaged plain", false, DAMAGED, GOOD, true, "twin"},
        {"no key, only the twin", true, NONE, GOOD, false, ""},
    };
    const auto key = handler_of('k');
    const auto other = handler_of('x');
    const QString table = path(QStringLiteral("all_cases.csv"));
    const QString twin = table + QStringLiteral(".enc");
    const auto put = [](const QString &file, Copy copy, const QByteArray &csv,
                        const EncryptionHandler &k, const EncryptionHandler &o, bool encrypted) {
        // Removing comes first so that no file of the previous case stays behind; for NONE this is
        // all that happens.
        QFile::remove(file);
        if (copy == GOOD)
            write_file(file, encrypted ? k.encrypt_data(csv) : csv);
        else if (copy == OTHER_KEY)
            write_file(file, o.encrypt_data(csv));
        else if (copy == DAMAGED)
            write_file(file, "Name,Total time\n\"open\n");
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(table, c.plain, "Name,Total time\nplain,1\n", *key, *other, false);
        put(twin, c.twin, "Name,Total time\ntwin,2\n", *key, *other, true);
        const std::shared_ptr<const EncryptionHandler> handler = c.key ? key : nullptr;
        const bool encryption = c.encryption;

        // Storage and manager are built anew for each case, so nothing read or cached for one case
        // can answer for the next.
        CaseStorage storage;
        storage.set_encryption_handler(handler);
        storage.set_encryption_setting([encryption] { return encryption; });
        // Keeps the storage's messages out of the test output; the captured text is thrown away.
        // GoogleTest allows one stdout capture at a time, so it has to end before the next round
        // starts another.
        testing::internal::CaptureStdout();
        const std::optional<CaseTable> stored = storage._load_csv_dataframe(table);
        testing::internal::GetCapturedStdout();
        // A null and an empty QString compare equal, so "no table" matches the "" in the case
        // list.
        EXPECT_EQ(stored ? stored->cell(0, QStringLiteral("Name")).text : QString(),
                  QString::fromLatin1(c.read));

        // The analysis gets the same handler and the same setting as the storage above, so a
        // different answer can only come from a different choice of copy.
        AnalysisDataManager analysis(TwinAccess(handler, [encryption] { return encryption; }));
        analysis.set_message_sink([this](const QString &line) { lines_.append(line); });
        const std::optional<AnalysisTable> analysed = analysis.load_master_file(table);
        EXPECT_EQ(analysed ? analysed->text(0, QStringLiteral("Name")) : QString(),
                  QString::fromLatin1(c.read));
    }
}

TEST_F(AnalysisDataTest, FindsTheCaseTablesAndReadsEachOnce)
{
    // Only three of these tables count. The "_old" ones, the upper-case name, the ".bak" file, the
    // unrelated name and the folder that ends in ".csv" must all be passed over, whether plain or
    // encrypted.
    const auto key = handler_of('k');
    plain(QStringLiteral("all_cases.csv"), "Name,Total time\nbase,1\n");
    plain(QStringLiteral("all_cases_CC.csv"), "Name,Total time\ncc-plain,2\n");
    encrypted(QStringLiteral("all_cases_CC.csv"), "Name,Total time\ncc-twin,3\n", *key);
    encrypted(QStringLiteral("all_cases_A.csv"), "Name,Total time\na-twin,4\n", *key);
    plain(QStringLiteral("all_cases_old.csv"), "Name,Total time\nold,5\n");
    encrypted(QStringLiteral("all_cases_B_old.csv"), "Name,Total time\nold-twin,6\n", *key);
    plain(QStringLiteral("ALL_CASES_Z.csv"), "Name,Total time\nupper,7\n");
    plain(QStringLiteral("all_cases_N.csv.bak"), "Name,Total time\nbak,8\n");
    plain(QStringLiteral("notes.csv"), "Name,Total time\nnotes,9\n");
    ASSERT_TRUE(QDir(totals_).mkdir(QStringLiteral("all_cases_dir.csv")));

    // The list holds plain names even where only the twin exists (all_cases_A.csv), names a table
    // once when both forms exist (all_cases_CC.csv), and is sorted, which later fixes the order of
    // the rows.
    EXPECT_EQ(AnalysisDataManager::case_table_paths(totals_),
              (QStringList {path(QStringLiteral("all_cases.csv")),
                            path(QStringLiteral("all_cases_A.csv")),
                            path(QStringLiteral("all_cases_CC.csv"))}));
    EXPECT_TRUE(
        AnalysisDataManager::case_table_paths(data_.file(QStringLiteral("none"))).isEmpty());

    // The default folder is the data directory's case-totals folder.
    const AnalysisTable df = manager(key)->load_all_procedure_data();
    // This manager has a key but was given no encryption setting, and it takes the plain copy of
    // the CC table, so "cc-twin" does not appear.
    EXPECT_EQ(column(df, QStringLiteral("Name")),
              (QStringList {QStringLiteral("base"), QStringLiteral("a-twin"),
                            QStringLiteral("cc-plain")}));
    EXPECT_EQ(column(df, QStringLiteral("source_file")),
              (QStringList {QStringLiteral("all_cases.csv"), QStringLiteral("all_cases_A.csv"),
                            QStringLiteral("all_cases_CC.csv")}));
    EXPECT_TRUE(lines_.isEmpty()) << lines_.join(QLatin1Char('\n')).toStdString();
}

// A copy is a row with the same name, date, eye and total time as a later one. Modifiers are not
// part of that key, which is why 003 under "CC+R" replaces the 003 without a modifier.
TEST_F(AnalysisDataTest, CopiesOfACaseLeaveTheLastOne)
{
    plain(QStringLiteral("all_cases.csv"),
          "Name,Date,Eye,Modifiers,Total time,Rhexis\n"
          "001,2024-01-05,OD,,600.50,30\n"
          "002,2024-01-06,OS,,700,40\n"
          "003,2024-01-07,OD,,650,35\n");
    // 002 again (700.00 is the same time as 700); 003 again under another modifier; 004 twice
    // without a total time (two missing cells are equal).
    plain(QStringLiteral("all_cases_CC.csv"),
          "Name,Date,Eye,Modifiers,Total time,Rhexis,Quads\n"
          "002,2024-01-06,OS,CC,700.00,41,100\n"
          "003,2024-01-07,OD,CC+R,650,36,90\n"
          "004,2024-01-08,OD,CC,,20,80\n"
          "004,2024-01-08,OD,CC,,21,81\n"
          "005,2024-01-08,OS,CC,,22,82\n");
    // Eight rows go in: 001, 002, 003, then 002, 003, 004, 004, 005. The first 002, the first 003
    // and the first 004 have later copies and go, which leaves five rows in their stacked order.
    // 005 also lacks a total time but differs in name and eye, so it stays.
    const AnalysisTable df = manager()->load_all_procedure_data();

    // Columns come in the order first met, so Quads from the second table follows those of the
    // first, and source_file is put last.
    EXPECT_EQ(df.columns(),
              (QStringList {QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Eye"),
                            QStringLiteral("Modifiers"), QStringLiteral("Total time"),
                            QStringLiteral("Rhexis"), QStringLiteral("Quads"),
                            QStringLiteral("source_file")}));
    EXPECT_EQ(column(df, QStringLiteral("Name")),
              (QStringList {QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("003"),
                            QStringLiteral("004"), QStringLiteral("005")}));
    // Rhexis tells the copies apart: 41, 36 and 21 are the values of the later rows, where the
    // earlier ones had 40, 35 and 20.
    EXPECT_EQ(column(df, QStringLiteral("Rhexis")),
              (QStringList {QStringLiteral("30"), QStringLiteral("41"), QStringLiteral("36"),
                            QStringLiteral("21"), QStringLiteral("22")}));
    // Case 001 comes from a table without a Quads column, so its cell is missing rather than 0.
    EXPECT_EQ(column(df, QStringLiteral("Quads")),
              (QStringList {QString(), QStringLiteral("100"), QStringLiteral("90"),
                            QStringLiteral("81"), QStringLiteral("82")}));
    EXPECT_EQ(column(df, QStringLiteral("source_file")),
              (QStringList {QStringLiteral("all_cases.csv"), QStringLiteral("all_cases_CC.csv"),
                            QStringLiteral("all_cases_CC.csv"), QStringLiteral("all_cases_CC.csv"),
                            QStringLiteral("all_cases_CC.csv")}));
    EXPECT_TRUE(df.is_numeric(QStringLiteral("Total time")));
    EXPECT_EQ(df.number(0, QStringLiteral("Total time")), 600.5);

    // Without any of the four identifying columns nothing counts as a copy.
    plain(QStringLiteral("all_cases.csv"), "Rhexis\n1\n1\n");
    QFile::remove(path(QStringLiteral("all_cases_CC.csv")));
    EXPECT_EQ(manager()->load_all_procedure_data().row_count(), 2);
}

// The combined table against pandas reading the same files: stacking, the union of
// columns, typing, and dropping copies.
TEST_F(AnalysisDataTest, CombinedTableAgreesWithPandas)
{
    // The four files differ on purpose: CRLF and LF line ends, columns in another order, a quoted
    // comma, a modifier with spaces around it, missing dates and times, and columns found in one
    // file only.
    plain(QStringLiteral("all_cases.csv"),
          "Name,Date,Eye,Modifiers,Total time,Main wound,Rhexis,Quads\r\n"
          "00123,2024-03-01,OD,,734.50,20.10,35,120.25\r\n"
          "777,2024-03-02,OS,,600,18,n/a,110\r\n"
          "888,2024-03-03,OD,,,15,30,\r\n"
          "999,2024-03-04,OS,,812.3,,40,130\r\n");
    // Cases 777 and 888 repeat rows of the first file: 600.00 equals 600, and two missing total
    // times are equal. The VR file does the same to 00123 with 734.5 against 734.50, so 999 is the
    // one row of the first file that survives.
    plain(QStringLiteral("all_cases_CC.csv"),
          "Name,Date,Eye,Modifiers,Total time,Rhexis,Main wound,Check wounds\n"
          "777,2024-03-02,OS,CC,600.00,33,17,9\n"
          "\"Smith, J\",2024-03-05,OD,CC,700,31,16,8\n"
          "888,2024-03-03,OD,CC,,29,14,7\n");
    plain(QStringLiteral("all_cases_VR.csv"),
          "Name,Date,Eye,Modifiers,Total time,Surgical Mode,Skill - Peel,Core\n"
          "00123,2024-03-01,OD,VR,734.5,vitreoretinal,3,400\n"
          "1010,,OS,VR,900,vitreoretinal,,410\n"
          "1011,2024-03-06,OS, VR ,950,,2,\n");
    // A table with only a header adds no rows and no columns, so "Extra" must not turn up; the
    // script skips empty frames for the same reason.
    plain(QStringLiteral("all_cases_empty.csv"), "Name,Date,Eye,Modifiers,Total time,Extra\n");

    const AnalysisTable df = manager()->load_all_procedure_data();

    // The read options decide what can be compared. The identifying columns are read as text so
    // that 00123 keeps its zeros, only an empty cell counts as missing so that "n/a" stays text,
    // and "round_trip" parses numbers exactly so that doubles can be tested for equality. The
    // sorted file list gives the manager's order, since "." sorts before "_"; with another order,
    // keep="last" would keep other rows.
    const char *script = R"PY(
import glob, json, os, sys
import pandas as pd
folder = json.load(sys.stdin)["folder"]
text = {c: str for c in ["Name", "Date", "Eye", "Modifiers", "Surgical Mode"]}
frames = []
for p in sorted(glob.glob(os.path.join(folder, "all_cases*.csv"))):
    df = pd.read_csv(p, dtype=text, keep_default_na=False, na_values=[""],
                     float_precision="round_trip")
    if df.empty:
        continue
    df["source_file"] = os.path.basename(p)
    frames.append(df)
df = pd.concat(frames, ignore_index=True)
keys = [c for c in ["Name", "Date", "Eye", "Total time"] if c in df.columns]
df = df.drop_duplicates(subset=keys, keep="last").reset_index(drop=True)
print(df.to_json(orient="split"))
)PY";
    const ordered_json want = test::run_python_json(script, {{"folder", totals_.toStdString()}});
    // On failure the helper returns null, so this stops the test before the lookups below use a
    // result that is not there.
    ASSERT_TRUE(want.is_object());

    // Same columns (this table keeps source_file last), same rows, same cells.
    QStringList want_columns;
    for (const auto &c : want["columns"])
        want_columns.append(QString::fromStdString(c.get<std::string>()));
    EXPECT_EQ(df.columns().last(), QStringLiteral("source_file"));
    // pandas keeps source_file where the first frame had it, ahead of columns that later files
    // add. Moving the name to the end allows the two orders to be compared directly.
    want_columns.removeAll(QStringLiteral("source_file"));
    want_columns.append(QStringLiteral("source_file"));
    EXPECT_EQ(df.columns(), want_columns);
    // An ASSERT, because the loop below uses this table's row numbers to index the pandas rows.
    ASSERT_EQ(df.row_count(), int(want["data"].size()));

    for (int r = 0; r < df.row_count(); ++r) {
        for (std::size_t c = 0; c < want["columns"].size(); ++c) {
            // The pandas cell is taken by position and this table's cell by name, so the different
            // place of source_file does not matter here.
            const QString name = QString::fromStdString(want["columns"][c].get<std::string>());
            const ordered_json &cell = want["data"][std::size_t(r)][c];
            SCOPED_TRACE(QStringLiteral("row %1, %2").arg(r).arg(name).toStdString());
            if (cell.is_null())
                EXPECT_TRUE(df.is_missing(r, name)) << df.text(r, name).toStdString();
            else if (cell.is_number())
                EXPECT_EQ(df.number(r, name), cell.get<double>());
            else
                EXPECT_EQ(df.text(r, name).toStdString(), cell.get<std::string>());
        }
    }
    // Typing: "n/a" makes Rhexis text; the MRN keeps its zeros.
    EXPECT_FALSE(df.is_numeric(QStringLiteral("Rhexis")));
    // Empty cells do not stop a column from being numeric: this one holds only 3 and 2 beside
    // missing cells.
    EXPECT_TRUE(df.is_numeric(QStringLiteral("Skill - Peel")));
    EXPECT_FALSE(df.is_numeric(QStringLiteral("Surgical Mode")));
    EXPECT_EQ(df.text(0, QStringLiteral("Name")), QStringLiteral("999"));
    EXPECT_TRUE(column(df, QStringLiteral("Name")).contains(QStringLiteral("00123")));
}

TEST_F(AnalysisDataTest, EncryptedTablesAreDecryptedInMemoryOnly)
{
    // Temporary files would go here; it must stay empty.
    QTemporaryDir temp_root;
    // Whether the variable was set is kept apart from its value, since qgetenv gives an empty
    // result both for an unset and for an empty variable. Restoring needs to know which it was.
    const bool had_tmpdir = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray old_tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp_root.path().toUtf8());

    const auto key = handler_of('k');
    encrypted(QStringLiteral("all_cases.csv"),
              "Name,Date,Eye,Modifiers,Total time,Quads\nSECRET-1,2024-01-02,OD,,500,100\n", *key);
    encrypted(QStringLiteral("all_cases_CC.csv"),
              "Name,Date,Eye,Modifiers,Total time,Quads\nSECRET-2,2024-01-03,OS,CC,450,90\n", *key);
    // Taken after the test's own writes, so any later difference comes from reading.
    const QStringList before = snapshot(data_.path());

    auto m = manager(key);
    const AnalysisTable df = m->load_all_procedure_data();
    EXPECT_EQ(column(df, QStringLiteral("Name")),
              (QStringList {QStringLiteral("SECRET-1"), QStringLiteral("SECRET-2")}));
    // Plain names, also for rows read from the encrypted form.
    EXPECT_EQ(column(df, QStringLiteral("source_file")),
              (QStringList {QStringLiteral("all_cases.csv"), QStringLiteral("all_cases_CC.csv")}));
    // Another route through the same encrypted tables: the step is read from the Quads column,
    // which has one value in each. Together with load_master_file below, three ways of reading are
    // covered by the snapshot check.
    EXPECT_EQ(m->get_step_data_across_procedures(QStringLiteral("Phaco")).size(), 2u);
    EXPECT_TRUE(m->load_master_file(path(QStringLiteral("all_cases_CC.csv"))));

    EXPECT_EQ(snapshot(data_.path()), before);
    EXPECT_TRUE(snapshot(temp_root.path()).isEmpty());
    EXPECT_TRUE(lines_.isEmpty());
    // The variable belongs to the whole process and would reach later tests. The checks since it
    // was changed are EXPECTs, which carry on after a failure, so a failed check does not skip
    // this.
    if (had_tmpdir)
        qputenv("TMPDIR", old_tmpdir);
    else
        qunsetenv("TMPDIR");

    // Without a handler the encrypted tables are left out without a word.
    EXPECT_TRUE(manager()->load_all_procedure_data().empty());
    EXPECT_TRUE(lines_.isEmpty());

    // With another key each is left out with one line, and listed as unreadable.
    auto wrong = manager(handler_of('w'));
    EXPECT_TRUE(wrong->load_all_procedure_data().empty());
    const QString twin = path(QStringLiteral("all_cases.csv.enc"));
    ASSERT_EQ(lines_.size(), 2);
    EXPECT_EQ(
        lines_[0],
        QStringLiteral("Error reading encrypted %1: Invalid password or corrupted data").arg(twin));
    ASSERT_EQ(wrong->last_read_failures().size(), 2u);
    // The failure names the encrypted file that was tried, not the plain name used in source_file.
    EXPECT_EQ(wrong->last_read_failures()[0].path, twin);
    EXPECT_EQ(wrong->last_read_failures()[0].message,
              QStringLiteral("Invalid password or corrupted data"));
    // Failed decryption must leave the files as untouched as successful reading did.
    EXPECT_EQ(snapshot(data_.path()), before);
}

TEST_F(AnalysisDataTest, UnreadableAndEmptyTables)
{
    const auto key = handler_of('k');
    // A damaged plain table whose twin reads: the twin's rows, and a line about the plain one.
    plain(QStringLiteral("all_cases.csv"), "Name,Total time\n\"never closed,1\n");
    // The plain file comes first for this manager and is broken, so the twin is read in its place.
    encrypted(QStringLiteral("all_cases.csv"), "Name,Total time\ntwin,1\n", *key);
    // A damaged table without a twin is left out; a table with only its header is skipped.
    plain(QStringLiteral("all_cases_X.csv"), "Name,Total time\na,1,extra\n");
    plain(QStringLiteral("all_cases_Y.csv"), "Name,Total time\n");

    auto m = manager(key);
    const AnalysisTable df = m->load_all_procedure_data();
    EXPECT_EQ(column(df, QStringLiteral("Name")), QStringList {QStringLiteral("twin")});
    // Messages and failures are counted differently. Both damaged plain files give a line, but
    // all_cases.csv was rescued by its twin, so only all_cases_X.csv is listed as a failure. The
    // header-only all_cases_Y.csv appears in neither.
    ASSERT_EQ(lines_.size(), 2);
    EXPECT_TRUE(lines_[0].startsWith(
        QStringLiteral("Error reading %1: Damaged CSV").arg(path(QStringLiteral("all_cases.csv")))))
        << lines_[0].toStdString();
    EXPECT_TRUE(lines_[1].startsWith(QStringLiteral("Error reading %1: Damaged CSV")
                                         .arg(path(QStringLiteral("all_cases_X.csv")))))
        << lines_[1].toStdString();
    ASSERT_EQ(m->last_read_failures().size(), 1u);
    EXPECT_EQ(m->last_read_failures()[0].path, path(QStringLiteral("all_cases_X.csv")));

    // Nothing with rows: an empty table without columns.
    QFile::remove(path(QStringLiteral("all_cases.csv")));
    QFile::remove(path(QStringLiteral("all_cases.csv.enc")));
    QFile::remove(path(QStringLiteral("all_cases_X.csv")));
    // all_cases_Y.csv is still there, yet its header does not give the result any columns. The
    // same manager is used again to show that the failure list describes the latest load: the
    // entry for all_cases_X.csv is gone.
    const AnalysisTable none = m->load_all_procedure_data();
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.column_count(), 0);
    EXPECT_TRUE(m->last_read_failures().empty());
}

// load_master_file keeps what it read for a path, while load_all_procedure_data reads the files
// and touches that cache only when asked to reload.
TEST_F(AnalysisDataTest, MasterFileIsCachedUntilAForcedReload)
{
    const QString master = path(QStringLiteral("all_cases_CC.csv"));
    plain(QStringLiteral("all_cases_CC.csv"), "Name,Total time\nfirst,1\n");
    auto m = manager();
    std::optional<AnalysisTable> t = m->load_master_file(master);
    ASSERT_TRUE(t);
    EXPECT_EQ(column(*t, QStringLiteral("Name")), QStringList {QStringLiteral("first")});
    // A single table comes back with its own columns; source_file is added when tables are
    // stacked.
    EXPECT_FALSE(t->has_column(QStringLiteral("source_file")));

    // A changed file is not read again; what the caller does with its copy stays its own.
    plain(QStringLiteral("all_cases_CC.csv"), "Name,Total time\nsecond,2\n");
    // Adds a row to the caller's table. Were the cached table shared rather than copied, "mine"
    // would show up in the next read.
    t->append_row({Cell::of_text(QStringLiteral("mine")), Cell::empty()});
    EXPECT_EQ(column(*m->load_master_file(master), QStringLiteral("Name")),
              QStringList {QStringLiteral("first")});
    // load_all_procedure_data never uses the cache, and a forced reload empties it.
    m->load_all_procedure_data();
    EXPECT_EQ(column(*m->load_master_file(master), QStringLiteral("Name")),
              QStringList {QStringLiteral("first")});
    // Passing true drops the cached table, so the next load_master_file goes to the disk and finds
    // "second".
    m->load_all_procedure_data(true);
    EXPECT_EQ(column(*m->load_master_file(master), QStringLiteral("Name")),
              QStringList {QStringLiteral("second")});

    // A file that does not exist gives no table at all, unlike the header-only file below, which
    // gives a table without rows.
    EXPECT_FALSE(m->load_master_file(path(QStringLiteral("all_cases_none.csv"))));
    // A header-only table is still a table.
    plain(QStringLiteral("all_cases_E.csv"), "Name,Total time\n");
    EXPECT_TRUE(m->load_master_file(path(QStringLiteral("all_cases_E.csv")))->empty());
}

// One cell that is not a number makes its whole column text, but number() and numbers() still read
// the cells that are. Rhexis holds "n/a" and 12.5: the column is text, row 0 has no number, row 1
// gives 12.5, and numbers() returns just that one value.
TEST(AnalysisTable, ColumnsAreTypedAsAWhole)
{
    const AnalysisTable t = AnalysisTable::from_csv(
        "Name,Date,Eye,Modifiers,Total time,Rhexis,Surgical Mode,Skill - Peel,Note\n"
        "00123,2024-01-02,OD,CC,83.20,n/a,anterior,3,\n"
        "0456,2024-01-03,OS,,90,12.5,,4,\n");
    EXPECT_EQ(t.text(0, QStringLiteral("Name")), QStringLiteral("00123"));
    // Both names consist of digits and would parse as numbers; the column is text all the same, or
    // 00123 would lose its zeros.
    EXPECT_FALSE(t.is_numeric(QStringLiteral("Name")));
    EXPECT_FALSE(t.is_numeric(QStringLiteral("Date")));
    EXPECT_TRUE(t.is_numeric(QStringLiteral("Total time")));
    EXPECT_EQ(t.number(0, QStringLiteral("Total time")), 83.2);
    // Numeric cells are shown from their value, not as written in the file, so 83.20 reads back as
    // 83.2.
    EXPECT_EQ(t.text(0, QStringLiteral("Total time")), QStringLiteral("83.2"));
    EXPECT_FALSE(t.is_numeric(QStringLiteral("Rhexis")));
    EXPECT_FALSE(t.number(0, QStringLiteral("Rhexis")));
    EXPECT_EQ(t.number(1, QStringLiteral("Rhexis")), 12.5);
    EXPECT_EQ(t.numbers(QStringLiteral("Rhexis")), std::vector<double> {12.5});
    EXPECT_TRUE(t.is_numeric(QStringLiteral("Skill - Peel")));
    EXPECT_TRUE(t.is_numeric(QStringLiteral("Note"))); // nothing but empty cells
    EXPECT_FALSE(t.is_numeric(QStringLiteral("Surgical Mode")));
    EXPECT_TRUE(t.is_missing(1, QStringLiteral("Modifiers")));
    // Asking for an unknown column is not an error: its cells are missing, it has no numbers, and
    // unlike a column of empty cells it is not numeric.
    EXPECT_TRUE(t.is_missing(0, QStringLiteral("No such column")));
    EXPECT_FALSE(t.is_numeric(QStringLiteral("No such column")));
    EXPECT_TRUE(t.numbers(QStringLiteral("No such column")).empty());
}

// Stacking retypes a column that is numeric in one table and text in another, and dropping
// copies treats 0 and -0 as one time and two missing times as equal.
TEST(AnalysisTable, StackedTablesAndTheirCopies)
{
    std::vector<std::pair<AnalysisTable, QString>> parts;
    // The tables already have a source_file column; the label given with each part must replace
    // "stale", not stand beside it.
    parts.emplace_back(AnalysisTable::from_csv("Name,Total time,X,source_file\n"
                                               "a,0,1,stale\n"
                                               "b,5,2.50,stale\n"),
                       QStringLiteral("A"));
    parts.emplace_back(AnalysisTable::from_csv("Name,Total time,X,Y\n"
                                               "a,-0.0,n/a,7\n"
                                               "c,,3,\n"
                                               "c,,3,8\n"),
                       QStringLiteral("B"));
    AnalysisTable t = AnalysisTable::stack(std::move(parts), QStringLiteral("source_file"));
    EXPECT_EQ(t.columns(), (QStringList {"Name", "Total time", "X", "Y", "source_file"}));
    EXPECT_FALSE(t.is_numeric(QStringLiteral("X")));
    // X is numeric in the first table, so 2.50 had already become 2.5 there. When "n/a" from the
    // second table turns the stacked column into text, the earlier numbers are written out as "1"
    // and "2.5".
    EXPECT_EQ(column(t, QStringLiteral("X")), (QStringList {"1", "2.5", "n/a", "3", "3"}));
    EXPECT_EQ(column(t, QStringLiteral("Y")), (QStringList {"", "", "7", "", "8"}));
    EXPECT_EQ(column(t, QStringLiteral("source_file")), (QStringList {"A", "A", "B", "B", "B"}));

    const AnalysisTable before = t;
    EXPECT_EQ(t.rows_at({0, 1, 2, 3, 4}), before); // missing cells compare equal
    // rows_at follows the order of the indexes it is given, not that of the table; sorting by date
    // can be built on that.
    EXPECT_EQ(column(t.rows_at({4, 0}), QStringLiteral("Name")), (QStringList {"c", "a"}));

    t.drop_duplicates_keep_last({QStringLiteral("Name"), QStringLiteral("Total time")});
    // Of a/0, b/5, a/-0, c/missing and c/missing, the first a and the first c go. The Y values 7
    // and 8 show that the later copies are the ones kept.
    EXPECT_EQ(column(t, QStringLiteral("Name")), (QStringList {"b", "a", "c"}));
    EXPECT_EQ(column(t, QStringLiteral("Y")), (QStringList {"", "7", "8"}));
    EXPECT_EQ(column(t, QStringLiteral("source_file")), (QStringList {"A", "B", "B"}));
    EXPECT_FALSE(t == before);

    // A numeric column counts a cell that is not a number as missing.
    AnalysisTable typed({"Name", "Time"},
                        {AnalysisTable::ColumnKind::Text, AnalysisTable::ColumnKind::Number});
    // The kinds are fixed in advance here, so each cell is converted as it is added: the number 12
    // becomes the text "12", "n/a" becomes missing and "83.20" becomes a number.
    typed.append_row({Cell::of_number(12), Cell::of_text("n/a")});
    typed.append_row({Cell::of_text("x"), Cell::of_text("83.20")});
    EXPECT_EQ(column(typed, QStringLiteral("Name")), (QStringList {"12", "x"}));
    EXPECT_TRUE(typed.is_missing(0, QStringLiteral("Time")));
    EXPECT_EQ(typed.number(1, QStringLiteral("Time")), 83.2);
}

// Eight cases for the filters: name, date, modifier.
AnalysisTable filter_fixture()
{
    // Each row is there for a rule: b has spaces around its modifier, c has no date, d has a
    // lower-case modifier and an earlier year, e and h have no modifier, and f has a combined one.
    // One-letter names let a result be written as a short string such as "abcg".
    return AnalysisTable::from_csv("Name,Date,Eye,Modifiers,Total time\n"
                                   "a,2024-01-05,OD,CC,1\n"
                                   "b,2024-02-01,OD, CC ,2\n"
                                   "c,,OS,CC,3\n"
                                   "d,2023-12-31,OS,cc,4\n"
                                   "e,2024-01-05,OD,,5\n"
                                   "f,2024-01-04,OS,CC+R,6\n"
                                   "g,2024-01-05,OS,CC,7\n"
                                   "h,2024-01-04,OD,,8\n");
}

TEST(AnalysisFilter, ModifierAndDateBounds)
{
    const AnalysisTable df = filter_fixture();
    struct Case
    {
        // For the modifier, no value and an empty string mean different things: no value lets all
        // cases through, an empty string picks those without a modifier.
        std::optional<QString> modifier, from, to;
        QString names;
    };
    const auto none = std::optional<QString>();
    // "CC" leaves out f, because "CC+R" is compared as a whole. Case c has no date and drops out
    // as soon as either bound is given: from 2024-01-05 leaves a, b, e and g, and up to 2024-01-05
    // leaves all but b, which is later, and c.
    const Case cases[] = {
        {none, none, none, QStringLiteral("abcdefgh")},
        {QStringLiteral("All Cases"), none, none, QStringLiteral("abcdefgh")},
        {QStringLiteral("CC"), none, none, QStringLiteral("abcg")}, // trimmed, case-sensitive
        {QStringLiteral("cc"), none, none, QStringLiteral("d")},
        {QString(), none, none, QStringLiteral("eh")}, // the standard procedure
        {QStringLiteral("Zeta"), none, none, QString()},
        {none, QStringLiteral("2024-01-05"), none, QStringLiteral("abeg")}, // inclusive
        {none, none, QStringLiteral("2024-01-05"), QStringLiteral("adefgh")}, // inclusive
        {none, QStringLiteral("2024-01-04"), QStringLiteral("2024-01-04"), QStringLiteral("fh")},
        {QStringLiteral("CC"), QStringLiteral("2024-01-01"), none, QStringLiteral("abg")},
        {none, none, QStringLiteral("2000-01-01"), QString()},
    };
    for (const Case &c : cases) {
        const AnalysisTable t
            = AnalysisDataManager::get_filtered_data(df, c.modifier, c.from, c.to);
        EXPECT_EQ(column(t, QStringLiteral("Name")).join(QString()), c.names)
            << c.modifier.value_or(QStringLiteral("-")).toStdString() << " "
            << c.from.value_or(QStringLiteral("-")).toStdString() << " "
            << c.to.value_or(QStringLiteral("-")).toStdString();
        // The columns stay even when no row passes, so callers can look them up in an empty
        // result.
        EXPECT_EQ(t.columns(), df.columns());
    }

    // Without a "Date" column the bounds have nothing to compare.
    const AnalysisTable undated = AnalysisTable::from_csv("Name,Modifiers\nx,CC\ny,\n");
    EXPECT_EQ(AnalysisDataManager::get_filtered_data(undated, std::nullopt,
                                                     QStringLiteral("2024-01-01"), std::nullopt)
                  .row_count(),
              2);
    EXPECT_TRUE(
        AnalysisDataManager::get_filtered_data({}, QStringLiteral("CC"), std::nullopt, std::nullopt)
            .empty());
}

TEST(AnalysisFilter, DateOrderIsStableWithUndatedCasesLast)
{
    const AnalysisTable df = filter_fixture();
    AnalysisTable t = filter_in_date_order(df, {});
    // d is from 2023, f and h share 2024-01-04, a, e and g share 2024-01-05, b is from February
    // and c has no date. Rows of the same day keep their order in the table.
    EXPECT_EQ(column(t, QStringLiteral("Name")).join(QString()), QStringLiteral("dfhaegbc"));
    // A from bound applies whenever it is given, also in 2000 or earlier.
    t = filter_in_date_order(df,
                             {QStringLiteral("CC"), QStringLiteral("1999-01-01"), std::nullopt});
    // Every dated CC case is later than 1999, so the bound removes only c, which has no date. That
    // makes it visible that the bound was applied.
    EXPECT_EQ(column(t, QStringLiteral("Name")).join(QString()), QStringLiteral("agb"));
    t = filter_in_date_order(df, {std::nullopt, std::nullopt, QStringLiteral("2024-01-04")});
    EXPECT_EQ(column(t, QStringLiteral("Name")).join(QString()), QStringLiteral("dfh"));
    EXPECT_TRUE(filter_in_date_order({}, {}).empty());
}

TEST(AnalysisFilter, WindowBoundsAndModifierChoices)
{
    // A start date in the year 2000 gives no bound at all, rather than an early one. The
    // difference matters for cases without a date, which any bound would drop.
    EXPECT_FALSE(start_date_bound(QDate(2000, 1, 1)));
    EXPECT_FALSE(start_date_bound(QDate(2000, 6, 1)));
    EXPECT_FALSE(start_date_bound(QDate(2000, 12, 31)));
    EXPECT_EQ(start_date_bound(QDate(2001, 1, 1)), QStringLiteral("2001-01-01"));
    EXPECT_EQ(start_date_bound(QDate(2024, 3, 9)), QStringLiteral("2024-03-09"));
    EXPECT_EQ(end_date_bound(QDate(2024, 12, 31)), QStringLiteral("2024-12-31"));

    const AnalysisTable df = AnalysisTable::from_csv(
        "Name,Modifiers\na,Zeta\nb, CC \nc,\nd,alpha\ne,CC\nf,CC+R\ng,Éclat\n");
    // "All Cases" leads the list. " CC " and "CC" become one entry after trimming, and the row
    // without a modifier adds none. The rest is in character code order, so capitals come before
    // "alpha" and the accented "É" comes last.
    EXPECT_EQ(
        modifier_choices(df),
        (QStringList {QStringLiteral("All Cases"), QStringLiteral("CC"), QStringLiteral("CC+R"),
                      QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("Éclat")}));
    EXPECT_EQ(modifier_choices(AnalysisTable::from_csv("Name\na\n")),
              QStringList {QStringLiteral("All Cases")});
    EXPECT_EQ(modifier_choices({}), QStringList {QStringLiteral("All Cases")});
}

TEST(AnalysisDataManager, SharedSteps)
{
    // Maps a step to the procedures whose "base_steps" name it, keeping the steps with at least
    // two entries.
    const auto shared = [](const char *json) {
        return AnalysisDataManager::find_shared_steps(ordered_json::parse(json));
    };
    // y is named by all three procedures; x and z are named once each and are left out.
    EXPECT_EQ(shared(R"({"A": {"base_steps": ["x", "y"]}, "B": {"base_steps": ["y", "z"]},
                         "C": {"base_steps": ["y"]}})"),
              (SharedSteps {{QStringLiteral("y"),
                             {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}}}));
    // A step named twice in one list counts twice; an absent list counts as empty.
    EXPECT_EQ(shared(R"({"P": {"base_steps": ["a", "a"]}, "Q": {}, "R": {"base_steps": null}})"),
              (SharedSteps {{QStringLiteral("a"), {QStringLiteral("P"), QStringLiteral("P")}}}));
    // Steps in the order first met.
    EXPECT_EQ(shared(R"({"A": {"base_steps": ["s2", "s1"]}, "B": {"base_steps": ["s1", "s2"]}})"),
              (SharedSteps {{QStringLiteral("s2"), {QStringLiteral("A"), QStringLiteral("B")}},
                            {QStringLiteral("s1"), {QStringLiteral("A"), QStringLiteral("B")}}}));
    // Neither lists without a common step nor JSON that is not an object is an error; both give an
    // empty result.
    EXPECT_TRUE(shared(R"({"A": {"base_steps": ["x"]}, "B": {"base_steps": ["y"]}})").empty());
    EXPECT_TRUE(shared("[]").empty());
}

TEST_F(AnalysisDataTest, OneStepAcrossProcedures)
{
    // Five cases hold the rules for one step: p1 has a time but no modifier, p2 has no time, and
    // p3 below has "n/a" in its place. The last table has neither names, dates nor modifiers.
    plain(QStringLiteral("all_cases.csv"),
          "Name,Date,Eye,Modifiers,Total time,Quads,Rhexis\n"
          "p1,2024-01-01,OD,,500,100.5,30\n"
          "p2,2024-01-02,OS,,510,,31\n");
    plain(QStringLiteral("all_cases_CC.csv"),
          "Name,Date,Eye,Modifiers,Total time,Quads\n"
          "p3,2024-01-03,OD, CC ,520,n/a\n"
          "p4,2024-01-04,OS,CC,530,90\n");
    plain(QStringLiteral("all_cases_Z.csv"), "Total time,Quads\n540,80\n");

    auto m = manager();
    // "Phaco" is read from the Quads column. Rows without a number are skipped, so p2 and p3 are
    // missing, and values come in file order. A missing modifier is reported as "Unknown", whether
    // the cell is empty (p1) or the column is absent (80.0), while a missing date or name stays an
    // empty string.
    EXPECT_EQ(
        m->get_step_data_across_procedures(QStringLiteral("Phaco")),
        (StepTimeTable {
            {100.5, QStringLiteral("Unknown"), QStringLiteral("2024-01-01"), QStringLiteral("p1")},
            {90.0, QStringLiteral("CC"), QStringLiteral("2024-01-04"), QStringLiteral("p4")},
            {80.0, QStringLiteral("Unknown"), QString(), QString()},
        }));
    // Only the first table has this column; the other two add nothing and cause no error.
    EXPECT_EQ(m->get_step_data_across_procedures(QStringLiteral("Rhexis")).size(), 2u);
    EXPECT_TRUE(m->get_step_data_across_procedures(QStringLiteral("Cortex")).empty());
    // The column's own name works as well as the step name and finds the same number of values.
    EXPECT_TRUE(m->get_step_data_across_procedures(QStringLiteral("Quads")).size() == 3u);
}

} // namespace
} // namespace tvm
