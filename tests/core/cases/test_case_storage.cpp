/*
 * Checks how CaseStorage keeps a table or JSON document as a plain file or as an encrypted twin,
 * and how it chooses, writes, migrates and removes the two forms. The fixture joins a storage to a
 * key and a scratch data folder, and tests switch the form in force by flipping `encrypt`, which
 * the storage asks for through a callback. They place plain files, good twins or twins of another
 * key side by side, then compare results, printed lines and folder contents. Data that can't be
 * read has to survive the writes and the migration byte for byte. Printed text is caught by
 * starting the capture before the call under test.
 */
#include "base/app_paths.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using tvm::CaseStorage;
using tvm::CaseTable;
using tvm::EncryptionHandler;
using tvm::test::read_file;
using tvm::test::write_file;

namespace {

// The two tables differ in the name of their single row, so a test can tell which form was read.
const QByteArray PLAIN_ROWS = "Name,Date,Eye,Modifiers,Total time\nplain,2024-01-01,OD,,10.0\n";
const QByteArray TWIN_ROWS = "Name,Date,Eye,Modifiers,Total time\ntwin,2024-01-02,OS,,20.0\n";

// Holds one table path, its twin path and two keys: `handler` is the storage's own, `stranger`
// makes twins that the storage can't decrypt.
class CaseStorageTest : public ::testing::Test
{
protected:
    CaseStorageTest()
    {
        storage.set_encryption_handler(handler);
        // The callback captures the fixture and reads the flag at each call, so changing `encrypt`
        // takes effect without setting up the storage again.
        storage.set_encryption_setting([this] { return encrypt; });
        // Computed in the body because the path lies in the data folder, which `data` must have
        // set up first.
        table_path = CaseStorage::get_csv_filename(QString());
        twin = CaseStorage::twin_path(table_path);
    }

    static std::shared_ptr<const EncryptionHandler> make_handler(char fill)
    {
        // A key of 32 equal bytes: two calls with the same letter give handlers that can read each
        // other's files, different letters don't.
        return std::make_shared<const EncryptionHandler>(
            EncryptionHandler::from_key(QByteArray(32, fill)));
    }

    void write_twin(const QString &path, const QByteArray &plain, const EncryptionHandler &key)
    {
        write_file(path, key.encrypt_data(plain));
    }

    QString only_name(const std::optional<CaseTable> &t)
    {
        return t && t->row_count() == 1 ? t->cell(0, "Name").text : QStringLiteral("<none>");
    }

    // Everything in the folder, so that tests can prove nothing was written or removed.
    QMap<QString, QByteArray> snapshot(const QString &folder)
    {
        QMap<QString, QByteArray> files;
        const QDir dir(folder);
        // Hidden files are included so that a temporary file left behind shows up. Subfolders are
        // not entered; the table folder needs a snapshot of its own.
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
            files.insert(name, read_file(dir.filePath(name)));
        return files;
    }

    // Declared first, so the folder is there before the storage is built and goes away after it.
    tvm::test::ScopedDataDir data;
    std::shared_ptr<const EncryptionHandler> handler = make_handler('k');
    std::shared_ptr<const EncryptionHandler> stranger = make_handler('x');
    bool encrypt = false;
    CaseStorage storage;
    QString table_path;
    QString twin;
};

} // namespace

TEST_F(CaseStorageTest, CsvFileNameFromModifier)
{
    const QString totals = QDir(data.path()).filePath("Total_Cases");
    // Letters, also non-ASCII ones, digits, underscore and hyphen are kept and the rest is
    // dropped: "CC+R" and " CC R " lead to the same table. A blank modifier gives the plain name,
    // while "+/." isn't blank but loses all its characters, so the underscore before it stays.
    const std::pair<QString, QString> cases[] = {
        {"", "all_cases.csv"},
        {"  \t", "all_cases.csv"},
        {"CC", "all_cases_CC.csv"},
        {"CC+R", "all_cases_CCR.csv"},
        {" CC R ", "all_cases_CCR.csv"},
        {"+/.", "all_cases_.csv"},
        {"../../etc/x", "all_cases_etcx.csv"},
        {QString::fromUtf8("Ré_2-ß 眼"), QString::fromUtf8("all_cases_Ré_2-ß眼.csv")},
    };
    for (const auto &[modifier, name] : cases) {
        const QString path = CaseStorage::get_csv_filename(modifier);
        EXPECT_EQ(QFileInfo(path).fileName(), name) << modifier.toStdString();
        // Dots and slashes are dropped from the modifier, so "../../etc/x" can't lead out of the
        // table folder.
        EXPECT_EQ(QFileInfo(path).absolutePath(), totals);
    }
}

TEST_F(CaseStorageTest, EncryptionInForceNeedsHandlerAndSetting)
{
    EXPECT_FALSE(storage._encryption_active());
    encrypt = true;
    EXPECT_TRUE(storage._encryption_active()); // asked afresh every time

    // Both parts are needed: a setting without a handler has no key to encrypt with, and a handler
    // without a setting counts as off.
    CaseStorage without_handler;
    without_handler.set_encryption_setting([] { return true; });
    EXPECT_FALSE(without_handler._encryption_active());

    CaseStorage without_setting;
    without_setting.set_encryption_handler(handler);
    EXPECT_FALSE(without_setting._encryption_active());
}

TEST_F(CaseStorageTest, ReadingChoosesTheFormInForceFirst)
{
    write_file(table_path, PLAIN_ROWS);
    write_twin(twin, TWIN_ROWS, *handler);
    const auto before = snapshot(QFileInfo(table_path).absolutePath());

    // With both forms present the setting decides; the order of the files on disk plays no part.
    encrypt = true;
    EXPECT_EQ(only_name(storage._load_csv_dataframe(table_path)), "twin");
    encrypt = false;
    EXPECT_EQ(only_name(storage._load_csv_dataframe(table_path)), "plain");

    // Only the twin: read whatever the setting says.
    QFile::remove(table_path);
    EXPECT_EQ(only_name(storage._load_csv_dataframe(table_path)), "twin");
    encrypt = true;
    EXPECT_EQ(only_name(storage._load_csv_dataframe(table_path)), "twin");
    // This call takes the path of the twin itself and doesn't look for a plain file.
    EXPECT_EQ(storage._read_csv_encrypted(twin).cell(0, "Name").text, "twin");

    // Reading never writes or removes anything.
    write_file(table_path, PLAIN_ROWS);
    // The plain file was removed by the test, not by the storage, and had to be put back to make
    // this comparison fair.
    EXPECT_EQ(snapshot(QFileInfo(table_path).absolutePath()), before);
}

TEST_F(CaseStorageTest, ReadingFallsBackAndPrintsEachFailure)
{
    // While encryption is on the twin is the data: one of another key is not replaced by the
    // plain leftover beside it, which is reported and never read.
    write_file(table_path, PLAIN_ROWS);
    // The twin carries a key the storage doesn't have, so it can be seen but not read.
    write_twin(twin, TWIN_ROWS, *stranger);
    encrypt = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(only_name(storage._load_csv_dataframe(table_path)), "<none>");
    // The order matters: the leftover is reported first, then the failure to decrypt. Falling back
    // to the plain rows would silently show outdated data.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ("Ignoring the plain copy left beside an encrypted CSV: " + table_path
               + "\nError loading encrypted CSV " + twin + ": Invalid password or corrupted data\n")
                  .toStdString());
    // With encryption off the plain file comes first.
    encrypt = false;
    EXPECT_EQ(only_name(storage._load_csv_dataframe(table_path)), "plain");

    // A damaged plain file and a good twin while encryption is off.
    encrypt = false;
    write_file(table_path, "Name,Date\n\"open\n");
    write_twin(twin, TWIN_ROWS, *handler);
    testing::internal::CaptureStdout();
    EXPECT_EQ(only_name(storage._load_csv_dataframe(table_path)), "twin");
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.startsWith("Error loading CSV " + table_path + ": Damaged CSV"))
        << out.toStdString();
    // One line for the one failure; the successful read of the twin prints nothing.
    EXPECT_EQ(out.count('\n'), 1);

    // Both fail: absent.
    encrypt = false;
    // The plain file is still the damaged one, so each form fails once and prints one line.
    write_twin(twin, TWIN_ROWS, *stranger);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(storage._load_csv_dataframe(table_path));
    EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStdout()).count('\n'), 2);
    // Reading the twin directly throws, while _load_csv_dataframe() turns the same failure into a
    // printed line and no table.
    EXPECT_THROW(storage._read_csv_encrypted(twin), tvm::Error);

    // A twin and no handler: the twin is not a candidate and is named as the reason.
    QFile::remove(table_path);
    CaseStorage no_handler;
    testing::internal::CaptureStdout();
    // Without a handler the twin is named in the message, so that an empty result isn't taken for
    // a missing table.
    EXPECT_FALSE(no_handler._load_csv_dataframe(table_path));
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        ("Encrypted CSV found but no encryption handler available: " + twin + "\n").toStdString());

    // Nothing at all: absent, silently.
    QFile::remove(twin);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(storage._load_csv_dataframe(table_path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CaseStorageTest, EveryWriteLeavesExactlyOneForm)
{
    const CaseTable table = CaseTable::parse(PLAIN_ROWS);
    const QString folder = QFileInfo(table_path).absolutePath();
    // The sequence covers both switches as well as a second write in the same form, where the
    // existing twin is written over.
    for (const bool on : {false, true, true, false, true}) {
        encrypt = on;
        storage._save_csv_dataframe(table, table_path);
        EXPECT_EQ(QFileInfo::exists(table_path), !on);
        EXPECT_EQ(QFileInfo::exists(twin), on);
        const QByteArray written
            = on ? handler->decrypt_data(read_file(twin)) : read_file(table_path);
        // The decrypted twin must equal the plain text exactly, so switching the form doesn't
        // change the content.
        EXPECT_EQ(written, table.to_csv());
        // Writes go through hidden temporary files with this prefix; none may be left once the
        // call returns.
        EXPECT_EQ(QDir(folder).entryList({".tvm-*"}, QDir::Files | QDir::Hidden).size(), 0);
    }

    // JSON documents follow the same rules and report the path written.
    nlohmann::ordered_json doc = {{"version", "1.0"}, {"name", "J\xc3\xb6rg"}};
    const QString case_file = data.file("case.casedata");
    encrypt = false;
    EXPECT_EQ(storage._save_json_file(doc, case_file), case_file);
    EXPECT_EQ(read_file(case_file), tvm::to_json_bytes(doc));
    encrypt = true;
    // The caller passes the plain path and gets back the one really written, here with ".enc".
    EXPECT_EQ(storage._save_json_file(doc, case_file), case_file + ".enc");
    EXPECT_FALSE(QFileInfo::exists(case_file));
    EXPECT_EQ(handler->decrypt_data(read_file(case_file + ".enc")), tvm::to_json_bytes(doc));
    EXPECT_EQ(storage.load_json_file(case_file), doc);
    encrypt = false;
    EXPECT_EQ(storage.load_json_file(case_file), doc); // only the twin is left
    // Writing plain again removes the twin; if it stayed, a later read with encryption on would
    // return the older document.
    EXPECT_EQ(storage._save_json_file(doc, case_file), case_file);
    EXPECT_FALSE(QFileInfo::exists(case_file + ".enc"));
}

TEST_F(CaseStorageTest, WriteRefusesWhenTheTwinDoesNotDecrypt)
{
    write_file(table_path, PLAIN_ROWS);
    write_twin(twin, TWIN_ROWS, *stranger);
    const QString json_path = data.file("case.casedata");
    write_twin(json_path + ".enc", "{}", *stranger);
    // Two snapshots, because the tables lie in a subfolder that the one of the data folder doesn't
    // enter.
    const auto before_tables = snapshot(QFileInfo(table_path).absolutePath());
    const auto before_data = snapshot(data.path());

    // Both settings put the twin at risk: an encrypted write would replace it and a plain one
    // would remove it. A twin that can't be read may hold rows that exist nowhere else, so the
    // write has to fail first.
    for (const bool on : {false, true}) {
        encrypt = on;
        try {
            storage._save_csv_dataframe(CaseTable::parse(TWIN_ROWS), table_path);
            // Reached only if the save didn't throw; the catch below then has nothing to check.
            ADD_FAILURE() << "table written over a twin that does not decrypt";
        } catch (const tvm::Error &e) {
            EXPECT_EQ(e.message(), "Invalid password or corrupted data");
        }
        EXPECT_THROW(storage._save_json_file({{"a", 1}}, json_path), tvm::Error);
        // Creating a template is a write as well and must not replace existing data with an empty
        // table.
        EXPECT_THROW(storage.create_csv_template(table_path, {"Rhexis"}), tvm::Error);
        EXPECT_EQ(snapshot(QFileInfo(table_path).absolutePath()), before_tables);
        EXPECT_EQ(snapshot(data.path()), before_data);
    }

    // Without any handler a twin cannot be checked, so it is not replaced either.
    CaseStorage no_handler;
    EXPECT_THROW(no_handler._save_csv_dataframe(CaseTable::parse(TWIN_ROWS), table_path),
                 tvm::Error);
    EXPECT_EQ(snapshot(QFileInfo(table_path).absolutePath()), before_tables);
}

TEST_F(CaseStorageTest, TemplateFollowsTheFormInForce)
{
    // The template turns steps into columns and drops repeats: Phaco becomes Quads, so the later
    // Quads adds nothing, and "Hydrate/Check wounds" becomes "Check wounds". Four steps give three
    // columns.
    const QStringList steps = {"Main wound", "Phaco", "Hydrate/Check wounds", "Quads"};
    encrypt = true;
    testing::internal::CaptureStdout();
    storage.create_csv_template(table_path, steps);
    // The message names the plain path even though the twin is what was written.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ("Created new CSV template: " + table_path + "\n").toStdString());
    EXPECT_FALSE(QFileInfo::exists(table_path));
    // The check counts either form, so an encrypted table isn't taken for a missing one.
    EXPECT_TRUE(CaseStorage::table_exists(table_path));

    const auto back = storage._load_csv_dataframe(table_path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->columns(),
              (QStringList {"Name", "Date", "Eye", "Modifiers", "Total time", "Main wound", "Quads",
                            "Check wounds"}));
    EXPECT_EQ(back->row_count(), 0);
    EXPECT_EQ(handler->decrypt_data(read_file(twin)), back->to_csv());
}

TEST_F(CaseStorageTest, StartUpMigrationEncryptsPlainTables)
{
    const QString folder = QFileInfo(table_path).absolutePath();
    auto in_totals = [&](const QString &name) {
        return QDir(folder).filePath(name);
    };
    // Only plain: becomes its twin (numbers in the written form).
    write_file(in_totals("all_cases.csv"), "Name,Total time\n007,83.20\n");
    // Plain and a good twin: the twin wins, the plain copy goes.
    write_file(in_totals("all_cases_CC.csv"), PLAIN_ROWS);
    // The twin is readable here, so it is taken as the current data and the plain copy as a
    // leftover.
    write_twin(in_totals("all_cases_CC.csv.enc"), TWIN_ROWS, *handler);
    // Plain and a twin of another key: both stay.
    write_file(in_totals("all_cases_VR.csv"), PLAIN_ROWS);
    write_twin(in_totals("all_cases_VR.csv.enc"), TWIN_ROWS, *stranger);
    // A damaged plain table stays; another file is not a case table.
    write_file(in_totals("all_cases_X.csv"), "Name,Total time\n1\n");
    write_file(in_totals("notes.csv"), "a\n");

    // Off: nothing happens.
    const auto before = snapshot(folder);
    testing::internal::CaptureStdout();
    storage._migrate_plaintext_to_encrypted();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(snapshot(folder), before);

    encrypt = true;
    testing::internal::CaptureStdout();
    storage._migrate_plaintext_to_encrypted();
    const QStringList lines = QString::fromStdString(testing::internal::GetCapturedStdout())
                                  .split('\n', Qt::SkipEmptyParts);
    // Four tables but three lines: the one with a good twin loses its plain copy without a
    // message. The lines come in the order of the file names.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "Encrypted at rest: all_cases.csv");
    EXPECT_TRUE(lines[1].startsWith("Migration skipped for " + in_totals("all_cases_VR.csv")
                                    + ": Invalid password or corrupted data"));
    EXPECT_TRUE(lines[2].startsWith("Migration skipped for " + in_totals("all_cases_X.csv")
                                    + ": Damaged CSV"));

    EXPECT_FALSE(QFileInfo::exists(in_totals("all_cases.csv")));
    // The table is parsed and written anew, not encrypted byte for byte: 83.20 becomes 83.2, while
    // the name 007 stays text and keeps its zeros.
    EXPECT_EQ(handler->decrypt_data(read_file(in_totals("all_cases.csv.enc"))),
              "Name,Total time\n007,83.2\n");
    EXPECT_FALSE(QFileInfo::exists(in_totals("all_cases_CC.csv")));
    // The rows are still those of the twin, so the plain copy was neither merged into it nor
    // written over it.
    EXPECT_EQ(handler->decrypt_data(read_file(in_totals("all_cases_CC.csv.enc"))), TWIN_ROWS);
    // Which of the two is current can't be decided without reading the twin, so neither may be
    // touched.
    EXPECT_EQ(read_file(in_totals("all_cases_VR.csv")), before["all_cases_VR.csv"]);
    EXPECT_EQ(read_file(in_totals("all_cases_VR.csv.enc")), before["all_cases_VR.csv.enc"]);
    // The row has one field under a header of two. A table that can't be parsed stays as it is, so
    // its content can still be rescued.
    EXPECT_EQ(read_file(in_totals("all_cases_X.csv")), before["all_cases_X.csv"]);
    EXPECT_EQ(read_file(in_totals("notes.csv")), "a\n");
}

TEST_F(CaseStorageTest, RemovingALeftoverForm)
{
    const QString path = data.file("left.csv");
    testing::internal::CaptureStdout();
    // A missing file isn't a failure, so the capture also covers this call and must stay empty.
    storage._remove_stale(path, true); // missing: nothing to do, nothing printed
    write_file(path, "secret");
    storage._remove_stale(path, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(QFileInfo::exists(path));

    // A failure is printed and otherwise ignored.
    ASSERT_TRUE(QDir(data.path()).mkpath("busy.csv/inner"));
    // The path is now a folder with something in it, which can't be removed like a file; this
    // forces the failure without changing permissions.
    testing::internal::CaptureStdout();
    storage._remove_stale(data.file("busy.csv"));
    EXPECT_TRUE(QString::fromStdString(testing::internal::GetCapturedStdout())
                    .startsWith("Could not remove stale file " + data.file("busy.csv") + ": "));
}
