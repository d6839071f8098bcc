/*
 * Tests AuditLogger with real files: how rows are formatted, filtered, exported, encrypted and
 * recovered. While encryption is not in force, rows go to a plain CSV; otherwise each row becomes
 * its own token in a journal. encrypt_log and recover fold plain rows, journal and any existing
 * encrypted log into one encrypted file, and reports merge the stores for reading. Console sink
 * and clock are static state of the logger, so the fixture has to put them back after each test.
 */
#include "base/error.h"
#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "security_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tvm;

namespace {

// Gives each test its own directory and collects the console lines, so tests can check the files
// and the messages of the same event.
class AuditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sink captures this fixture and is shared by all loggers, so it must not outlive the
        // test.
        AuditLogger::set_console_sink([this](QtMsgType level, const QString &line) {
            console.push_back({level, line});
        });
    }
    void TearDown() override
    {
        // Runs before the members are destroyed; without it a later log line would be pushed into
        // a dead vector.
        AuditLogger::set_console_sink({});
        // A clock left installed would stamp the rows of later tests in the same process.
        AuditLogger::set_clock({});
    }

    // Rows are stamped with these texts, in turn.
    void stamp_rows_with(QStringList stamps)
    {
        // The list sits behind a shared pointer so that copies of the clock function draw from one
        // queue, and so that a non-mutable lambda can take items from it.
        AuditLogger::set_clock([stamps = std::make_shared<QStringList>(std::move(stamps))] {
            // takeFirst needs a non-empty list. An unexpected extra row gets a visible bad stamp
            // instead of crashing the test.
            return stamps->isEmpty() ? QStringLiteral("malformed") : stamps->takeFirst();
        });
    }

    QString log_path() const { return dir.filePath(QStringLiteral("audit_log.csv")); }
    QString enc_path() const { return log_path() + QStringLiteral(".enc"); }
    // The captured lines without their varying timestamps.
    QStringList console_messages() const
    {
        QStringList out;
        // Section 1 onwards is all that follows the first separator: "2025-03-01 09:00:00 [AUDIT]
        // LOGIN | User:alice" gives "LOGIN | User:alice".
        for (const auto &[level, line] : console)
            out << line.section(QStringLiteral(" [AUDIT] "), 1);
        return out;
    }

    QTemporaryDir dir;
    // Level and full line, in the order they were logged.
    std::vector<std::pair<QtMsgType, QString>> console;
};

// The key is 32 copies of one character, so two handlers made from the same letter can read each
// other's tokens.
std::shared_ptr<EncryptionHandler> handler_from(char fill)
{
    return std::make_shared<EncryptionHandler>(EncryptionHandler::from_key(QByteArray(32, fill)));
}

// The permission bits of a file (as `stat` shows them).
int mode_of(const QString &path)
{
    // The struct keyword is needed because a function of the same name hides the type.
    struct stat st
    {
    };
    // The result -1 matches no real mode, so a missing file fails a comparison with 0600.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return int(st.st_mode & 07777);
}

// The data rows of an encrypted log.
QList<QStringList> data_rows_of(const EncryptionHandler &handler, const QString &path)
{
    // The file is decrypted as one token, and mid(1) leaves out the header row.
    return parse_audit_csv(QString::fromUtf8(handler.decrypt_data(tvm::test::read_file(path))))
        .mid(1);
}

} // namespace

TEST_F(AuditTest, RowsAreCsvWithCrLfAndQuotingAndReadBackUnchanged)
{
    // The constructor alone creates the file with its header, before any event.
    AuditLogger log(log_path());
    const QString header = QStringLiteral(
        "Timestamp,Event Type,User,Action,Resource,Details,IP Address,Success\r\n");
    EXPECT_EQ(QString::fromUtf8(tvm::test::read_file(log_path())), header);

    // Holds what CSV has to quote: a comma, quotes, a bare LF and a CRLF, plus a letter outside
    // ASCII.
    const QString awkward = QStringLiteral("a, \"quoted\" name\nsecond line\r\nthird é");
    log.log_event(AuditLogger::EVENT_MODIFY, QStringLiteral("Edit, then save"), awkward,
                  QStringLiteral("plain"), QStringLiteral("alice"), false);
    log.log_login(QStringLiteral("alice"), true);

    const QString text = QString::fromUtf8(tvm::test::read_file(log_path()));
    // The split also cuts inside the quoted field, so the first row is spread over lines[0] and
    // lines[1].
    const QStringList lines = text.mid(header.size()).split(QStringLiteral("\r\n"));
    // The fraction of a second is optional here, and the \n in the raw pattern is a regex escape
    // that matches the bare LF kept inside the field.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(
                R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?,MODIFY,alice,"Edit, then save","a, ""quoted"" name\nsecond line$)"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("third é\",plain,127.0.0.1,FAILED"));

    const auto rows = log.generate_report();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].columns, AuditLogger::COLUMNS);
    // The timestamp varies and is skipped. The awkward text must come back with both of its line
    // ends unchanged.
    EXPECT_EQ(rows[0].values.mid(1),
              (QStringList {QStringLiteral("MODIFY"), QStringLiteral("alice"),
                            QStringLiteral("Edit, then save"), awkward, QStringLiteral("plain"),
                            QStringLiteral("127.0.0.1"), QStringLiteral("FAILED")}));
    EXPECT_EQ(rows[1].value(QStringLiteral("Event Type")), QStringLiteral("LOGIN"));
    EXPECT_EQ(rows[1].value(QStringLiteral("Success")), QStringLiteral("SUCCESS"));

    // A second logger on the same file appends without a second header.
    AuditLogger(log_path()).log_logout(QStringLiteral("alice"));
    // Two rows from the first logger and one logout make three; opening the file once more adds
    // none.
    EXPECT_EQ(AuditLogger(log_path()).generate_report().size(), 3);
}

TEST_F(AuditTest, OneLinerFormsFillTheirColumns)
{
    AuditLogger log(log_path());
    // A failed login gets its own event type, FAILED_LOGIN, besides FAILED in the last column.
    log.log_login(QStringLiteral("u"), false);
    log.log_logout(QStringLiteral("u"));
    log.log_access(QStringLiteral("u"), QStringLiteral("case.casedata"),
                   QStringLiteral("Load case access"));
    // Without an action text the Action column falls back to "View".
    log.log_access(QStringLiteral("u"), QStringLiteral("r"));
    log.log_modify(QStringLiteral("u"), QStringLiteral("Security Settings"), QStringLiteral("d"));
    log.log_delete(QStringLiteral("u"), QStringLiteral("r"));
    log.log_export(QStringLiteral("u"), QStringLiteral("r"), QStringLiteral("/tmp/x"));
    log.log_create(QStringLiteral("u"), QStringLiteral("123_2025-03-01_OD"));
    // The second argument is the one who made the change and fills the User column; the account
    // concerned appears in the action text.
    log.log_password_change(QStringLiteral("u"), QStringLiteral("admin"), true);
    QList<QStringList> got;
    for (const auto &r : log.generate_report())
        got << r.values.mid(1);
    const QString ip = QStringLiteral("127.0.0.1"), ok = QStringLiteral("SUCCESS");
    const QList<QStringList> want = {
        {"FAILED_LOGIN", "u", "User login attempt", "", "", ip, "FAILED"},
        {"LOGOUT", "u", "User logout", "", "", ip, ok},
        {"ACCESS", "u", "Load case access", "case.casedata", "", ip, ok},
        {"ACCESS", "u", "View", "r", "", ip, ok},
        {"MODIFY", "u", "Modify case data", "Security Settings", "d", ip, ok},
        {"DELETE", "u", "Delete case data", "r", "", ip, ok},
        {"EXPORT", "u", "Export case data", "r", "Exported to: /tmp/x", ip, ok},
        {"CREATE", "u", "Create new case", "123_2025-03-01_OD", "", ip, ok},
        {"PASSWORD_CHANGE", "admin", "Password changed for u", "", "", ip, ok},
    };
    EXPECT_EQ(got, want);
}

TEST_F(AuditTest, ConsoleLinesFollowTheChannelFormat)
{
    // No key is set here, so the console may show the resource.
    AuditLogger log(log_path());
    log.log_login(QStringLiteral("alice"), true);
    log.log_access(QStringLiteral("alice"), QStringLiteral("c.casedata"));
    log.log_login(QStringLiteral("unknown"), false);
    ASSERT_EQ(console.size(), 3u);
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(
                R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[AUDIT\] LOGIN \| User:alice \| Action:User login attempt$)"))
            .match(console[0].second)
            .hasMatch())
        << console[0].second.toStdString();
    EXPECT_EQ(console[0].first, QtInfoMsg);
    // Empty columns are left out of the line, and a success is not mentioned.
    EXPECT_EQ(console_messages()[1],
              QStringLiteral("ACCESS | User:alice | Action:View | Resource:c.casedata"));
    EXPECT_EQ(console_messages()[2],
              QStringLiteral("FAILED_LOGIN | User:unknown | Action:User login attempt | FAILED"));
    // A failure is marked at the end of the line and also raises the level from info to warning.
    EXPECT_EQ(console[2].first, QtWarningMsg);
}

TEST_F(AuditTest, ReportFilters)
{
    // Written before the logger is built; the constructor must keep a log that already exists.
    tvm::test::write_file(
        log_path(),
        "Timestamp,Event Type,User,Action,Resource,Details,IP Address,Success\r\n"
        "2025-03-01T09:00:00,LOGIN,alice,User login attempt,,,127.0.0.1,SUCCESS\r\n"
        "2025-03-01T09:30:00.250000,FAILED_LOGIN,unknown,User login attempt,,,127.0.0.1,FAILED\r\n"
        "not a time,LOGIN,alice,User login attempt,,,127.0.0.1,SUCCESS\r\n"
        "2025-03-02T10:00:00,EXPORT,SYSTEM,Export audit log,x.json,,127.0.0.1,SUCCESS\r\n"
        "2025-03-03T11:00:00,LOGOUT,alice,User logout,,,127.0.0.1,SUCCESS\r\n");
    AuditLogger log(log_path());
    // Shortens each reported row to "event:user", which is enough to tell the readable rows apart.
    auto users = [&](const AuditFilter &f) {
        QStringList out;
        for (const auto &r : log.generate_report(f))
            out << r.value(QStringLiteral("Event Type")) + QLatin1Char(':')
                    + r.value(QStringLiteral("User"));
        return out;
    };
    // Four of the five rows: the one stamped "not a time" is left out even when no filter is set.
    const QStringList all {"LOGIN:alice", "FAILED_LOGIN:unknown", "EXPORT:SYSTEM", "LOGOUT:alice"};
    EXPECT_EQ(users({}), all);
    // These two texts stand for no filter, just as empty ones do.
    EXPECT_EQ(users({{}, {}, QStringLiteral("All Users"), QStringLiteral("All Events")}), all);
    EXPECT_EQ(users({{}, {}, QStringLiteral("alice"), {}}),
              (QStringList {"LOGIN:alice", "LOGOUT:alice"}));
    // The type must match in full, so LOGIN does not bring in FAILED_LOGIN.
    EXPECT_EQ(users({{}, {}, {}, QStringLiteral("LOGIN")}), QStringList {"LOGIN:alice"});
    const QDateTime start(QDate(2025, 3, 1), QTime(9, 30));
    const QDateTime end(QDate(2025, 3, 2), QTime(10, 0));
    // The end is inclusive: 10:00:00 on March 2 is reported. The row at 09:30:00.25 falls after
    // the start, the one at 09:00 before it.
    EXPECT_EQ(users({start, end, {}, {}}), (QStringList {"FAILED_LOGIN:unknown", "EXPORT:SYSTEM"}));
}

TEST_F(AuditTest, MissingLogGivesEmptyReportAndAConsoleError)
{
    AuditLogger log(log_path());
    // The constructor has just created the file, so it has to be removed afterwards to get a
    // missing log.
    QFile::remove(log_path());
    // A log that cannot be read does not throw; the caller gets an empty list and the reason goes
    // to the console.
    EXPECT_TRUE(log.generate_report().isEmpty());
    ASSERT_FALSE(console.empty());
    EXPECT_TRUE(console.back().second.contains(QStringLiteral("Error generating audit report: ")));
    EXPECT_EQ(console.back().first, QtCriticalMsg);
    // Writing again starts a well-formed file.
    log.log_login(QStringLiteral("alice"), true);
    EXPECT_EQ(log.generate_report().size(), 1);
}

TEST_F(AuditTest, ExportJsonAndCsv)
{
    AuditLogger log(log_path());
    log.log_login(QStringLiteral("alice"), true);
    log.log_modify(QStringLiteral("alice"), QStringLiteral("Security Settings"),
                   QStringLiteral("a,b"));
    // The upper-case extension must select JSON too.
    const QString json_out = dir.filePath(QStringLiteral("report.JSON"));
    log.export_report(json_out, QStringLiteral("alice"));
    // ordered_json keeps the keys as they stand in the file; the default json type would sort them
    // and hide a wrong column order.
    auto doc = nlohmann::ordered_json::parse(tvm::test::read_file(json_out).toStdString());
    ASSERT_EQ(doc.size(), 2u);
    std::vector<std::string> keys;
    for (const auto &[k, v] : doc[0].items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string> {"Timestamp", "Event Type", "User", "Action", "Resource",
                                         "Details", "IP Address", "Success"}));
    EXPECT_EQ(doc[1]["Details"], "a,b");
    // Checks the raw text, because the indentation is lost once the document is parsed.
    EXPECT_TRUE(tvm::test::read_file(json_out).startsWith("[\n  {\n    \"Timestamp\": "));

    const auto last = log.generate_report().back();
    // The export is in the name of the user who made it.
    EXPECT_EQ(last.values.mid(1, 4),
              (QStringList {"EXPORT", "alice", "Export audit log", json_out}));
    // It names patients in the clear: nobody else may read it.
    EXPECT_EQ(mode_of(json_out), 0600);

    // The second export holds the first export's row, but not its own.
    log.export_report(json_out, QStringLiteral("alice"));
    doc = nlohmann::ordered_json::parse(tvm::test::read_file(json_out).toStdString());
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[2]["Event Type"], "EXPORT");

    const QString csv_out = dir.filePath(QStringLiteral("report.csv"));
    log.export_report(csv_out, QStringLiteral("alice"), {{}, {}, QStringLiteral("alice"), {}});
    const QByteArray csv = tvm::test::read_file(csv_out);
    EXPECT_TRUE(
        csv.startsWith("Timestamp,Event Type,User,Action,Resource,Details,IP Address,Success\r\n"));
    // Header, alice's login and change, and her two exports.
    EXPECT_EQ(parse_audit_csv(QString::fromUtf8(csv)).size(), 5);
    EXPECT_TRUE(csv.contains(",\"a,b\","));

    // With no matching row the CSV is emptied completely, header included, and nothing of the
    // earlier report remains.
    log.export_report(csv_out, QStringLiteral("alice"), {{}, {}, QStringLiteral("nobody"), {}});
    EXPECT_TRUE(tvm::test::read_file(csv_out).isEmpty());

    // A directory that does not exist is not created; the caller gets an exception, unlike with a
    // failed report.
    EXPECT_THROW(log.export_report(dir.filePath(QStringLiteral("missing/dir/out.json")),
                                   QStringLiteral("alice")),
                 Error);
}

TEST_F(AuditTest, EncryptedLogKeepsEveryRunsRows)
{
    const auto handler = handler_from('k');
    for (int run = 1; run <= 3; ++run) {
        // A logger without a key on the same path, as used before a login. In an empty directory
        // its constructor leaves a plain log with just a header, which must not turn into a second
        // header in the encrypted log.
        AuditLogger pre_login(log_path());
        AuditLogger log(log_path(), handler);
        log.log_login(QStringLiteral("run%1").arg(run), true);
        log.log_logout(QStringLiteral("run%1").arg(run));
        log.encrypt_log();
        EXPECT_FALSE(QFile::exists(log_path()));
        // After encryption the logger names the encrypted file as its log.
        EXPECT_EQ(log.log_file(), enc_path());
        EXPECT_EQ(console_messages().back(), QStringLiteral("Audit log encrypted"));
    }
    const QString plain
        = QString::fromUtf8(handler->decrypt_data(tvm::test::read_file(enc_path())));
    const auto rows = parse_audit_csv(plain);
    ASSERT_EQ(rows.size(), 7); // one header, two rows per run
    EXPECT_EQ(rows[0], AuditLogger::COLUMNS);
    QStringList users;
    for (qsizetype i = 1; i < rows.size(); ++i)
        users << rows[i][1] + QLatin1Char(':') + rows[i][2];
    EXPECT_EQ(users,
              (QStringList {"LOGIN:run1", "LOGOUT:run1", "LOGIN:run2", "LOGOUT:run2", "LOGIN:run3",
                            "LOGOUT:run3"}));
    // One CRLF for each of the seven rows, so the joins between runs add no blank lines.
    EXPECT_EQ(plain.count(QStringLiteral("\r\n")), 7);
    // Neither the plain log nor a journal may remain beside the encrypted file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList {"audit_log.csv.enc"});
}

TEST_F(AuditTest, UnreadableEncryptedLogIsMovedAsideOnceAndANewOneStarted)
{
    {
        AuditLogger first(log_path(), handler_from('a'));
        first.log_login(QStringLiteral("alice"), true);
        first.encrypt_log();
    }
    const QByteArray old_token = tvm::test::read_file(enc_path());
    // Swaps the last three characters and keeps the length, so the token is damaged rather than
    // cut short.
    tvm::test::write_file(enc_path(), old_token.left(old_token.size() - 3) + "xyz"); // damaged

    // The same key as before, so the damage is the sole reason why the log cannot be read.
    const auto handler = handler_from('a');
    AuditLogger log(log_path(), handler);
    log.recover(); // at the login
    const auto aside = log.take_moved_aside();
    ASSERT_TRUE(aside);
    // Taking the path clears it, so a warning built on it is not repeated.
    EXPECT_FALSE(log.take_moved_aside()); // told once
    EXPECT_TRUE(QFileInfo(*aside).fileName().startsWith(QStringLiteral("audit_log-unreadable-")));
    EXPECT_TRUE(aside->endsWith(QStringLiteral(".csv.enc")));
    // The damaged bytes are moved as they are, with no attempt to rewrite them.
    EXPECT_EQ(tvm::test::read_file(*aside), old_token.left(old_token.size() - 3) + "xyz");
    EXPECT_EQ(console.back().first, QtCriticalMsg);

    // Encryption carries on with a new log instead of leaving rows in plaintext.
    log.log_login(QStringLiteral("alice"), true);
    log.encrypt_log();
    EXPECT_FALSE(QFile::exists(log_path()));
    const auto rows = parse_audit_csv(
        QString::fromUtf8(handler->decrypt_data(tvm::test::read_file(enc_path()))));
    // Header and one row: the new log starts empty and takes nothing over from the file set aside.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1][2], QStringLiteral("alice"));
    EXPECT_TRUE(QFile::exists(*aside));
}

TEST_F(AuditTest, EncryptLogWithoutKeyOrAfterwardsChangesNothing)
{
    AuditLogger log(log_path());
    log.log_login(QStringLiteral("unknown"), false);
    // Without a key there is nothing to encrypt with, so the plain log must survive.
    log.encrypt_log(); // no handler
    EXPECT_TRUE(QFile::exists(log_path()));
    EXPECT_FALSE(QFile::exists(enc_path()));

    const auto handler = handler_from('k');
    // A key supplied later is enough: the next encrypt_log takes in the row written before it.
    log.set_encryption_handler(handler);
    log.encrypt_log();
    const QByteArray token = tvm::test::read_file(enc_path());
    // A late event must not be appended to the encrypted token.
    log.log_logout(QStringLiteral("alice"));
    // Added bytes would spoil the token as a whole and make the earlier rows unreadable too.
    EXPECT_EQ(tvm::test::read_file(enc_path()), token);
    EXPECT_NO_THROW(handler->decrypt_data(token));
}

TEST(AuditCsv, ParserHandlesQuotesAndLineEnds)
{
    // A doubled quote reads as one, and a trailing comma yields an empty last field. CRLF and a
    // lone LF both end a row, while an LF inside quotes stays in the field.
    EXPECT_EQ(parse_audit_csv(QStringLiteral("a,\"b\"\"c\",\r\n\"x\ny\",,\n")),
              (QList<QStringList> {{"a", "b\"c", ""}, {"x\ny", "", ""}}));
    // A last row without a line end still counts.
    EXPECT_EQ(parse_audit_csv(QStringLiteral("last,row")), (QList<QStringList> {{"last", "row"}}));
    // Only fields with a comma, a quote or a line end are quoted; an empty field stays bare.
    EXPECT_EQ(audit_csv_row({"plain", "", "co,mma", "qu\"ote", "line\rend"}),
              QByteArray("plain,,\"co,mma\",\"qu\"\"ote\",\"line\rend\"\r\n"));
}

namespace {

// Every file under `root` whose bytes contain `needle`.
QStringList files_containing(const QString &root, const QByteArray &needle)
{
    QStringList out;
    // Hidden and system files are included, so a temporary copy in any subdirectory is searched as
    // well.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Looks at the raw bytes, so it finds the text only where it was stored unencrypted.
        if (tvm::test::read_file(path).contains(needle))
            out << QFileInfo(path).fileName();
    }
    return out;
}

} // namespace

TEST_F(AuditTest, WithEncryptionInForceNoRowReachesTheDiskInPlaintext)
{
    const QByteArray mrn = "MRN-4711";
    const auto handler = handler_from('k');
    // The third argument is asked whether encryption is in force; here the answer is yes
    // throughout.
    AuditLogger log(log_path(), handler, [] { return true; });
    EXPECT_TRUE(log.encryption_in_force());
    EXPECT_FALSE(QFile::exists(log_path())); // not even an empty plain log
    log.log_login(QStringLiteral("alice"), true);
    log.log_create(QStringLiteral("alice"), QStringLiteral("MRN-4711_2025-03-01_OD"));
    log.log_access(QStringLiteral("alice"), QStringLiteral("[cat] 2025-03-01 MRN-4711 [OD]"),
                   QStringLiteral("Load case access"));

    // One token per row, on lines of their own, readable by the owner only.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList {"audit_log.csv.enc.journal"});
    EXPECT_EQ(mode_of(log.journal_file()), 0600);
    const QList<QByteArray> lines = tvm::test::read_file(log.journal_file()).split('\n');
    // Each of the three tokens ends in a line feed, so the split gives a fourth, empty piece.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].isEmpty());
    // A journal line decrypts to a single CSV row without a header, hence index 0; lines[1] is the
    // second event, the new case.
    EXPECT_TRUE(parse_audit_csv(QString::fromUtf8(handler->decrypt_data(lines[1])))[0].contains(
        QStringLiteral("MRN-4711_2025-03-01_OD")));
    EXPECT_TRUE(files_containing(dir.path(), mrn).isEmpty());

    // The console (kept in the system journal) names no case either.
    for (const auto &[level, line] : console)
        EXPECT_FALSE(line.contains(QStringLiteral("MRN-4711"))) << line.toStdString();
    // The resource is dropped from the console while encryption is in force, although the journal
    // row has it.
    EXPECT_EQ(console_messages()[1],
              QStringLiteral("CREATE | User:alice | Action:Create new case"));

    // The viewer still sees every row.
    const auto rows = log.generate_report();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].value(QStringLiteral("Resource")),
              QStringLiteral("[cat] 2025-03-01 MRN-4711 [OD]"));

    log.encrypt_log();
    // Folding removes the journal, so its rows are not read twice later.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList {"audit_log.csv.enc"});
    EXPECT_EQ(mode_of(enc_path()), 0600);
    EXPECT_TRUE(files_containing(dir.path(), mrn).isEmpty());
}

TEST_F(AuditTest, WithEncryptionOffThePlainLogIsOwnerOnlyAndTheConsoleNamesTheResource)
{
    bool encrypt = false;
    const auto handler = handler_from('k');
    // The flag is captured by reference, so the test can change the setting under a running
    // logger.
    AuditLogger log(log_path(), handler, [&] { return encrypt; });
    log.log_access(QStringLiteral("alice"), QStringLiteral("c.casedata"));
    EXPECT_EQ(mode_of(log_path()), 0600);
    EXPECT_FALSE(QFile::exists(log.journal_file()));
    EXPECT_EQ(console_messages().back(),
              QStringLiteral("ACCESS | User:alice | Action:View | Resource:c.casedata"));

    // Switched on in the run: the plain rows are encrypted at the next row, and the order of
    // rows survives every switch.
    encrypt = true;
    // The earlier plain row has to move into the journal ahead of this one; afterwards the plain
    // file is gone.
    log.log_access(QStringLiteral("alice"), QStringLiteral("second"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList {"audit_log.csv.enc.journal"});
    encrypt = false;
    // Goes to a new plain file while the journal still holds the first two rows, so the report has
    // to merge both stores.
    log.log_access(QStringLiteral("alice"), QStringLiteral("third"));
    QStringList resources;
    for (const auto &r : log.generate_report())
        resources << r.value(QStringLiteral("Resource"));
    EXPECT_EQ(resources, (QStringList {"c.casedata", "second", "third"}));
    // The setting is off at this point, yet both stores are folded, because the logger has a key.
    log.encrypt_log();
    resources.clear();
    for (const auto &r : data_rows_of(*handler, enc_path()))
        resources << r[4];
    EXPECT_EQ(resources, (QStringList {"c.casedata", "second", "third"}));
}

// The merge rule: the earlier stamp to the microsecond goes first, each store keeps its own
// order, and on equal stamps the journal's row goes first.
TEST_F(AuditTest, JournalAndPlainRowsMergeByMicrosecondAndTiesPutTheJournalFirst)
{
    const auto handler = handler_from('k');
    // A killed run journals three rows; a later run without a key writes two plain rows
    // between and beside them, all within one millisecond.
    stamp_rows_with(
        {"2026-03-01T12:00:00.000100", "2026-03-01T12:00:00.000700", "2026-03-01T12:00:00.000900"});
    {
        // A handler without a setting callback is enough for rows to go to the journal. The scope
        // ends without encrypt_log, so the journal stays on disk.
        AuditLogger killed(log_path(), handler);
        killed.log_create(QStringLiteral("alice"), QStringLiteral("one"));
        killed.log_access(QStringLiteral("alice"), QStringLiteral("two"));
        killed.log_access(QStringLiteral("alice"), QStringLiteral("three"));
    }
    stamp_rows_with({"2026-03-01T12:00:00.000400", "2026-03-01T12:00:00.000900"});
    {
        // Without a key the logger cannot read or extend the journal, so its rows land in the
        // plain log.
        AuditLogger no_key(log_path());
        no_key.log_login(QStringLiteral("p1"), false);
        no_key.log_login(QStringLiteral("p2"), false);
    }
    AuditLogger next(log_path(), handler);
    next.encrypt_log();
    QStringList order;
    // Builds resource, user and the last three digits of the stamp. Login rows have no resource,
    // so they begin with the user.
    for (const auto &r : data_rows_of(*handler, enc_path()))
        order << r[4] + r[2] + QLatin1Char('@') + r[0].right(3);
    // The journal has 100, 700 and 900, the plain log 400 and 900. p1 falls between "one" and
    // "two", and the tie at 900 puts "three" before p2. Compared by millisecond, all five would be
    // ties.
    EXPECT_EQ(order,
              (QStringList {"onealice@100", "p1@400", "twoalice@700", "threealice@900", "p2@900"}));
}

TEST_F(AuditTest, AClockStepBackwardsKeepsARunsRowsInTheOrderWritten)
{
    const auto handler = handler_from('k');
    bool encrypt = true;
    // The clock goes back an hour after the first row; encryption is switched off in the run,
    // so the rows land in both stores.
    stamp_rows_with({"2026-03-01T12:00:00.5", "2026-03-01T11:00:00", "2026-03-01T11:00:01"});
    {
        // The flag is read by reference: "first" goes to the journal, the two later rows to the
        // plain log.
        AuditLogger run(log_path(), handler, [&] { return encrypt; });
        run.log_access(QStringLiteral("alice"), QStringLiteral("first"));
        encrypt = false;
        run.log_access(QStringLiteral("alice"), QStringLiteral("second"));
        run.log_access(QStringLiteral("alice"), QStringLiteral("third"));
    }
    AuditLogger next(log_path(), handler);
    next.encrypt_log();
    QStringList rows;
    for (const auto &r : data_rows_of(*handler, enc_path()))
        rows << r[4] + QLatin1Char(' ') + r[0];
    // A stamp that is not later than the one before is replaced by that one plus a microsecond:
    // 11:00:00 becomes 12:00:00.500001. With the clock's own times the merge would put "second"
    // and "third" ahead of "first".
    EXPECT_EQ(rows,
              (QStringList {"first 2026-03-01T12:00:00.500000", "second 2026-03-01T12:00:00.500001",
                            "third 2026-03-01T12:00:00.500002"}));
}

TEST_F(AuditTest, AJournalLeftByAKilledRunIsFoldedInAtTheNextLogin)
{
    const auto handler = handler_from('k');
    {
        // A run that ends properly, so an encrypted log already exists when the next one is
        // killed.
        AuditLogger run(log_path(), handler);
        run.log_login(QStringLiteral("alice"), true);
        run.encrypt_log();
    }
    {
        AuditLogger killed(log_path(), handler);
        killed.log_create(QStringLiteral("alice"), QStringLiteral("MRN-1_2025-03-01_OS"));
        // ... and no encrypt_log: the process died. Its last row was cut short.
    }
    QFile journal(dir.filePath(QStringLiteral("audit_log.csv.enc.journal")));
    // Opened for appending, so the complete row of the killed run stays in front of the broken
    // one.
    ASSERT_TRUE(journal.open(QIODevice::Append));
    // The first 30 characters of a token cannot be decrypted, and the missing line feed is typical
    // of a write that was cut off.
    journal.write(handler->encrypt_data("half a row").left(30));
    journal.close();
    // A cancelled login after the crash writes in plaintext without a key (no patient data).
    AuditLogger(log_path()).log_login(QStringLiteral("unknown"), false);

    AuditLogger next(log_path(), handler);
    // Has three sources to fold: the encrypted log, the journal and the plain log.
    next.recover();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList {"audit_log.csv.enc"});
    EXPECT_EQ(
        console_messages().contains(QStringLiteral("Skipped 1 unreadable audit journal entries")),
        true);
    QStringList types;
    for (const auto &r : data_rows_of(*handler, enc_path()))
        types << r[1];
    // Rows of the existing encrypted log come first; the journal's and the plain log's follow by
    // time.
    EXPECT_EQ(types, (QStringList {"LOGIN", "CREATE", "FAILED_LOGIN"}));
    // A broken journal entry costs just that entry; the encrypted log was readable and is not set
    // aside.
    EXPECT_FALSE(next.take_moved_aside());
}
