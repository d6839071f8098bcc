// The File menu's backup and restore as the surgeon meets them: the questions, the archive
// they lead to, and a refused restore that says so and leaves the chosen folder empty.
#include "ui/backup/backup_flow.h"

#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "scripted_prompts.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tvm {
namespace {

const QString PASSWORD = QStringLiteral("Another pass 5$");

TEST(BackupFlow, BackUpThenRestoreThroughThePrompts)
{
    QTemporaryDir work;
    const QString data = work.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/Total_Cases"));
    const EncryptionHandler key(PASSWORD, data + QStringLiteral("/.tavimora_salt"));
    test::write_file(data + QStringLiteral("/Total_Cases/all_cases.csv.enc"),
                     key.encrypt_data("Date\n2026-03-01\n"));
    AuditLogger audit(work.filePath(QStringLiteral("audit_log.csv")));

    test::ScriptedPrompts prompts;
    prompts.push(0, QStringLiteral("choose")); // without videos
    prompts.push(work.filePath(QStringLiteral("mine")), QStringLiteral("save_file"));
    ASSERT_TRUE(BackupFlow(prompts, nullptr).back_up(data, key, &audit, QStringLiteral("dr")));
    const QString archive = work.filePath(QStringLiteral("mine.tvmbackup"));
    EXPECT_TRUE(QFileInfo::exists(archive));
    EXPECT_EQ(prompts.titles(),
              (QStringList {QStringLiteral("Back Up Data"), QStringLiteral("Back Up Data"),
                            QStringLiteral("Backup Complete")}));
    EXPECT_EQ(audit.generate_report().size(), 1);

    // A mistyped password: refused, said plainly, the folder left empty.
    const QString target = work.filePath(QStringLiteral("restored"));
    QDir().mkpath(target);
    prompts.clear();
    prompts.push(archive, QStringLiteral("open_file"));
    prompts.push(QStringLiteral("another pass 5$"), QStringLiteral("get_text"));
    prompts.push(target, QStringLiteral("existing_directory"));
    EXPECT_FALSE(BackupFlow(prompts, nullptr).restore());
    ASSERT_EQ(prompts.asked().back().title, QStringLiteral("Restore Failed"));
    EXPECT_TRUE(prompts.asked().back().text.contains(
        QStringLiteral("The password does not open this backup.")));
    EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    prompts.clear();
    prompts.push(archive, QStringLiteral("open_file"));
    prompts.push(PASSWORD, QStringLiteral("get_text"));
    prompts.push(target, QStringLiteral("existing_directory"));
    EXPECT_TRUE(BackupFlow(prompts, nullptr).restore());
    EXPECT_EQ(prompts.asked().back().title, QStringLiteral("Restore Complete"));
    EXPECT_EQ(test::read_file(target + QStringLiteral("/Total_Cases/all_cases.csv.enc")),
              test::read_file(data + QStringLiteral("/Total_Cases/all_cases.csv.enc")));

    // Cancelling the first question writes nothing.
    prompts.clear();
    prompts.push(2, QStringLiteral("choose"));
    QFile::remove(archive);
    EXPECT_FALSE(BackupFlow(prompts, nullptr).back_up(data, key, &audit, QStringLiteral("dr")));
    EXPECT_FALSE(QFileInfo::exists(archive));
}

} // namespace
} // namespace tvm
