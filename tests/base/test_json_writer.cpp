/*
 * Pins the JSON writer's output byte for byte to a golden file and checks that the parser returns
 * the same values in the same key order. One sample document serves the writing and the reading
 * tests, so it and the golden file must change together. Bad input to either direction has to
 * surface as tvm::Error.
 */
#include "base/error.h"
#include "base/json_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

using nlohmann::ordered_json;

namespace {

ordered_json sample_document()
{
    ordered_json doc;
    doc["version"] = "1.0";
    doc["zeta"] = "first key stays first";
    doc["alpha"]["name"] = "J\xc3\xb6rg \xc3\xa9t\xc3\xa9";
    doc["alpha"]["emoji"] = "\xf0\x9f\x98\x80";
    doc["alpha"]["escapes"] = "quote \" slash \\ tab \t line \n";
    doc["alpha"]["empty_list"] = ordered_json::array();
    doc["alpha"]["empty_map"] = ordered_json::object();
    // Whole floats, long fractions, large and small magnitudes and true integers stand side by
    // side, because 1.0 must stay a float while 3 stays an integer.
    doc["numbers"] = {1.0, 0.1, 83.36666666666666, 1e20, 3, -2, 0.0001, 0.00001};
    doc["flags"] = {true, false, nullptr};
    return doc;
}

QByteArray golden()
{
    return tvm::test::read_file(QStringLiteral(TVM_TEST_DATA_DIR "/json_golden.json"));
}

} // namespace

TEST(JsonWriter, MatchesGoldenBytes)
{
    const QByteArray bytes = tvm::to_json_bytes(sample_document());
    EXPECT_EQ(bytes, golden());
    for (const char c : bytes)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "output must be pure ASCII";
}

TEST(JsonWriter, PlatformLineEndsEndEveryLine)
{
    QByteArray expected = golden();
#ifdef Q_OS_WIN
    // The inner line ends are converted before the last one is added; the other way round its "\n"
    // would be replaced too and give "\r\r\n".
    expected.replace("\n", "\r\n");
    expected += "\r\n";
#else
    expected += "\n";
#endif
    EXPECT_EQ(tvm::to_json_bytes(sample_document(), tvm::JsonLineEnds::Platform), expected);
}

TEST(JsonWriter, ReadsBackTheSameValuesInTheSameOrder)
{
    const ordered_json back = tvm::parse_json_bytes(golden());
    EXPECT_EQ(back, sample_document());
    EXPECT_EQ(back.begin().key(), "version");
    EXPECT_TRUE(back["numbers"][0].is_number_float()); // 1.0 is not turned into 1
    EXPECT_TRUE(back["numbers"][4].is_number_integer());
}

TEST(JsonWriter, ErrorsBecomeTvmErrors)
{
    ordered_json bad;
    // The byte 0xff cannot occur in UTF-8, so this string has no JSON form.
    bad["name"] = std::string("\xff\xfe");
    EXPECT_THROW(tvm::to_json_bytes(bad), tvm::Error);
    EXPECT_THROW(tvm::parse_json_bytes("{\"a\": "), tvm::Error);
    EXPECT_THROW(tvm::parse_json_bytes("not json"), tvm::Error);
}
