// The autosave: one file per video, named by the SHA-256 of its path, or while encryption is
// on by a digest of the path keyed with the user's key; plain or encrypted.
#include "base/json_writer.h"
#include "core/casefiles/autosave.h"
#include "save_case_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

using namespace tvm;

namespace {

QString sha256_name(const QString &video_path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(video_path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The test storage's key is 32 bytes of 'k': a sub-key for autosave names, then the path.
QString keyed_name(const QString &video_path)
{
    const QByteArray sub_key = QMessageAuthenticationCode::hash(
        "tavimora autosave name", QByteArray(32, 'k'), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(video_path.toUtf8(), sub_key, QCryptographicHash::Sha256)
            .toHex());
}

class Autosave : public ::testing::TestWithParam<bool>
{
protected:
    test::ScopedDataDir data;
    test::TestStorage store {GetParam()};
};

TEST_P(Autosave, WritesTheTimingStateAsHeldUnderTheHashOfTheVideoPath)
{
    CaseSnapshot s = test::timed_case("/videos/é case.mp4");
    s.handoff_count = 4;
    const QString written = save_case_silent(store.storage, s);

    const QString name = GetParam() ? keyed_name(QStringLiteral("/videos/é case.mp4"))
                                    : sha256_name(QStringLiteral("/videos/é case.mp4"));
    const QString plain = data.file("autosaves/" + name + ".autosave");
    EXPECT_EQ(written, GetParam() ? plain + ".enc" : plain);
    EXPECT_EQ(QDir(data.file("autosaves")).entryList(QDir::Files | QDir::Hidden),
              QStringList {QFileInfo(written).fileName()});

    const QByteArray bytes = GetParam() ? store.handler->decrypt_data(test::read_file(written))
                                        : test::read_file(written);
    const auto doc = parse_json_bytes(bytes);
    QStringList keys;
    for (const auto &[key, value] : doc.items())
        keys << QString::fromStdString(key);
    EXPECT_EQ(keys,
              QStringList({"version", "metadata", "timing", "annotations", "retinal_drawing",
                           "vitreoretinal_skills"}));
    EXPECT_EQ(doc["metadata"]["name"], " 123 "); // as typed
    EXPECT_EQ(doc["metadata"]["modifiers"], " CC ");
    EXPECT_EQ(
        doc["timing"].dump(),
        R"({"current_step":2,"step_start":3.0,"records":[["2024-05-01","OD","CC","Rhexis",0.5,1.75,1.25],)"
        R"(["2024-05-01","OD","CC","Phaco",1.75,3.0,1.25]],"handoff_count":4})");
    EXPECT_EQ(doc["annotations"][0]["timestamp"], 2.5); // not shifted

    // Each autosave replaces the one file of its video.
    s.records.pop_back();
    EXPECT_EQ(save_case_silent(store.storage, s), written);
    EXPECT_EQ(QDir(data.file("autosaves")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_P(Autosave, DoesNothingWithoutVideoAndOnlyPrintsFailures)
{
    CaseSnapshot s = test::timed_case("/videos/a.mp4");
    s.video_path.reset();
    EXPECT_TRUE(save_case_silent(store.storage, s).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(data.file("autosaves")));

    // A twin that the current key cannot open is never replaced.
    s.video_path = "/videos/a.mp4";
    const QString twin = autosave_path(store.storage, *s.video_path) + ".enc";
    test::write_file(twin, "not a token");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(save_case_silent(store.storage, s).isEmpty());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Autosave failed: Invalid password or corrupted data\n");
    EXPECT_EQ(test::read_file(twin), "not a token");
}

// A path such as "/videos/MRN 4711 Smith.mp4" hashed without a key is found again by hashing
// likely paths; once encryption is on, the same video's unkeyed autosave goes.
TEST(AutosaveNames, WhileEncryptedTheNameIsKeyedAndTheUnkeyedAutosaveOfTheVideoGoes)
{
    test::ScopedDataDir data;
    test::TestStorage store {true};
    const QString video = QStringLiteral("/videos/MRN 4711 Smith.mp4");
    const QString unkeyed = data.file("autosaves/" + sha256_name(video) + ".autosave");
    const QString other = data.file("autosaves/" + sha256_name("/videos/other.mp4") + ".autosave");
    ASSERT_TRUE(QDir().mkpath(data.file("autosaves")));
    test::write_file(unkeyed, "{}");
    test::write_file(unkeyed + ".enc", "token");
    test::write_file(other, "{}");

    const QString written = save_case_silent(store.storage, test::timed_case(video));
    EXPECT_EQ(written, data.file("autosaves/" + keyed_name(video) + ".autosave.enc"));
    EXPECT_FALSE(QFileInfo::exists(unkeyed));
    EXPECT_FALSE(QFileInfo::exists(unkeyed + ".enc"));
    EXPECT_TRUE(QFileInfo::exists(other)); // another video's: not this write's to remove
    EXPECT_NE(keyed_name(video), sha256_name(video));

    // Encryption off again: the name the format gives, the keyed autosave left as it is.
    store.encrypted = false;
    EXPECT_EQ(save_case_silent(store.storage, test::timed_case(video)), unkeyed);
    EXPECT_TRUE(QFileInfo::exists(written));
}

INSTANTIATE_TEST_SUITE_P(Encryption, Autosave, ::testing::Values(false, true),
                         [](const auto &param_info) {
                             return param_info.param ? "encrypted" : "plain";
                         });

} // namespace
