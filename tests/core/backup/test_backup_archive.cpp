// Backup and restore of a whole data directory: a round trip restores every file byte for
// byte, and an archive that is cut short, altered anywhere or opened with the wrong password
// is refused with nothing written.
#include "core/backup/backup_archive.h"
#include "core/crypto/encryption_handler.h"

#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <stop_token>

namespace {

using tvm::EncryptionHandler;
using tvm::backup::BackupError;
using tvm::backup::Problem;
using tvm::test::read_file;

const QString PASSWORD = QStringLiteral("Correct horse 9!");

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    tvm::test::write_file(path, bytes);
}

// Every file under `dir` (links and folders aside) with its bytes.
std::map<QString, QByteArray> tree(const QString &dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink())
            files[QDir(dir).relativeFilePath(path)] = read_file(path);
    }
    return files;
}

// Leftover staging folders of a refused restore would show up here.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                               | QDir::NoDotAndDotDot);
}

QByteArray pseudo_random(qsizetype size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

// A data directory as a running application leaves it: encrypted tables and case files, the
// salt, accounts, settings, a plain audit log, a case video larger than one part, and the
// leftovers of work in progress that a backup must not carry.
class BackupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        data_ = work_.filePath(QStringLiteral("data"));
        QDir().mkpath(data_);
        key_.emplace(PASSWORD, data_ + QStringLiteral("/.tavimora_salt"));
        put(file("Total_Cases/all_cases.csv.enc"),
            key_->encrypt_data("Date,Eye,Rhexis\n2026-01-05,OD,41.5\n"));
        put(file("Surgery_Analyses/case-7f3a/case-7f3a.casedata.enc"),
            key_->encrypt_data(R"({"format_version":"1.0"})"));
        put(file("Surgery_Analyses/case-7f3a/case-7f3a.csv.enc"), key_->encrypt_data("a,b\n"));
        put(file("Surgery_Analyses/case-7f3a/case-7f3a.mp4"), pseudo_random(2'500'000, 7));
        put(file("users.json"), R"({"users":{}})");
        put(file("security_config.json"), R"({"encrypt_patient_data":true})");
        put(file("procedure_presets.json"), "{}");
        put(file("audit_log.csv"), "timestamp,user,event\n2026-01-05T10:00:00,dr,LOGIN\n");
        put(file("autosaves/0a1b.json.enc"), key_->encrypt_data("{}"));
        put(file("empty.txt"), QByteArray());
        // Not data: work in progress and the running instance's marks.
        put(file("Total_Cases/.tvm-Ab12Cd"), "half a table");
        put(file("Surgery_Analyses/case-7f3a/.trim-x.mp4"), "half a trim");
        put(file("tavimora.lock"), "4242");
        put(file("updates/tavimora-2.0.deb"), "staged update");
        put(file(".tavimora-work/job-Xy12Zw/combined.mp4"), "a join in progress");
        // Links are not followed: one to a file outside, one that leads nowhere.
        put(work_.filePath(QStringLiteral("outside.txt")), "not ours");
        QFile::link(work_.filePath(QStringLiteral("outside.txt")), file("link-out"));
        QFile::link(work_.filePath(QStringLiteral("gone")), file("link-dangling"));
    }

    QString file(const QString &relative) const { return data_ + QLatin1Char('/') + relative; }
    QString archive() const { return work_.filePath(QStringLiteral("data.tvmbackup")); }
    QString target() const { return work_.filePath(QStringLiteral("restored")); }

    std::map<QString, QByteArray> expected_tree(bool with_video) const
    {
        std::map<QString, QByteArray> all = tree(data_);
        for (const char *gone :
             {"Total_Cases/.tvm-Ab12Cd", "Surgery_Analyses/case-7f3a/.trim-x.mp4", "tavimora.lock",
              "updates/tavimora-2.0.deb", ".tavimora-work/job-Xy12Zw/combined.mp4"})
            all.erase(QString::fromLatin1(gone));
        if (!with_video)
            all.erase(QStringLiteral("Surgery_Analyses/case-7f3a/case-7f3a.mp4"));
        return all;
    }

    // Expects `archive_path` to be refused for `problem` by a restore, which leaves nothing
    // behind, and (when the archive itself is bad) by the check.
    void expect_refused(const QString &archive_path, Problem problem, const QString &password,
                        bool archive_itself_bad = true)
    {
        for (const bool restore : {false, true}) {
            if (!restore && !archive_itself_bad)
                continue;
            SCOPED_TRACE(restore ? "restore" : "verify");
            try {
                if (restore)
                    tvm::backup::restore_backup(archive_path, password, target());
                else
                    tvm::backup::verify_backup(archive_path, password);
                ADD_FAILURE() << "accepted";
            } catch (const BackupError &e) {
                EXPECT_EQ(int(e.problem()), int(problem)) << e.message().toStdString();
            }
            EXPECT_FALSE(QFileInfo::exists(target()));
            const QStringList left = entries(work_.path());
            for (const QString &name : left)
                EXPECT_FALSE(name.startsWith(QLatin1String(".tvm-"))) << name.toStdString();
        }
    }

    QTemporaryDir work_;
    QString data_;
    std::optional<EncryptionHandler> key_;
};

TEST_F(BackupTest, RoundTripRestoresEveryFileByteForByte)
{
    for (const bool with_video : {false, true}) {
        SCOPED_TRACE(with_video ? "with video" : "without video");
        const tvm::backup::Manifest written
            = tvm::backup::write_backup(data_, archive(), *key_, with_video);
        EXPECT_EQ(size_t(written.files.size()), expected_tree(with_video).size());
        EXPECT_EQ(QFileInfo(archive()).permissions() & 0x0077, 0); // owner only (group/other bits)

        const tvm::backup::Manifest checked = tvm::backup::verify_backup(archive(), PASSWORD);
        EXPECT_EQ(checked.includes_videos, with_video);
        EXPECT_EQ(checked.files.size(), written.files.size());

        const tvm::backup::RestoreResult restored
            = tvm::backup::restore_backup(archive(), PASSWORD, target());
        EXPECT_EQ(tree(target()), expected_tree(with_video));
        EXPECT_EQ(restored.encrypted_files_checked, 4);
        EXPECT_EQ(QFileInfo(target() + QStringLiteral("/users.json")).permissions() & 0x0077, 0);
        // The restored directory opens with the same password.
        const EncryptionHandler again(PASSWORD, target() + QStringLiteral("/.tavimora_salt"));
        EXPECT_EQ(again.decrypt_data(read_file(target() + "/Total_Cases/all_cases.csv.enc")),
                  QByteArray("Date,Eye,Rhexis\n2026-01-05,OD,41.5\n"));
        QDir(target()).removeRecursively();
    }
}

TEST_F(BackupTest, RestoresIntoAnEmptyFolderButNeverOverAnything)
{
    tvm::backup::write_backup(data_, archive(), *key_, false);

    QDir().mkpath(target());
    tvm::backup::restore_backup(archive(), PASSWORD, target());
    EXPECT_EQ(tree(target()), expected_tree(false));

    const QString occupied = work_.filePath(QStringLiteral("occupied"));
    put(occupied + QStringLiteral("/.hidden"), "mine");
    try {
        tvm::backup::restore_backup(archive(), PASSWORD, occupied);
        ADD_FAILURE() << "restored over a folder that holds a file";
    } catch (const BackupError &e) {
        EXPECT_EQ(e.problem(), Problem::TargetNotEmpty);
    }
    EXPECT_EQ(entries(occupied), QStringList {QStringLiteral(".hidden")});
    EXPECT_EQ(read_file(occupied + QStringLiteral("/.hidden")), QByteArray("mine"));
}

TEST_F(BackupTest, ArchiveInsideTheDataDirectoryIsRefused)
{
    EXPECT_THROW(tvm::backup::write_backup(data_, file("mine.tvmbackup"), *key_, false),
                 BackupError);
    EXPECT_FALSE(QFileInfo::exists(file("mine.tvmbackup")));
}

TEST_F(BackupTest, WrongPasswordIsSaidPlainlyAndNothingIsRestored)
{
    tvm::backup::write_backup(data_, archive(), *key_, false);
    expect_refused(archive(), Problem::WrongPassword, QStringLiteral("correct horse 9!"));
}

TEST_F(BackupTest, TruncatedArchiveIsRefusedAsIncomplete)
{
    tvm::backup::write_backup(data_, archive(), *key_, true);
    const QByteArray whole = read_file(archive());
    const QString cut = work_.filePath(QStringLiteral("cut.tvmbackup"));
    // Inside the first part, in the middle of the video, and one byte short of the end.
    for (const qsizetype keep : {qsizetype(100), whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(keep);
        tvm::test::write_file(cut, whole.left(keep));
        expect_refused(cut, Problem::Incomplete, PASSWORD);
    }
}

TEST_F(BackupTest, ArchiveMissingItsManifestIsRefusedAsIncomplete)
{
    tvm::backup::write_backup(data_, archive(), *key_, false);
    QByteArray whole = read_file(archive());
    // Walk the parts (4-byte big-endian length, then the token) and drop the last one: the
    // archive now ends exactly at a part boundary, as a backup stopped between two parts.
    qsizetype at = 18 + 32 + 32;
    qsizetype last = at;
    while (at < whole.size()) {
        last = at;
        const auto *p = reinterpret_cast<const uchar *>(whole.constData() + at);
        at += 4 + ((qsizetype(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    }
    ASSERT_EQ(at, whole.size());
    const QString cut = work_.filePath(QStringLiteral("cut.tvmbackup"));
    tvm::test::write_file(cut, whole.left(last));
    expect_refused(cut, Problem::Incomplete, PASSWORD);
}

TEST_F(BackupTest, FlippedByteAnywhereIsRefused)
{
    tvm::backup::write_backup(data_, archive(), *key_, true);
    const QByteArray whole = read_file(archive());
    const QString bad = work_.filePath(QStringLiteral("bad.tvmbackup"));
    struct Case
    {
        const char *where;
        qsizetype offset;
        Problem problem;
    };
    const Case cases[] = {
        {"magic line", 3, Problem::NotABackup},
        {"salt", 18 + 5, Problem::Damaged},
        {"header checksum", 18 + 32 + 7, Problem::Damaged},
        {"first part", 18 + 32 + 32 + 4 + 40, Problem::Damaged},
        {"middle of the video", whole.size() / 2, Problem::Damaged},
        {"manifest, last byte", whole.size() - 1, Problem::Damaged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        QByteArray changed = whole;
        changed[c.offset] = char(changed[c.offset] ^ 0x01);
        tvm::test::write_file(bad, changed);
        expect_refused(bad, c.problem, PASSWORD);
    }
}

// Every part authentic (re-encrypted with the right key), but one file's bytes are not those
// its manifest entry's SHA-256 names: only the checksum comparison can see it.
TEST_F(BackupTest, AFileWhoseBytesDoNotMatchItsChecksumIsRefused)
{
    tvm::backup::write_backup(data_, archive(), *key_, false);
    const QByteArray whole = read_file(archive());
    const qsizetype header = 18 + 32 + 32;
    QByteArray forged = whole.left(header);
    int changed = 0;
    for (qsizetype at = header; at < whole.size();) {
        const quint32 length = (quint32(uchar(whole[at])) << 24)
            | (quint32(uchar(whole[at + 1])) << 16) | (quint32(uchar(whole[at + 2])) << 8)
            | quint32(uchar(whole[at + 3]));
        QByteArray raw = whole.mid(at + 4, length);
        at += 4 + length;
        QByteArray plain = key_->decrypt_data(raw.toBase64(QByteArray::Base64UrlEncoding));
        // The data part of procedure_presets.json, "{}": the same size, other bytes.
        if (plain.at(8) == 'D' && plain.mid(9) == "{}") {
            plain = plain.left(9) + "[]";
            raw = QByteArray::fromBase64(key_->encrypt_data(plain), QByteArray::Base64UrlEncoding);
            ++changed;
        }
        const quint32 n = quint32(raw.size());
        forged += char(n >> 24);
        forged += char(n >> 16);
        forged += char(n >> 8);
        forged += char(n);
        forged += raw;
    }
    ASSERT_EQ(changed, 1);
    const QString bad = work_.filePath(QStringLiteral("forged.tvmbackup"));
    tvm::test::write_file(bad, forged);
    try {
        tvm::backup::verify_backup(bad, PASSWORD);
        ADD_FAILURE() << "accepted";
    } catch (const BackupError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("does not match its checksum")))
            << e.message().toStdString();
    }
    expect_refused(bad, Problem::Damaged, PASSWORD);
}

TEST_F(BackupTest, RestoreRunsTheDataCheckOnWhatItRestores)
{
    // A case file that never opened with this user's key goes into the backup as it is, but a
    // restore that would bring it back unreadable is refused.
    const EncryptionHandler stranger = EncryptionHandler::from_key(QByteArray(32, '\x5a'));
    put(file("Surgery_Analyses/case-9b1c/case-9b1c.casedata.enc"), stranger.encrypt_data("{}"));
    tvm::backup::write_backup(data_, archive(), *key_, false);
    EXPECT_NO_THROW(tvm::backup::verify_backup(archive(), PASSWORD));
    expect_refused(archive(), Problem::CheckFailed, PASSWORD, false);
}

TEST_F(BackupTest, SettingsTravelUnderTheirOwnNameAndAnOldCopyInTheDataIsNotCarried)
{
    const QString exported = work_.filePath(QStringLiteral("exported.ini"));
    put(exported, "[General]\ndark_mode=false\n");
    // What an earlier restore left in the data directory is not today's settings.
    put(file("tavimora_settings.ini"), "[General]\ndark_mode=true\n");
    put(file("Total_Cases/tavimora_settings.ini"), "only the root name is reserved");

    const tvm::backup::Manifest written
        = tvm::backup::write_backup(data_, archive(), *key_, false, {}, exported);
    EXPECT_TRUE(written.has_settings());
    EXPECT_EQ(written.files.back().path, QStringLiteral("tavimora_settings.ini"));
    EXPECT_TRUE(tvm::backup::verify_backup(archive(), PASSWORD).has_settings());

    tvm::backup::restore_backup(archive(), PASSWORD, target());
    std::map<QString, QByteArray> expected = expected_tree(false);
    expected[QStringLiteral("tavimora_settings.ini")] = "[General]\ndark_mode=false\n";
    EXPECT_EQ(tree(target()), expected);

    QDir(target()).removeRecursively();
    EXPECT_FALSE(tvm::backup::write_backup(data_, archive(), *key_, false).has_settings());
}

TEST_F(BackupTest, StopAskedForLeavesNoArchiveAndRestoresNothing)
{
    // The stop is asked for from the work's own progress report, at a chosen point.
    const auto stop_at = [](std::stop_source &source, qint64 after) {
        return [&source, after](qint64 done, qint64) {
            if (done >= after)
                source.request_stop();
        };
    };
    for (const qint64 after : {qint64(0), qint64(1'500'000)}) {
        SCOPED_TRACE(after);
        std::stop_source source;
        try {
            tvm::backup::write_backup(data_, archive(), *key_, true, stop_at(source, after), {},
                                      source.get_token());
            ADD_FAILURE() << "finished";
        } catch (const BackupError &e) {
            EXPECT_EQ(e.problem(), Problem::Cancelled);
        }
        EXPECT_EQ(entries(work_.path()),
                  (QStringList {QStringLiteral("data"), QStringLiteral("outside.txt")}));
    }

    tvm::backup::write_backup(data_, archive(), *key_, true);
    QDir().mkpath(target());
    // The restore reads the archive twice (check, then write): stops in each pass.
    const qint64 size = QFileInfo(archive()).size();
    for (const qint64 after : {qint64(0), size / 4, size * 3 / 4}) {
        SCOPED_TRACE(after);
        std::stop_source source;
        try {
            tvm::backup::restore_backup(archive(), PASSWORD, target(), stop_at(source, after),
                                        source.get_token());
            ADD_FAILURE() << "finished";
        } catch (const BackupError &e) {
            EXPECT_EQ(e.problem(), Problem::Cancelled);
        }
        EXPECT_TRUE(entries(target()).isEmpty());
        EXPECT_EQ(entries(work_.path()),
                  (QStringList {QStringLiteral("data"), QStringLiteral("data.tvmbackup"),
                                QStringLiteral("outside.txt"), QStringLiteral("restored")}));
    }
}

} // namespace
