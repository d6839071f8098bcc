/*
 * Drives SecurityConfig through a JSON file in a temporary directory and compares what it holds in
 * memory with what ends up on disk. Constructing the object loads the file, or writes the defaults
 * when there is none; set() and save_config() change the values and write them back. Two kinds of
 * bad content are kept apart: text that does not parse is reported on stdout and replaced by
 * defaults in memory, while valid JSON with a known key of the wrong type makes the constructor
 * throw. In both cases loading leaves the file as it was.
 */
#include "base/error.h"
#include "core/security/security_config.h"
#include "security_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tvm;
using Json = SecurityConfig::Json;

namespace {

// GoogleTest builds a new fixture for each test, so each gets its own empty directory, removed
// when the fixture goes. The file itself does not exist until a test writes it or a SecurityConfig
// is constructed on path().
class SecurityConfigTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("security_config.json")); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(SecurityConfigTest, MissingFileIsCreatedWithTheDefaults)
{
    SecurityConfig config(path());
    const QByteArray bytes = tvm::test::read_file(path());
    // Compares the raw text, because the indentation would be lost once the file is parsed.
    EXPECT_TRUE(bytes.startsWith(
        "{\n  \"version\": \"1.0\",\n  \"security\": {\n    \"require_password\": false,\n"
        "    \"encrypt_patient_data\": true,\n"))
        << bytes.toStdString();
    const Json on_disk = Json::parse(bytes.toStdString());
    EXPECT_EQ(on_disk, SecurityConfig::default_config());
    // The section names are collected in iteration order. Sorted keys would put "audit" first, so
    // this holds only while Json keeps insertion order.
    std::vector<std::string> sections;
    for (const auto &[k, v] : on_disk.items())
        sections.push_back(k);
    EXPECT_EQ(sections,
              (std::vector<std::string> {"version", "security", "data_retention", "privacy",
                                         "audit", "backup"}));
    EXPECT_EQ(config.get({"backup", "backup_directory"}), "encrypted_backups");
    EXPECT_EQ(config.get({"audit", "retention_days"}), 2555);
}

TEST_F(SecurityConfigTest, GetWalksOnlyThroughObjects)
{
    SecurityConfig config(path());
    EXPECT_EQ(config.get({"security", "session_timeout_minutes"}), 15);
    // The path goes on past the number 15, which has no children, so get() returns its default:
    // null when the caller passes none, 7 in the next check.
    EXPECT_TRUE(config.get({"security", "session_timeout_minutes", "x"}).is_null());
    EXPECT_EQ(config.get({"security", "session_timeout_minutes", "x"}, 7), 7);
    EXPECT_EQ(config.get({"version", "x"}, "d"), "d");
    EXPECT_EQ(config.get({"nope"}, false), false);
    EXPECT_TRUE(config.get({"security"}).is_object());
}

TEST_F(SecurityConfigTest, SetCreatesSectionsSavesAndKeepsUnknownKeys)
{
    tvm::test::write_file(
        path(),
        R"({"version": "1.0", "custom": {"keep": [1, 2]}, "security": {"encrypt_videos": false}})");
    SecurityConfig config(path());
    // Neither "new_section" nor "inner" is in the file, so set() has to create both levels before
    // it can store the 3.
    config.set({"new_section", "inner", "value"}, 3);
    config.set({"security", "session_timeout_minutes"}, 30);
    const Json on_disk = Json::parse(tvm::test::read_file(path()).toStdString());
    EXPECT_EQ(on_disk["custom"]["keep"], Json::parse("[1, 2]"));
    EXPECT_EQ(on_disk["new_section"]["inner"]["value"], 3);
    EXPECT_EQ(on_disk["security"]["session_timeout_minutes"], 30);
    EXPECT_EQ(on_disk["security"]["encrypt_videos"], false);
    // Loading the saved file again must neither add nor drop a key.
    EXPECT_EQ(SecurityConfig(path()).config(), on_disk);
    EXPECT_TRUE(
        tvm::test::read_file(path()).contains("\n  \"custom\": {\n    \"keep\": [\n      1,"));
}

TEST_F(SecurityConfigTest, BrokenFileGivesDefaultsAndStaysUntilTheNextSave)
{
    tvm::test::write_file(path(), "{ broken");
    // The capture has to start before the construction, since the constructor is what loads the
    // file and prints the error.
    testing::internal::CaptureStdout();
    SecurityConfig config(path());
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can only match at the very start, so a result of 0 means that the
    // output begins with this text.
    EXPECT_EQ(out.rfind("Error loading config: ", 0), 0u) << out;
    EXPECT_EQ(config.config(), SecurityConfig::default_config());
    EXPECT_EQ(tvm::test::read_file(path()), "{ broken");
    // The first set() is what overwrites the broken text; the parse below can succeed only if that
    // has happened.
    config.set({"security", "encrypt_videos"}, true);
    EXPECT_EQ(Json::parse(tvm::test::read_file(path()).toStdString())["security"]["encrypt_videos"],
              true);
}

TEST_F(SecurityConfigTest, UnwritableFileKeepsTheValuesInMemory)
{
    // A folder that is a regular file cannot hold the configuration, for root as well.
    tvm::test::write_file(dir.filePath(QStringLiteral("not_a_folder")), "x");
    const QString unwritable = dir.filePath(QStringLiteral("not_a_folder/security_config.json"));
    testing::internal::CaptureStdout();
    SecurityConfig config(unwritable);
    config.set({"security", "session_timeout_minutes"}, 5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Error saving config: ", 0), 0u) << out;
    // The leading newline rules out the message at the start of the output, so this finds a second
    // one.
    EXPECT_NE(out.find("\nError saving config: "), std::string::npos) << out; // at the set too
    EXPECT_EQ(config.session_timeout_minutes(), 5);
    EXPECT_FALSE(QFileInfo::exists(unwritable));
}

TEST_F(SecurityConfigTest, SessionTimeoutFallsBackAndStaysUsable)
{
    SecurityConfig config(path());
    // set() takes values of any type here, so the getter has to cope: text and null give the
    // default 15, 0 and -5 are raised to 1, 1e12 is cut to 35000 and 2.5 loses its fraction. A
    // file holding "20" or 2.5 would be refused on loading instead.
    const std::pair<Json, int> cases[] = {
        {Json(30), 30},   {Json(1440), 1440},  {Json(2000), 2000},
        {Json("20"), 15}, {Json(nullptr), 15}, {Json(0), 1},
        {Json(-5), 1},    {Json(1e12), 35000}, {Json(2.5), 2},
    };
    for (const auto &[value, minutes] : cases) {
        config.set({"security", "session_timeout_minutes"}, value);
        EXPECT_EQ(config.session_timeout_minutes(), minutes) << value.dump();
    }
    // This replaces the whole configuration, so the timeout set by the loop goes with its section
    // and the getter falls back to 15.
    config.save_config(Json::parse(R"({"version": "1.0"})"));
    EXPECT_EQ(config.session_timeout_minutes(), 15);
    config.save_config(Json::object()); // empty: keeps the configuration in memory
    EXPECT_EQ(config.get({"version"}), "1.0");
}

TEST_F(SecurityConfigTest, ValuesOfTheWrongTypeAreRefusedAndTheFileKeptAsWritten)
{
    // Each document has one value of the wrong type: the text "true" is not true.
    const std::pair<const char *, const char *> refused[] = {
        {R"({"security": {"encrypt_patient_data": "true"}})",
         "security/encrypt_patient_data must be true or false (without quotes), not \"true\""},
        {R"({"security": {"encrypt_patient_data": 1}})", "security/encrypt_patient_data"},
        {R"({"security": {"encrypt_patient_data": null}})", "security/encrypt_patient_data"},
        {R"({"security": {"session_timeout_minutes": "15"}})",
         "security/session_timeout_minutes must be a whole number"},
        {R"({"security": {"session_timeout_minutes": 2.5}})", "security/session_timeout_minutes"},
        {R"({"audit": {"log_file": 3}})", "audit/log_file must be a text"},
        {R"({"security": "off"})", "security must be a section"},
        {R"(["security"])", "one JSON object"},
        {R"(true)", "one JSON object"},
    };
    for (const auto &[document, expected] : refused) {
        tvm::test::write_file(path(), document);
        try {
            SecurityConfig config(path());
            // Reached only when the constructor did not throw. The failure is not fatal, so the
            // remaining documents are still tried.
            ADD_FAILURE() << "accepted: " << document;
        } catch (const tvm::Error &e) {
            // The expected text is a part of the message; several entries check only that the
            // offending key is named.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(expected)))
                << document << " -> " << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(path())) << e.message().toStdString();
        }
        // A refused file must keep its exact bytes, not be rewritten with the defaults.
        EXPECT_EQ(tvm::test::read_file(path()), QByteArray(document));
    }

    // Whole numbers written with a decimal point, unknown keys of any type and missing keys
    // are fine.
    tvm::test::write_file(
        path(), R"({"security": {"session_timeout_minutes": 30.0, "mine": "x"}, "other": 1})");
    EXPECT_EQ(SecurityConfig(path()).session_timeout_minutes(), 30);
}
