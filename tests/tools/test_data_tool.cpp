/*
 * Tests the check and cat commands of the data tool, mostly in process: run_tool() passes the
 * arguments and the password text to the tool and returns its status and both outputs. The fixture
 * gives each of its tests a data directory with a known salt and three good records, and single
 * tests add damaged, foreign or plain files to it. Snapshots taken before and after a run show
 * that the tool changed nothing there. The later tests start the built program itself, to cover
 * its pipes, its exit status and, on Linux, how the waiting process looks from outside.
 */
#include "core/crypto/encryption_handler.h"
#include "data_tool_test_support.h"
#include "tavimora-data/data_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <qplatformdefs.h>

#include <sstream>

#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tvm {
namespace {

using test::read_file;
using test::write_file;

const QString PASSWORD = test::DATA_TOOL_PASSWORD;

using Result = test::ToolResult;

// Without `input` the tool sees an empty standard input, so a command that succeeds this way did
// not need a password.
Result run_tool(const QStringList &args, const std::string &input = std::string())
{
    return test::run_data_tool(args, input);
}

// Every entry under `dir` with its size and modification time: shows any file written.
QStringList snapshot(const QString &dir)
{
    return test::dir_snapshot(dir);
}

// A data directory with a salt and a few encrypted records, one of them made with another
// password and one that is no token at all.
class DataToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        salt_ = data_.file(QStringLiteral(".tavimora_salt"));
        // The salt is written before the handler is made, because the handler is given its path
        // and the key depends on its bytes.
        write_file(salt_, QByteArray(32, '\x5a'));
        const EncryptionHandler handler(PASSWORD, salt_);
        QDir(data_.path()).mkpath(QStringLiteral("Total_Cases"));
        QDir(data_.path()).mkpath(QStringLiteral("Surgery_Analyses/[CC] 2024-05-02 123 [OD]"));
        // These three records are the "3 ok" of the tests below; one more here changes the totals
        // and listings they expect.
        encrypt(handler, QStringLiteral("Total_Cases/all_cases.csv.enc"), "Name,Date\nx,2024\n");
        encrypt(handler, QStringLiteral("audit_log.csv.enc"), "timestamp,user\n");
        encrypt(handler, QStringLiteral("Surgery_Analyses/[CC] 2024-05-02 123 [OD]/case.png.enc"),
                BINARY);
        // A plain file that check neither lists nor counts as patient data; cat copies it through.
        write_file(data_.file(QStringLiteral("users.json")), "{}");
    }

    // The handler is a parameter so that add_bad_files() can write a record under another password
    // through the same path.
    void encrypt(const EncryptionHandler &h, const QString &relative, const QByteArray &plain)
    {
        write_file(data_.file(relative), h.encrypt_data(plain));
    }

    // Called only by tests that need failures; the others rely on every record being readable. The
    // foreign record uses the same salt, so the password is the only difference between its key
    // and the right one.
    void add_bad_files()
    {
        const EncryptionHandler other(QStringLiteral("another password"), salt_);
        encrypt(other, QStringLiteral("Total_Cases/all_cases_CC.csv.enc"), "a,b\n");
        write_file(data_.file(QStringLiteral("broken.enc")), "not a token");
    }

    // The length is given because the bytes contain NULs: without it QByteArray would stop at the
    // first one and keep 8 of the 12 bytes.
    const QByteArray BINARY = QByteArray("\x89PNG\r\n\x1a\n\0\0\x01\xff", 12);
    test::ScopedDataDir data_;
    QString salt_;
};

TEST_F(DataToolTest, CheckReportsEveryEncryptedFile)
{
    add_bad_files();
    const QStringList before = snapshot(data_.path());
    const Result r = run_tool({QStringLiteral("check")}, "correct horse battery\n");
    // Status 1 means that the tool ran but a record could not be decrypted. Status 2 stands for a
    // run that could not do its work at all: wrong arguments, a missing or damaged salt, or a file
    // that does not exist.
    EXPECT_EQ(r.status, 1);
    // The whole text is compared, which also fixes the order: paths sort by character code, so
    // "Total_Cases" comes before "audit_log", and "all_cases.csv" before "all_cases_CC" because
    // "." is less than "_". A failed record does not stop those after it.
    EXPECT_EQ(r.out,
              "ok  Surgery_Analyses/[CC] 2024-05-02 123 [OD]/case.png.enc\n"
              "ok  Total_Cases/all_cases.csv.enc\n"
              "FAILED  Total_Cases/all_cases_CC.csv.enc: Invalid password or corrupted data\n"
              "ok  audit_log.csv.enc\n"
              "FAILED  broken.enc: Invalid password or corrupted data\n"
              "3 ok, 2 failed\n");
    EXPECT_EQ(snapshot(data_.path()), before);
}

TEST_F(DataToolTest, CheckPassesWhenEverythingDecrypts)
{
    // The line end is removed whatever its form; the last line may have none.
    for (const char *input : {"correct horse battery\n", "correct horse battery\r\n",
                              "correct horse battery", "correct horse battery\nrest\n"}) {
        const Result r = run_tool({QStringLiteral("check")}, input);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.out.ends_with("\n3 ok, 0 failed\n")) << r.out;
    }
    // Only the line end is dropped. The blank before it belongs to the password, so the derived
    // key is another one and all three records fail.
    const Result wrong = run_tool({QStringLiteral("check")}, "correct horse battery \n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.out.ends_with("\n0 ok, 3 failed\n")) << wrong.out;
}

// What a backup of the data directory would show in the clear is named, and fails the check
// while the settings ask for encryption.
TEST_F(DataToolTest, CheckNamesEveryPlaintextPatientFileAndJournal)
{
    // Same password and salt as the fixture, so the encrypted autosave and journal rows written
    // below count as readable.
    const EncryptionHandler handler(PASSWORD, salt_);
    const QString folder = QStringLiteral("Surgery_Analyses/[CC] 2024-05-02 123 [OD]/");
    write_file(data_.file(folder + "[CC] 2024-05-02 123 [OD].casedata"), "{}");
    write_file(data_.file(folder + "[CC] 2024-05-02 123 [OD].csv"), "Date\n");
    write_file(data_.file(folder + "[CC] 2024-05-02 123 [OD]_retinal-drawing.png"), BINARY);
    write_file(data_.file(folder + "[CC] 2024-05-02 123 [OD].mp4"), "a video, never encrypted");
    write_file(data_.file(folder + ".tvm-x1y2z3"), "half written");
    write_file(data_.file(QStringLiteral("Total_Cases/all_cases_CC.csv")), "Name\n123\n");
    QDir(data_.path()).mkpath(QStringLiteral("autosaves"));
    write_file(data_.file(QStringLiteral("autosaves/ab12.autosave")), "{}");
    write_file(data_.file(QStringLiteral("autosaves/cd34.autosave.enc")),
               handler.encrypt_data("{}"));
    write_file(data_.file(QStringLiteral("audit_log.csv")), "Timestamp\n");
    // One token row followed by one plain row: a single plain row is enough for the journal to be
    // named. The next journal holds nothing but a token and must stay off the list.
    write_file(data_.file(QStringLiteral("audit_log.csv.enc.journal")),
               handler.encrypt_data("row 1") + "\n2026-12-15,LOGIN,alice\n");
    write_file(data_.file(QStringLiteral("users.json.enc.journal")),
               handler.encrypt_data("row") + "\n");

    // Of the files written above, the video, the encrypted autosave and the fully encrypted
    // journal are left out on purpose: check must not name them.
    const QStringList plaintext = {
        "PLAINTEXT  Surgery_Analyses/[CC] 2024-05-02 123 [OD]/.tvm-x1y2z3",
        "PLAINTEXT  Surgery_Analyses/[CC] 2024-05-02 123 [OD]/[CC] 2024-05-02 123 [OD].casedata",
        "PLAINTEXT  Surgery_Analyses/[CC] 2024-05-02 123 [OD]/[CC] 2024-05-02 123 [OD].csv",
        "PLAINTEXT  Surgery_Analyses/[CC] 2024-05-02 123 [OD]/[CC] 2024-05-02 123 "
        "[OD]_retinal-drawing.png",
        "PLAINTEXT  Total_Cases/all_cases_CC.csv",
        "PLAINTEXT  audit_log.csv",
        "PLAINTEXT  audit_log.csv.enc.journal",
        "PLAINTEXT  autosaves/ab12.autosave",
    };
    // The files stay the same and only the setting changes: the list is equal in both rounds,
    // while the closing line and the status differ.
    for (const bool wanted : {true, false}) {
        write_file(data_.file(QStringLiteral("security_config.json")),
                   wanted ? R"({"security": {"encrypt_patient_data": true}})"
                          : R"({"security": {"encrypt_patient_data": false}})");
        const Result r = run_tool({QStringLiteral("check")}, "correct horse battery\n");
        const QString out = QString::fromStdString(r.out);
        for (const QString &line : plaintext)
            EXPECT_TRUE(out.contains(line + "\n")) << line.toStdString() << "\n" << r.out;
        // The contains() checks would miss a file named by mistake, so the total is compared too.
        // The closing line says "plaintext" in small letters and does not add to this
        // case-sensitive count.
        EXPECT_EQ(out.count(QStringLiteral("PLAINTEXT")), plaintext.size()) << r.out;
        EXPECT_TRUE(out.endsWith(wanted ? "\n8 plaintext patient files while encryption is on\n"
                                        : "\n8 plaintext patient files (encryption is off)\n"))
            << r.out;
        EXPECT_EQ(r.status, wanted ? 1 : 0) << r.out;
    }
}

TEST_F(DataToolTest, DataDirectoryOption)
{
    QTemporaryDir other;
    const QString other_salt = other.filePath(QStringLiteral(".tavimora_salt"));
    // Another salt than the fixture's gives another key for the same password, so the record below
    // decrypts only if the tool takes the salt from the directory named by the option.
    write_file(other_salt, QByteArray(32, '\x01'));
    const EncryptionHandler handler(PASSWORD, other_salt);
    write_file(other.filePath(QStringLiteral("only.csv.enc")), handler.encrypt_data("1"));

    // The option is tried before the command with a separate value, and after it joined by "=".
    for (const QStringList &args :
         {QStringList {QStringLiteral("--data-dir"), other.path(), QStringLiteral("check")},
          QStringList {QStringLiteral("check"), QStringLiteral("--data-dir=") + other.path()}}) {
        const Result r = run_tool(args, "correct horse battery\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "ok  only.csv.enc\n1 ok, 0 failed\n");
    }
}

TEST_F(DataToolTest, NoSaltMeansNothingToCheckAndNothingCreated)
{
    QFile::remove(salt_);
    // Taken after the salt is removed, so a salt made anew by the tool would show up as an extra
    // entry. Records encrypted under the old salt could not be read with a new one.
    const QStringList before = snapshot(data_.path());
    for (const QStringList &args :
         {QStringList {QStringLiteral("check")},
          QStringList {QStringLiteral("cat"), data_.file(QStringLiteral("audit_log.csv.enc"))},
          QStringList {QStringLiteral("--data-dir"), data_.path(), QStringLiteral("check")}}) {
        const Result r = run_tool(args, "correct horse battery\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "No encryption salt found in "
                      + QDir::toNativeSeparators(data_.path()).toStdString() + "\n");
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_EQ(snapshot(data_.path()), before);

    // A data directory that does not exist is not made either.
    const QString missing = data_.file(QStringLiteral("missing"));
    // With no --data-dir the tool takes its directory from this variable, which now names a folder
    // that was not made.
    qputenv("TAVIMORA_DATA_DIR", missing.toUtf8());
    EXPECT_EQ(run_tool({QStringLiteral("check")}, "x\n").status, 2);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(DataToolTest, DamagedSaltIsReported)
{
    // One byte short of the 32 the fixture writes: the tool has to refuse it instead of deriving a
    // key that fits no record.
    write_file(salt_, QByteArray(31, 'x'));
    const Result r = run_tool({QStringLiteral("check")}, "correct horse battery\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Invalid encryption salt; restore the original salt from backup"),
              std::string::npos)
        << r.err;
    // The damaged bytes must still be there, neither padded nor replaced, since the message sends
    // the user to a backup.
    EXPECT_EQ(read_file(salt_), QByteArray(31, 'x'));
}

TEST_F(DataToolTest, CatWritesThePlaintext)
{
    add_bad_files();
    const QStringList before = snapshot(data_.path());
    const QString image
        = data_.file(QStringLiteral("Surgery_Analyses/[CC] 2024-05-02 123 [OD]/case.png.enc"));
    Result r = run_tool({QStringLiteral("cat"), image}, "correct horse battery\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as a QByteArray of the full length, so the NUL bytes and the line ends inside must
    // come through unchanged.
    EXPECT_EQ(QByteArray::fromStdString(r.out), BINARY);

    r = run_tool({QStringLiteral("cat"), data_.file(QStringLiteral("broken.enc"))},
                 "correct horse battery\n");
    EXPECT_EQ(r.status, 1);
    // A failed cat prints nothing on standard output, so a redirected file gets no partial or
    // wrong content; the reason goes to standard error.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Invalid password or corrupted data"), std::string::npos);

    r = run_tool({QStringLiteral("cat"), image}, "wrong\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());

    // A file that is not encrypted is copied as it is, without asking for a password.
    r = run_tool({QStringLiteral("cat"), data_.file(QStringLiteral("users.json"))});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{}");

    r = run_tool({QStringLiteral("cat"), data_.file(QStringLiteral("nothing.csv.enc"))}, "x\n");
    // A missing file gives 2, unlike the 1 of a file that is there but does not decrypt.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(snapshot(data_.path()), before);
}

TEST(DataToolUsage, ArgumentsAreChecked)
{
    const Result help = run_tool({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    for (const char *word : {"check", "cat FILE", "--data-dir", ".tavimora_salt", "standard input"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    // In order: no command, an unknown one, cat with too few and too many files, a surplus
    // argument, an option without its value, and an unknown option.
    const QStringList wrong[] = {
        {},
        {QStringLiteral("decrypt")},
        {QStringLiteral("cat")},
        {QStringLiteral("cat"), QStringLiteral("a.enc"), QStringLiteral("b.enc")},
        {QStringLiteral("check"), QStringLiteral("extra")},
        {QStringLiteral("check"), QStringLiteral("--data-dir")},
        {QStringLiteral("check"), QStringLiteral("--verbose")},
    };
    for (const QStringList &args : wrong) {
        const Result r = run_tool(args, "pw\n");
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(r.out.empty());
    }
}

// A token made by an independent Fernet implementation, with the key derived there too.
TEST_F(DataToolTest, DecryptsATokenFromAnotherImplementation)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import cryptography.fernet")});
    // An assertion and not a skip: a machine without the module fails here, so the comparison
    // cannot drop out unnoticed.
    ASSERT_TRUE(probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit
                && probe.exitCode() == 0)
        << "/usr/bin/python3 lacks the cryptography module (python3-cryptography)";

    const QString token_path = data_.file(QStringLiteral("Total_Cases/all_cases_PY.csv.enc"));
    const char *script = R"(
import base64, sys
from cryptography.fernet import Fernet
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
salt = open(sys.argv[1], 'rb').read()
kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=480000)
key = base64.urlsafe_b64encode(kdf.derive(sys.argv[2].encode('utf-8')))
open(sys.argv[3], 'wb').write(Fernet(key).encrypt('Name,Eye\nM\u00fcller,OS\n'.encode('utf-8')))
)";
    QProcess p;
    // With -c, sys.argv[0] is "-c" itself, so the salt path, the password and the output path
    // arrive as 1, 2 and 3.
    p.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), salt_, PASSWORD, token_path});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const Result r = run_tool({QStringLiteral("cat"), token_path}, "correct horse battery\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Name,Eye\nM\xc3\xbcller,OS\n");
}

// The installed program wires standard input, output and the exit status to the same logic.
TEST_F(DataToolTest, ProgramReadsThePasswordFromAPipe)
{
    add_bad_files();
    QProcess p;
    p.setProgram(QStringLiteral(TVM_DATA_TOOL_EXE));
    // No --data-dir is needed, because the child inherits the environment of this process.
    p.setArguments({QStringLiteral("check")});
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    p.write("correct horse battery\n");
    // The channel closes once the queued password has been written; the program then sees the end
    // of its input.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardOutput().endsWith("3 ok, 2 failed\n"));

    p.setArguments({QStringLiteral("cat"), data_.file(QStringLiteral("audit_log.csv.enc"))});
    p.start();
    p.write("correct horse battery\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput(), "timestamp,user\n");
}

#if defined(Q_OS_LINUX)
// What another process sees of the tool while it waits for the password, run as an ordinary
// user: its memory is closed to the other processes of that user (a non-dumpable process has
// its /proc entries owned by root), and what it creates is owner-only (umask 077).
TEST(DataToolProcess, WaitsForThePasswordNonDumpableAndOwnerOnly)
{
    // Only root may switch to another user, and a root-owned tool would prove nothing below, where
    // ownership by root is the sign looked for.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone. The tool runs as user 65534 and could
    // otherwise not reach the salt, and without a salt it ends before it asks for the password.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), readable));
    write_file(dir.filePath(QStringLiteral(".tavimora_salt")), QByteArray(32, '\x5a'));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral(".tavimora_salt")), readable));

    QProcess p;
    p.setProgram(QStringLiteral("setpriv"));
    p.setArguments({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"), QStringLiteral(TVM_DATA_TOOL_EXE),
                    QStringLiteral("--data-dir"), dir.path(), QStringLiteral("check")});
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    // setpriv replaces itself with the tool by exec, so the process id stays the same and these
    // entries become those of the tool.
    const QString proc = QStringLiteral("/proc/%1/").arg(p.processId());
    // Blocked in read(2) on its standard input: the tool's own code has long begun.
    const auto waiting_for_password = [&] {
        QFile file(proc + QStringLiteral("syscall"));
        const QByteArray syscall = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // Both conditions are needed: until the exec, "exe" still points to setpriv, and after it
        // the tool may not have reached its read yet. The syscall entry begins with the call's
        // number and its first argument, here descriptor 0.
        return QFileInfo(proc + QStringLiteral("exe")).symLinkTarget()
            == QFileInfo(QStringLiteral(TVM_DATA_TOOL_EXE)).canonicalFilePath()
            && syscall.startsWith(QByteArray::number(SYS_read) + " 0x0 ");
    };
    QDeadlineTimer deadline(60000);
    // Ends when the tool waits, when a minute is over, or when the child has exited; the assertion
    // after it tells the first case from the others.
    while (!waiting_for_password() && !deadline.hasExpired() && p.state() == QProcess::Running)
        p.waitForReadyRead(50); // nothing is written: this only waits
    ASSERT_TRUE(waiting_for_password()) << p.readAllStandardError().toStdString();

    QT_STATBUF st;
    ASSERT_EQ(QT_STAT(QFile::encodeName(proc + QStringLiteral("environ")).constData(), &st), 0);
    // The process runs as 65534, so an entry owned by 0 comes from the kernel's treatment of
    // non-dumpable processes and not from the user it was started as.
    EXPECT_EQ(st.st_uid, 0u) << "the tool's memory is open to its user";
    const QByteArray status = read_file(proc + QStringLiteral("status"));
    EXPECT_TRUE(status.contains("\nUmask:\t0077\n")) << status.toStdString();
    // No password was sent, so the tool would go on waiting. It is killed and then waited for, so
    // that it has ended before `p` and the directory are destroyed.
    p.kill();
    p.waitForFinished();
}
#endif

} // namespace
} // namespace tvm
