// The File menu's backup and restore as the surgeon meets them: the questions, the archive
// they lead to, and a refused restore that says so and leaves the chosen folder empty.
#include "ui/backup/backup_flow.h"

#include "base/app_settings.h"

#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "scripted_prompts.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tvm {
namespace {

// The refused restore types the same words with a small "a", so a password check that ignored case
// would fail this test.
const QString PASSWORD = QStringLiteral("Another pass 5$");

// Runs a backup, a refused restore, a good restore and a cancelled backup over one temporary
// folder. The order matters: both restores read the archive made first, and the last part deletes
// it.
TEST(BackupFlow, BackUpThenRestoreThroughThePrompts)
{
    QTemporaryDir work;
    const QString data = work.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/Total_Cases"));
    const EncryptionHandler key(PASSWORD, data + QStringLiteral("/.tavimora_salt"));
    // The closing comparison reads these encrypted bytes straight from disk, so a restore has to
    // give back the stored file itself, byte for byte.
    test::write_file(data + QStringLiteral("/Total_Cases/all_cases.csv.enc"),
                     key.encrypt_data("Date\n2026-03-01\n"));
    AuditLogger audit(work.filePath(QStringLiteral("audit_log.csv")));

    test::ScriptedPrompts prompts;
    prompts.push(0, QStringLiteral("choose")); // without videos
    // The name is typed without an ending and the archive is then looked for as "mine.tvmbackup",
    // so the flow has to add the suffix itself.
    prompts.push(work.filePath(QStringLiteral("mine")), QStringLiteral("save_file"));
    ASSERT_TRUE(BackupFlow(prompts, nullptr).back_up(data, key, &audit, QStringLiteral("dr")));
    const QString archive = work.filePath(QStringLiteral("mine.tvmbackup"));
    EXPECT_TRUE(QFileInfo::exists(archive));
    // Two answers were queued but three prompts are recorded: the closing message counts as a
    // prompt too.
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
    // Hidden entries are listed on purpose: the salt file's name starts with a dot, and without
    // this flag a leftover one would go unseen on Unix.
    EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // The same target is used again, which also shows that a refusal does not spoil the folder for
    // a second try.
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
    // The archive from the first part has to go before the call, or the check below would find
    // that old file and fail.
    QFile::remove(archive);
    EXPECT_FALSE(BackupFlow(prompts, nullptr).back_up(data, key, &audit, QStringLiteral("dr")));
    EXPECT_FALSE(QFileInfo::exists(archive));
}

// Presses Cancel on every progress dialog the moment it is shown, as a surgeon who changed
// their mind would; the work has not begun then, so the press always lands in time.
class CancelOnShow final : public QObject
{
public:
    // The filter sits on the application because the flow creates its progress dialogs itself and
    // the test never holds a pointer to them. A QApplication must therefore exist before this
    // object does.
    CancelOnShow() { qApp->installEventFilter(this); }
    ~CancelOnShow() override { qApp->removeEventFilter(this); }
    // Lets a test prove that the dialog really came up and was pressed, and that the flow did not
    // stop for some other reason.
    int pressed = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An application-wide filter sees the events of all kinds of objects; the cast gives null
        // for whatever is not a progress dialog.
        auto *dialog = qobject_cast<QProgressDialog *>(watched);
        if (dialog && event->type() == QEvent::Show) {
            QPushButton *cancel = dialog->findChild<QPushButton *>();
            if (cancel) {
                ++pressed;
                cancel->click();
            }
        }
        // Returning false passes the event on, so the dialog still handles its own Show after the
        // press.
        return false;
    }
};

// Gives each test a new temporary folder with one encrypted case table, and wraps the scripted
// backup and restore so that the tests deal only with settings and results.
class BackupFlowSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data_ = work_.filePath(QStringLiteral("data"));
        QDir().mkpath(data_ + QStringLiteral("/Total_Cases"));
        // Built here and not with the members, because the salt path depends on `data_`, which is
        // set just above.
        key_.emplace(PASSWORD, data_ + QStringLiteral("/.tavimora_salt"));
        test::write_file(data_ + QStringLiteral("/Total_Cases/all_cases.csv.enc"),
                         key_->encrypt_data("Date\n2026-03-01\n"));
    }

    // Backs up `data_` with `settings` through the flow; gives the archive.
    QString back_up(AppSettings &settings)
    {
        test::ScriptedPrompts prompts;
        prompts.push(0, QStringLiteral("choose"));
        prompts.push(work_.filePath(QStringLiteral("mine")), QStringLiteral("save_file"));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(BackupFlow(prompts, nullptr, &settings).back_up(data_, *key_, nullptr, {}));
        return work_.filePath(QStringLiteral("mine.tvmbackup"));
    }

    // Restores `archive` into the new folder `name`, answering the settings question with
    // `answer` when it comes; gives the prompts asked.
    std::vector<test::ScriptedPrompts::Asked> restore(const QString &archive, const QString &name,
                                                      AppSettings &settings, int answer)
    {
        test::ScriptedPrompts prompts;
        prompts.push(archive, QStringLiteral("open_file"));
        prompts.push(PASSWORD, QStringLiteral("get_text"));
        prompts.push(work_.filePath(name), QStringLiteral("existing_directory"));
        prompts.push(answer, QStringLiteral("message"));
        EXPECT_TRUE(BackupFlow(prompts, nullptr, &settings).restore());
        return prompts.asked();
    }

    // Declared first and so destroyed last: the folder is removed only after the key handler that
    // was given a path inside it.
    QTemporaryDir work_;
    QString data_;
    std::optional<EncryptionHandler> key_;
};

// Restores one archive twice over the same live settings. The "No" pass must come first, since
// "Yes" overwrites the very changes that "No" has to leave alone.
TEST_F(BackupFlowSettings, SettingsComeBackOnlyWhenTheSurgeonSaysYes)
{
    AppSettings settings(work_.filePath(QStringLiteral("settings.ini")));
    settings.set_flag(AppSettings::DARK_MODE, false);
    settings.set_goal_seconds(QStringLiteral("Phaco"), 600.0);
    const QString archive = back_up(settings);

    // Since the backup the settings changed.
    settings.set_flag(AppSettings::DARK_MODE, true);
    // With the flag above, this makes three kinds of difference from the backup: a changed value,
    // a removed one and, below, one that was not set when the archive was made.
    settings.set_goal_seconds(QStringLiteral("Phaco"), std::nullopt);
    settings.set_text(AppSettings::LAST_MODIFIER, QStringLiteral("Toric"));

    const auto no = restore(archive, QStringLiteral("first"), settings, int(Box::No));
    // File, password, folder, settings question and closing message make five. The check is fatal
    // because entries 3 and 4 are read next.
    ASSERT_EQ(no.size(), 5u);
    EXPECT_EQ(no[3].title, QStringLiteral("Restore Settings"));
    EXPECT_EQ(no[4].title, QStringLiteral("Restore Complete"));
    EXPECT_TRUE(settings.flag(AppSettings::DARK_MODE));
    EXPECT_EQ(settings.text(AppSettings::LAST_MODIFIER), "Toric");

    const auto yes = restore(archive, QStringLiteral("second"), settings, int(Box::Yes));
    ASSERT_EQ(yes.size(), 5u);
    EXPECT_TRUE(yes[4].text.contains(QStringLiteral("The settings were restored")));
    EXPECT_FALSE(settings.flag(AppSettings::DARK_MODE));
    EXPECT_EQ(settings.goal_seconds(QStringLiteral("Phaco")), 600.0);
    // The modifier was not set before the backup, so it has to be empty again: a restore replaces
    // the settings and does not merge them into the current ones.
    EXPECT_EQ(settings.text(AppSettings::LAST_MODIFIER), "");
}

TEST_F(BackupFlowSettings, CancelOnTheProgressDialogKeepsNothing)
{
    AppSettings settings(work_.filePath(QStringLiteral("settings.ini")));
    const QString archive = back_up(settings);
    // Moving the good archive frees the name "mine.tvmbackup", so anything the cancelled backup
    // left there would show, and keeps an intact archive for the restore below.
    const QString moved = work_.filePath(QStringLiteral("kept.tvmbackup"));
    ASSERT_TRUE(QFile::rename(archive, moved));

    // Created only after the helper's backup has finished; any earlier and that backup would be
    // cancelled as well.
    CancelOnShow cancel;
    test::ScriptedPrompts prompts;
    prompts.push(0, QStringLiteral("choose"));
    prompts.push(work_.filePath(QStringLiteral("mine")), QStringLiteral("save_file"));
    EXPECT_FALSE(BackupFlow(prompts, nullptr, &settings).back_up(data_, *key_, nullptr, {}));
    EXPECT_EQ(prompts.asked().back().title, QStringLiteral("Backup Cancelled"));
    EXPECT_FALSE(QFileInfo::exists(archive));

    prompts.clear();
    prompts.push(moved, QStringLiteral("open_file"));
    prompts.push(PASSWORD, QStringLiteral("get_text"));
    prompts.push(work_.filePath(QStringLiteral("restored")), QStringLiteral("existing_directory"));
    EXPECT_FALSE(BackupFlow(prompts, nullptr, &settings).restore());
    EXPECT_EQ(prompts.asked().back().title, QStringLiteral("Restore Cancelled"));
    EXPECT_FALSE(QFileInfo::exists(work_.filePath(QStringLiteral("restored"))));
    // One press for the backup and one for the restore.
    EXPECT_EQ(cancel.pressed, 2);
}

} // namespace
} // namespace tvm
