// tavimora-data backup / verify-backup / restore: the command-line face of the archive, its
// statuses and what it refuses.
#include "core/crypto/encryption_handler.h"
#include "data_tool_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace tvm {
namespace {

using test::read_file;
using test::run_data_tool;
using test::write_file;

// Runs the backup commands of the data tool against throwaway folders and checks exit status,
// output text and the files left behind. The fixture fills a small data directory and points the
// settings store at a folder of its own. Tests then pass arguments and a password line to
// run_data_tool. What backup writes to the archive path is the input of verify-backup and restore,
// so the steps inside a test depend on their order. In these tests status 1 answers a wrong
// password or a cut archive, and status 2 bad arguments, a missing archive or an occupied target.
const QString PASSWORD = test::DATA_TOOL_PASSWORD;
// The tool reads the password as a line of input, hence the newline. Built from PASSWORD, so it
// must stay below it.
const std::string PASSWORD_LINE = PASSWORD.toStdString() + "\n";

class DataToolBackupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The user's settings store, which a backup carries, is one of the test's own.
        ASSERT_TRUE(data_.isValid() && out_.isValid() && config_.isValid());
        // setPath affects only QSettings objects created afterwards, so this comes before any tool
        // run.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
        // The salt file lies inside the data directory, so it counts as one of the files a backup
        // carries.
        const EncryptionHandler key(PASSWORD, data_.filePath(QStringLiteral(".tavimora_salt")));
        QDir(data_.path()).mkpath(QStringLiteral("Total_Cases"));
        QDir(data_.path()).mkpath(QStringLiteral("Surgery_Analyses/c1"));
        write_file(data_.filePath(QStringLiteral("Total_Cases/all_cases.csv.enc")),
                   key.encrypt_data("Date,Eye\n2026-02-01,OS\n"));
        write_file(data_.filePath(QStringLiteral("Surgery_Analyses/c1/c1.mp4")), "video bytes");
        write_file(data_.filePath(QStringLiteral("users.json")), "{}");
    }

    void TearDown() override
    {
        // The path is process-wide and outlives the fixture; without this, later tests would use a
        // deleted temporary folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

    QStringList data_dir() const { return {QStringLiteral("--data-dir"), data_.path()}; }
    QString settings_store() const
    {
        return config_.filePath(QStringLiteral("Tavimora/Tavimora.conf"));
    }
    // Kept outside data_, so the archive is never part of the directory being backed up.
    QString archive() const { return out_.filePath(QStringLiteral("b.tvmbackup")); }

    QTemporaryDir data_;
    QTemporaryDir out_;
    QTemporaryDir config_;
};

TEST_F(DataToolBackupTest, BackupVerifyRestoreAndCheckTheResult)
{
    // Without --include-videos the count below would not cover c1.mp4: salt, case table, video and
    // users.json make 4, plus the settings store makes 5.
    const test::ToolResult made = run_data_tool(
        data_dir()
            + QStringList {QStringLiteral("backup"), archive(), QStringLiteral("--include-videos")},
        PASSWORD_LINE);
    ASSERT_EQ(made.status, 0) << made.err;
    // The four files of the data directory and the (empty) settings store.
    EXPECT_NE(made.out.find("backed up 5 files"), std::string::npos) << made.out;

    const test::ToolResult ok
        = run_data_tool({QStringLiteral("verify-backup"), archive()}, PASSWORD_LINE);
    EXPECT_EQ(ok.status, 0);
    // rfind with position 0 tests for a prefix; the text after the count is left open.
    EXPECT_EQ(ok.out.rfind("ok  5 files, ", 0), 0u) << ok.out;
    EXPECT_NE(ok.out.find("with videos"), std::string::npos);

    // Neither "new" nor "Tavimora" exists yet, so restore has to create both levels.
    const QString target = out_.filePath(QStringLiteral("new/Tavimora"));
    const test::ToolResult restored
        = run_data_tool({QStringLiteral("restore"), archive(), target}, PASSWORD_LINE);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.out.find("1 encrypted files checked"), std::string::npos);
    EXPECT_EQ(read_file(target + QStringLiteral("/Surgery_Analyses/c1/c1.mp4")),
              QByteArray("video bytes"));

    // Decrypting here needs the salt that came back with the restore, so this proves the restored
    // folder works on its own.
    const test::ToolResult check = run_data_tool(
        {QStringLiteral("--data-dir"), target, QStringLiteral("check")}, PASSWORD_LINE);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "ok  Total_Cases/all_cases.csv.enc\n1 ok, 0 failed\n");

    // Never over a folder that holds something.
    const test::ToolResult again
        = run_data_tool({QStringLiteral("restore"), archive(), target}, PASSWORD_LINE);
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("Nothing was restored."), std::string::npos);
}

// The user's settings travel with the data; the command-line restore puts them into the
// restored folder and leaves the settings store as it is.
TEST_F(DataToolBackupTest, TheSettingsTravelWithTheBackupAndAreNotApplied)
{
    const QString store = settings_store();
    QDir(config_.path()).mkpath(QStringLiteral("Tavimora"));
    write_file(store, "[goals]\nPhaco=480\n");

    const test::ToolResult made = run_data_tool(
        data_dir() + QStringList {QStringLiteral("backup"), archive()}, PASSWORD_LINE);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find(", with the settings"), std::string::npos) << made.out;

    // Two different values tell the sources apart: 480 can only come from the archive, 300 only
    // from the live store.
    write_file(store, "[goals]\nPhaco=300\n"); // changed after the backup
    const QString target = out_.filePath(QStringLiteral("restored"));
    const test::ToolResult restored
        = run_data_tool({QStringLiteral("restore"), archive(), target}, PASSWORD_LINE);
    ASSERT_EQ(restored.status, 0) << restored.err;
    const QByteArray carried = read_file(target + QStringLiteral("/tavimora_settings.ini"));
    EXPECT_NE(carried.indexOf("Phaco=480"), -1) << carried.toStdString();
    EXPECT_EQ(read_file(store), QByteArray("[goals]\nPhaco=300\n"));
}

TEST_F(DataToolBackupTest, WrongPasswordsAndDamageAreRefused)
{
    // A password that opens none of the encrypted files writes no backup.
    const test::ToolResult mistyped = run_data_tool(
        data_dir() + QStringList {QStringLiteral("backup"), archive()}, "correct horse\n");
    EXPECT_EQ(mistyped.status, 1);
    EXPECT_FALSE(QFileInfo::exists(archive()));

    // The refused attempt left nothing at this path; the remaining steps need a real archive, so a
    // failure stops the test.
    ASSERT_EQ(
        run_data_tool(data_dir() + QStringList {QStringLiteral("backup"), archive()}, PASSWORD_LINE)
            .status,
        0);
    const test::ToolResult wrong
        = run_data_tool({QStringLiteral("verify-backup"), archive()}, "correct horse\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("The password does not open this backup."), std::string::npos)
        << wrong.out;

    // Ten bytes off the end, then the correct password, so the refusal comes from the truncation
    // and not from the key.
    QByteArray bytes = read_file(archive());
    bytes.chop(10);
    write_file(archive(), bytes);
    const test::ToolResult cut
        = run_data_tool({QStringLiteral("verify-backup"), archive()}, PASSWORD_LINE);
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.out.find("incomplete"), std::string::npos) << cut.out;

    const test::ToolResult missing = run_data_tool(
        {QStringLiteral("verify-backup"), out_.filePath(QStringLiteral("none"))}, PASSWORD_LINE);
    EXPECT_EQ(missing.status, 2);
}

// Needs no fixture: each call is refused for its arguments, before any data matters.
TEST(DataToolBackupUsage, ArgumentsAreChecked)
{
    const QStringList wrong[] = {
        {QStringLiteral("backup")},
        {QStringLiteral("verify-backup")},
        {QStringLiteral("verify-backup"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("restore"), QStringLiteral("a")},
        {QStringLiteral("check"), QStringLiteral("--include-videos")},
    };
    for (const QStringList &args : wrong) {
        // A password is supplied so that a missing one cannot be the cause of status 2.
        const test::ToolResult r = run_data_tool(args, "pw\n");
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.empty());
    }
}

} // namespace
} // namespace tvm
