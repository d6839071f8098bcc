// Console lines are kept by desktop sessions in a journal that other tools read: while the
// security settings say encryption is on, the failures that print a path (a case table that
// does not load, a secure delete that fails, a template written into a case folder) name no
// patient; the totals' tables name none and are still shown. With encryption off the same
// lines show the path, which is what makes the hidden case a proof.
#include "base/console.h"
#include "core/casefiles/case_folder.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "core/security/security_config.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>

namespace tvm {
namespace {

using test::write_file;

const QString READABLE = QStringLiteral("[CC] 2024-05-01 MRN4711[OD]");

class ConsolePrivacyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage.set_encryption_handler(handler);
        storage.set_encryption_setting([this] { return encrypted; });
        folder = data.file(QStringLiteral("Surgery_Analyses/") + READABLE);
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // The security settings as the program reads them at start.
    void read_settings(bool encrypt)
    {
        const QString path = data.file(QStringLiteral("security_config.json"));
        write_file(path,
                   encrypt ? R"({"security": {"encrypt_patient_data": true}})"
                           : R"({"security": {"encrypt_patient_data": false}})");
        const SecurityConfig config(path);
        encrypted = encrypt;
        ASSERT_EQ(console_paths_hidden(), encrypt);
    }

    // Everything the failures print, on either stream.
    std::string provoke_failures()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const QString table = folder + QLatin1Char('/') + READABLE + QStringLiteral(".csv");
        write_file(table, "Name,Date\n\"open\n"); // damaged
        write_file(CaseStorage::twin_path(table), "not a token");
        (void)storage._load_csv_dataframe(table);
        const QString busy = folder + QLatin1Char('/') + READABLE + QStringLiteral(" busy");
        QDir().mkpath(busy);
        EncryptionHandler::secure_delete_file(busy);
        storage.create_csv_template(folder + QLatin1Char('/') + READABLE + QStringLiteral("_t.csv"),
                                    {QStringLiteral("Rhexis")});
        const QString totals = CaseStorage::get_csv_filename(QStringLiteral("CC"));
        write_file(totals, "Name,Date\n\"open\n");
        QFile::remove(CaseStorage::twin_path(totals));
        (void)storage._load_csv_dataframe(totals);
        QFile::remove(totals);
        return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }

    test::ScopedDataDir data;
    std::shared_ptr<const EncryptionHandler> handler = std::make_shared<const EncryptionHandler>(
        EncryptionHandler::from_key(QByteArray(32, '\x2a')));
    CaseStorage storage;
    bool encrypted = false;
    QString folder;
};

TEST_F(ConsolePrivacyTest, WithEncryptionOnNoFailureLineNamesThePatient)
{
    read_settings(true);
    const std::string on = provoke_failures();
    EXPECT_EQ(on.find("MRN4711"), std::string::npos) << on;
    EXPECT_NE(on.find("Error loading CSV"), std::string::npos) << on;
    EXPECT_NE(on.find("Error securely deleting " + std::string(HIDDEN_PATH)), std::string::npos)
        << on;
    EXPECT_NE(on.find("Created new CSV template: " + std::string(HIDDEN_PATH)), std::string::npos)
        << on;
    // The totals' table of a procedure is no patient's: its path is still shown.
    EXPECT_NE(on.find(CaseStorage::get_csv_filename(QStringLiteral("CC")).toStdString()),
              std::string::npos)
        << on;

    read_settings(false);
    const std::string off = provoke_failures();
    EXPECT_NE(off.find("Error securely deleting " + folder.toStdString()), std::string::npos)
        << off;
    EXPECT_NE(off.find("Created new CSV template: " + folder.toStdString()), std::string::npos)
        << off;
}

// A switch in the settings takes effect at once, without a new start.
TEST_F(ConsolePrivacyTest, SwitchingEncryptionInTheSettingsHidesPathsAtOnce)
{
    read_settings(false);
    const QString path = data.file(QStringLiteral("security_config.json"));
    SecurityConfig config(path);
    EXPECT_EQ(console_path(folder), folder);
    config.set({QStringLiteral("security"), QStringLiteral("encrypt_patient_data")}, true);
    EXPECT_EQ(console_path(folder), QString::fromLatin1(HIDDEN_PATH));
    EXPECT_EQ(console_text(QStringLiteral("Could not read %1: gone").arg(folder), folder),
              QStringLiteral("Could not read %1: gone").arg(QString::fromLatin1(HIDDEN_PATH)));
    config.set({QStringLiteral("security"), QStringLiteral("encrypt_patient_data")}, false);
    EXPECT_EQ(console_path(folder), folder);
}

} // namespace
} // namespace tvm
