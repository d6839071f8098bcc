// Every place that removes a plaintext patient-data file after writing its encrypted form
// must overwrite the bytes first: a removed name alone leaves them on the disk. A second
// hard link to the plaintext file, taken before, keeps those bytes reachable afterwards and
// so shows whether they were overwritten.
#include "core/casefiles/case_folder.h"
#include "core/casefiles/patient_files.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

// Switching encryption on brings every case folder into form: its plaintext case file, table,
// drawing and autosave are encrypted (or their good twin kept) and every plain copy removed,
// as is a write cut short; the folder and its files are renamed, never copied.
TEST_F(SecureRemoval, TheCaseFolderMigrationOverwritesEveryPlainPatientFileItRemoves)
{
    const QString readable = QStringLiteral("[CC] 2024-05-01 ") + QString::fromLatin1(IDENTIFIER)
        + QStringLiteral("[OD]");
    const QString folder = data.file(QStringLiteral("Surgery_Analyses/") + readable);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString base = folder + QLatin1Char('/') + readable;
    const QByteArray case_json = "{\"version\": \"1.0\", \"metadata\": {\"date\": \"2024-05-01\", "
                                 "\"name\": \""
        + IDENTIFIER + "\", \"eye\": \"OD\", \"modifiers\": \"CC\"}}";
    write_file(base + ".casedata", case_json);
    write_file(base + ".csv", TABLE);
    write_file(base + "_retinal-drawing.png", "\x89PNG " + IDENTIFIER);
    write_file(folder + "/.tvm-a1b2c3", "half of " + IDENTIFIER); // a write cut short
    // A table whose encrypted twin is already there (a switch cut short): the twin wins.
    write_file(base + ".csv.enc", handler->encrypt_data(TABLE));
    ASSERT_TRUE(QDir().mkpath(data.file(QStringLiteral("autosaves"))));
    write_file(data.file(QStringLiteral("autosaves/0a1b.autosave")),
               "{\"name\": \"" + IDENTIFIER + "\"}");
    const std::vector<std::pair<const char *, Witness>> witnessed = {
        {"case file", Witness(base + ".casedata", witnesses())},
        {"table beside its twin", Witness(base + ".csv", witnesses())},
        {"drawing", Witness(base + "_retinal-drawing.png", witnesses())},
        {"write cut short", Witness(folder + "/.tvm-a1b2c3", witnesses())},
        {"autosave", Witness(data.file(QStringLiteral("autosaves/0a1b.autosave")), witnesses())},
    };

    const tvm::PatientFilesReport report = tvm::bring_patient_files_into_form(storage);
    EXPECT_TRUE(report.problems.isEmpty()) << report.problems.join('\n').toStdString();
    EXPECT_EQ(report.renamed, 1);
    for (const auto &[what, witness] : witnessed)
        EXPECT_EQ(witness.fault(), "") << what;
    const QString name = tvm::case_pseudonym(*handler, readable);
    EXPECT_EQ(handler->decrypt_data(read_file(
                  data.file(QStringLiteral("Surgery_Analyses/%1/%1.casedata.enc").arg(name)))),
              case_json);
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
