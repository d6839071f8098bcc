// Every place that removes a plaintext patient-data file after writing its encrypted form
// must overwrite the bytes first: a removed name alone leaves them on the disk. A second
// hard link to the plaintext file, taken before, keeps those bytes reachable afterwards and
// so shows whether they were overwritten.
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using tvm::CaseStorage;
using tvm::CaseTable;
using tvm::EncryptionHandler;
using tvm::test::read_file;
using tvm::test::write_file;

namespace {

// The patient identifier the files below hold in their plaintext form.
const QByteArray IDENTIFIER = "MRN-4711-Doe";

// A second name for a plaintext file, in a folder of its own on the same file system.
class Witness final
{
public:
    Witness(const QString &plain, const QString &folder)
        : plain_(plain)
        , link_(QDir(folder).filePath(QFileInfo(plain).fileName() + QStringLiteral(".witness")))
        , before_(read_file(plain))
    {
        QDir().mkpath(folder);
        if (::link(QFile::encodeName(plain).constData(), QFile::encodeName(link_).constData()) != 0)
            ADD_FAILURE() << "cannot link " << plain.toStdString();
    }

    // Empty when the plaintext name is gone and its bytes were overwritten in place;
    // otherwise what is wrong.
    std::string fault() const
    {
        if (QFileInfo::exists(plain_))
            return "the plaintext file is still there";
        struct stat st = {};
        if (::stat(QFile::encodeName(link_).constData(), &st) != 0)
            return "the witness is gone";
        if (st.st_nlink != 1)
            return "the plaintext name still links the bytes";
        const QByteArray now = read_file(link_);
        if (now.contains(IDENTIFIER))
            return "the identifier is still on the disk";
        if (now.size() != before_.size())
            return "the file was cut short instead of overwritten";
        return {};
    }

private:
    QString plain_;
    QString link_;
    QByteArray before_;
};

class SecureRemoval : public ::testing::Test
{
protected:
    SecureRemoval()
    {
        storage.set_encryption_handler(handler);
        storage.set_encryption_setting([this] { return encrypt; });
    }

    QString witnesses() const { return data.file(QStringLiteral("witnesses")); }

    tvm::test::ScopedDataDir data;
    std::shared_ptr<const EncryptionHandler> handler = std::make_shared<const EncryptionHandler>(
        EncryptionHandler::from_key(QByteArray(32, 'k')));
    bool encrypt = true;
    CaseStorage storage;
};

const QByteArray TABLE
    = "Name,Date,Eye,Modifiers,Total time\n" + IDENTIFIER + ",2024-01-01,OD,,10.0\n";

TEST_F(SecureRemoval, AnEncryptedWriteOverwritesThePlainFormItReplaces)
{
    // A case table and a case file that were written while encryption was off.
    const QString table = CaseStorage::get_csv_filename(QStringLiteral("CC"));
    write_file(table, TABLE);
    const Witness table_witness(table, witnesses());
    const QString case_file = data.file(QStringLiteral("case.casedata"));
    write_file(case_file, "{\"mrn\": \"" + IDENTIFIER + "\"}");
    const Witness case_witness(case_file, witnesses());

    storage._save_csv_dataframe(CaseTable::parse(TABLE), table);
    storage._save_json_file(nlohmann::ordered_json {{"mrn", IDENTIFIER.toStdString()}}, case_file);

    EXPECT_EQ(table_witness.fault(), "");
    EXPECT_EQ(case_witness.fault(), "");
    EXPECT_EQ(handler->decrypt_data(read_file(CaseStorage::twin_path(table))), TABLE);
    EXPECT_TRUE(
        handler->decrypt_data(read_file(CaseStorage::twin_path(case_file))).contains(IDENTIFIER));
}

TEST_F(SecureRemoval, TheStartUpMigrationOverwritesEveryPlainTable)
{
    // One table without a twin (encrypted now), one beside a good twin (the twin wins).
    const QString alone = CaseStorage::get_csv_filename(QString());
    const QString twinned = CaseStorage::get_csv_filename(QStringLiteral("VR"));
    write_file(alone, TABLE);
    write_file(twinned, TABLE);
    write_file(CaseStorage::twin_path(twinned), handler->encrypt_data(TABLE));
    const Witness alone_witness(alone, witnesses());
    const Witness twinned_witness(twinned, witnesses());

    testing::internal::CaptureStdout();
    storage._migrate_plaintext_to_encrypted();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(alone_witness.fault(), "");
    EXPECT_EQ(twinned_witness.fault(), "");
    EXPECT_EQ(handler->decrypt_data(read_file(CaseStorage::twin_path(alone))), TABLE);
}

// The plain audit log of a run with encryption off holds case identifiers in its resources.
class AuditSecureRemoval : public SecureRemoval
{
protected:
    void SetUp() override
    {
        tvm::AuditLogger::set_console_sink([](QtMsgType, const QString &) {});
        tvm::AuditLogger(log).log_access(QStringLiteral("surgeon"),
                                         QString::fromLatin1(IDENTIFIER));
        ASSERT_TRUE(read_file(log).contains(IDENTIFIER));
    }
    void TearDown() override { tvm::AuditLogger::set_console_sink({}); }

    QString log = data.file(QStringLiteral("audit_log.csv"));
};

TEST_F(AuditSecureRemoval, TheLoginAbsorbsThePlainLogAndOverwritesIt)
{
    const Witness witness(log, witnesses());
    tvm::AuditLogger logger(log, handler, [] { return true; });
    logger.recover();
    EXPECT_EQ(witness.fault(), "");
    ASSERT_EQ(logger.generate_report().size(), 1);
    EXPECT_EQ(logger.generate_report().front().value(QStringLiteral("Resource")),
              QString::fromLatin1(IDENTIFIER));
}

TEST_F(AuditSecureRemoval, TheCloseFoldsThePlainLogAndOverwritesIt)
{
    const Witness witness(log, witnesses());
    tvm::AuditLogger logger(log, handler, [] { return false; });
    logger.encrypt_log();
    EXPECT_EQ(witness.fault(), "");
    EXPECT_TRUE(QFileInfo::exists(logger.encrypted_log_file()));
    ASSERT_EQ(logger.generate_report().size(), 1);
}

} // namespace
