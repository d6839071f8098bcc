/*
 * Tests the Ollama client with real HTTP requests to a fake server on this machine, which covers
 * both the JSON sent and the handling of replies. Frames become base64 JPEGs beside the prompt in
 * one chat message, and the answer returns as JSON lines whose tokens are joined until a closing
 * line says done. The analysis calls throw Error when a request fails, while the availability
 * check and the model list answer false or empty. Handlers script the replies, and time limits are
 * shortened where a test has to reach them.
 */
#include "core/coach/ollama_backend.h"

#include "base/error.h"

#include "fake_http_server.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <opencv2/imgcodecs.hpp>

namespace tvm {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using test::ReceivedRequest;

// A single colour passes through JPEG almost unchanged, so a frame can be recognised after the
// round trip. The channel order is OpenCV's: {255, 0, 0} is blue.
cv::Mat solid(cv::Scalar bgr)
{
    return cv::Mat(192, 256, CV_8UC3, bgr);
}

// Decodes a base64 JPEG text as sent to a model and gives its centre pixel (BGR).
cv::Vec3b centre_of(const std::string &base64)
{
    const QByteArray jpeg = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    const cv::Mat image
        = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    // The ASSERT macros work only in functions that return void. A picture that cannot be decoded
    // is therefore reported here, and a black pixel is returned so that the test can go on.
    EXPECT_FALSE(image.empty());
    return image.empty() ? cv::Vec3b() : image.at<cv::Vec3b>(image.rows / 2, image.cols / 2);
}

// JPEG is lossy, so exact equality would fail. A tolerance of 6 per channel is far too small to
// hide swapped red and blue, which would be off by about 255.
void expect_near(const cv::Vec3b &pixel, cv::Vec3b wanted)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixel[c], wanted[c], 6) << "channel " << c;
}

QString host_of(const FakeHttpServer &server)
{
    return server.url().toString();
}

TEST(OllamaBackend, DefaultsAndTimeLimits)
{
    const OllamaBackend backend;
    EXPECT_EQ(backend.model(), QStringLiteral("llava:7b"));
    EXPECT_EQ(backend.host(), QStringLiteral("http://localhost:11434"));
    // 10 s to get the request out, no limit on the answer; 3 s for the availability check
    // and 5 s for the model list.
    EXPECT_EQ(backend.timeouts().connect_ms, 10000);
    EXPECT_EQ(backend.timeouts().available_ms, 3000);
    EXPECT_EQ(backend.timeouts().models_ms, 5000);
}

TEST(OllamaBackend, AddressIsHttpsOrPlainHttpOnlyToThisMachine)
{
    struct Case
    {
        const char *host;
        const char *url; // nullptr: refused
    };
    // Blanks around an address and a slash at its end are dropped, and a path of its own stays in
    // front: /ollama/ with /api/tags gives /ollama/api/tags. Plain http passes for localhost, for
    // [::1] and for both addresses from the 127 loopback range. The host name has to match as a
    // whole, so localhost.example.org is refused although it begins like a local one.
    const std::vector<Case> cases = {
        {" http://localhost:11434/ ", "http://localhost:11434/api/tags"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9/api/tags"},
        {"http://127.8.0.1:9", "http://127.8.0.1:9/api/tags"},
        {"http://[::1]:11434", "http://[::1]:11434/api/tags"},
        {"https://gpu.example.org", "https://gpu.example.org/api/tags"},
        {"HTTPS://gpu.example.org:8443/ollama/", "https://gpu.example.org:8443/ollama/api/tags"},
        {"http://192.168.1.20:11434", nullptr}, // frames in clear across a network
        {"http://gpu.example.org", nullptr},
        {"http://localhost.example.org", nullptr},
        {"localhost:11434", nullptr}, // no scheme: nothing is assumed
        {"192.168.1.20:11434", nullptr},
        {"ftp://localhost", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        // Adds the address to failure messages in this pass of the loop, which would otherwise not
        // name the row.
        SCOPED_TRACE(c.host);
        const QString host = QString::fromUtf8(c.host);
        if (c.url) {
            // The two functions have to agree: an address without a problem gives a URL, and one
            // with a problem makes endpoint() throw.
            EXPECT_TRUE(OllamaBackend::host_problem(host).isEmpty());
            EXPECT_EQ(OllamaBackend::endpoint(host, QStringLiteral("/api/tags")),
                      QUrl(QString::fromUtf8(c.url)));
        } else {
            EXPECT_FALSE(OllamaBackend::host_problem(host).isEmpty());
            EXPECT_THROW(OllamaBackend::endpoint(host, QStringLiteral("/api/tags")), Error);
        }
    }
}

TEST(OllamaBackend, ARefusedAddressIsNeverContacted)
{
    // An address without a scheme is refused even when it names a server on this machine:
    // nothing is assumed, and nothing is sent.
    FakeHttpServer server([](const ReceivedRequest &) { return test::ollama_stream({"x"}); });
    // The port belongs to the running server, so a request would arrive if one were sent. The
    // missing scheme is the one thing that stops it.
    const QString plain = QStringLiteral("127.0.0.1:%1").arg(server.port()); // no scheme
    const OllamaBackend backend(QStringLiteral("llava:7b"), plain);
    test::StdoutCapture out;
    EXPECT_THROW(backend.analyze_text(QStringLiteral("x")), Error);
    // The two queries do not throw: to their callers a refused address looks like a server that is
    // away.
    EXPECT_FALSE(backend.is_available());
    EXPECT_TRUE(backend.get_models().isEmpty());
    EXPECT_TRUE(server.requests().empty());
}

TEST(OllamaBackend, StreamedAnswerIsJoinedFromTheTokens)
{
    // The empty token must neither end the answer nor add to it: 5 + 0 + 6 + 9 characters give the
    // 20 printed at the end.
    FakeHttpServer server([](const ReceivedRequest &) {
        return test::ollama_stream({"Good ", "", "rhexis", " control."}, 20);
    });
    const OllamaBackend backend(QStringLiteral("llava:13b"), host_of(server));

    test::StdoutCapture out;
    // Three different colours reveal both a wrong order and mixed-up channels; with red and blue
    // swapped, the first picture would come out red.
    const std::vector<cv::Mat> frames
        = {solid({255, 0, 0}), solid({0, 0, 255}), solid({0, 255, 0})};
    EXPECT_EQ(backend.analyze_step(frames, QStringLiteral("Review it")),
              QStringLiteral("Good rhexis control."));

    ASSERT_EQ(server.requests().size(), 1u);
    const ReceivedRequest &request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/chat");
    const auto body = nlohmann::json::parse(request.body.toStdString());
    EXPECT_EQ(body["model"], "llava:13b");
    EXPECT_EQ(body["stream"], true);
    ASSERT_EQ(body["messages"].size(), 1u);
    const auto &message = body["messages"][0];
    EXPECT_EQ(message["role"], "user");
    EXPECT_EQ(message["content"], "Review it");
    ASSERT_EQ(message["images"].size(), 3u);
    // In order, and in true colours: blue, red, green.
    expect_near(centre_of(message["images"][0]), {255, 0, 0});
    expect_near(centre_of(message["images"][1]), {0, 0, 255});
    expect_near(centre_of(message["images"][2]), {0, 255, 0});

    const QByteArray printed = out.text();
    // Compared as a whole, so an extra line fails too, for example a first-token message repeated
    // for later tokens.
    const QByteArray expected_lines = "AI Coach: sending 3 images to llava:13b\n"
                                      "AI Coach: sending request to llava:13b...\n"
                                      "AI Coach: first token received, streaming...\n"
                                      "AI Coach: response complete (20 chars)\n";
    EXPECT_EQ(printed.toStdString(), expected_lines.toStdString());
}

TEST(OllamaBackend, TextRequestCarriesNoImages)
{
    FakeHttpServer server([](const ReceivedRequest &) { return test::ollama_stream({"Fine."}); });
    const OllamaBackend backend(QStringLiteral("llava:7b"), host_of(server));
    test::StdoutCapture out;
    EXPECT_EQ(backend.analyze_text(QStringLiteral("Only text")), QStringLiteral("Fine."));
    const auto body = nlohmann::json::parse(server.requests().at(0).body.toStdString());
    // The key itself has to be absent; an empty list of images would fail here.
    EXPECT_FALSE(body["messages"][0].contains("images"));
    EXPECT_FALSE(out.text().contains("images"));
}

TEST(OllamaBackend, FailuresCarryTheirOwnText)
{
    struct Case
    {
        const char *what;
        FakeHttpServer::Handler handler;
        const char *message_part;
    };
    // Each row must end in an Error, even where good tokens came first: text collected before a
    // failure is not returned as an answer. A correct closing line does not help either if the
    // joined text is empty.
    const std::vector<Case> cases = {
        {"only empty contents",
         [](const ReceivedRequest &) {
             return test::ollama_stream({"", "", ""});
         },
         "Ollama returned empty response"},
        {"no lines at all",
         [](const ReceivedRequest &) {
             // A successful reply with an empty body counts as an empty answer and not as one that
             // was cut off.
             FakeReply r = FakeReply::json(200, "");
             return r;
         },
         "Ollama returned empty response"},
        {"unknown model (HTTP 404)",
         [](const ReceivedRequest &) {
             // The text is taken out of the JSON error field. The HTTP 500 row has a body that is
             // not JSON, which is shown as it came.
             return FakeReply::json(404, R"({"error":"model 'llava:99b' not found"})");
         },
         "HTTP 404: model 'llava:99b' not found"},
        {"server error (HTTP 500)",
         [](const ReceivedRequest &) { return FakeReply::json(500, "boom"); }, "HTTP 500: boom"},
        {"error in the middle of the stream",
         [](const ReceivedRequest &) {
             FakeReply r = test::ollama_stream({"Half an "});
             // Placed between the token and the closing line, so the stream would be complete
             // without it. The HTTP status has already been sent by then, so the line itself must
             // be checked for an error.
             r.chunks.insert(1,
                             R"({"error":"model runner stopped"})"
                             "\n");
             return r;
         },
         "Ollama error: model runner stopped"},
        {"unreadable line",
         [](const ReceivedRequest &) {
             FakeReply r = test::ollama_stream({"A"});
             // A good token and the closing line follow, so a client that skipped the broken line
             // would return "A". One unreadable line has to fail the whole request.
             r.chunks.insert(0, "not json\n");
             return r;
         },
         "unreadable"},
        {"stream cut off before its closing line",
         [](const ReceivedRequest &) {
             FakeReply r = test::ollama_stream({"The rhexis was ", "well "});
             // The message counts the characters received so far: 15 from the first token and 5
             // from the second.
             r.chunks.removeLast(); // {"done": true}
             return r;
         },
         "ended before it was complete (20 chars received)"},
        {"closing line that says it is not done",
         [](const ReceivedRequest &) {
             FakeReply r = test::ollama_stream({"Half"});
             // The closing line is present, so this row shows that the value of done is read and
             // not just the line's arrival.
             r.chunks.last().replace("\"done\":true", "\"done\":false");
             return r;
         },
         "ended before it was complete"},
    };
    for (const Case &c : cases) {
        // A new server for each row keeps requests and replies of one case out of the next.
        FakeHttpServer server(c.handler);
        const OllamaBackend backend(QStringLiteral("llava:7b"), host_of(server));
        test::StdoutCapture out;
        try {
            backend.analyze_text(QStringLiteral("x"));
            // Reached only when nothing was thrown. ADD_FAILURE records that and lets the
            // remaining rows run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message_part)))
                << c.what << ": " << e.message().toStdString();
        }
        // The completion line may be printed only for an answer that is really returned.
        EXPECT_FALSE(out.text().contains("response complete")) << c.what;
    }
}

TEST(OllamaBackend, AbsentServerIsARefusedConnection)
{
    const OllamaBackend backend(QStringLiteral("llava:7b"),
                                QStringLiteral("http://127.0.0.1:%1").arg(test::closed_port()));
    test::StdoutCapture out;
    try {
        backend.analyze_step({solid({1, 2, 3})}, QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const Error &e) {
        // The word matters beyond this test, because classify_coach_error() recognises a refusal
        // by it.
        EXPECT_TRUE(e.message().toLower().contains(QStringLiteral("refused")))
            << e.message().toStdString();
    }
    EXPECT_FALSE(backend.is_available());
    EXPECT_TRUE(backend.get_models().isEmpty());
}

TEST(OllamaBackend, SlowModelIsWaitedForButAnUnreachableServerTimesOut)
{
    // Limits of 300 ms against replies delayed by 900 ms leave a clear gap on both sides and keep
    // the test short.
    OllamaBackend::Timeouts quick;
    quick.connect_ms = 300;
    quick.available_ms = 300;
    quick.models_ms = 300;

    // The model thinks for longer than the connection limit before its first token: no
    // read limit applies once the request is out.
    FakeHttpServer thinking([](const ReceivedRequest &) {
        FakeReply r = test::ollama_stream({"Late but fine."});
        r.delay_ms = 900;
        return r;
    });
    const OllamaBackend patient(QStringLiteral("llava:7b"), host_of(thinking), quick);
    {
        test::StdoutCapture out;
        EXPECT_EQ(patient.analyze_text(QStringLiteral("x")), QStringLiteral("Late but fine."));
    }
    // The same slowness is too slow for the availability check and the model list.
    thinking.set_handler([](const ReceivedRequest &) {
        FakeReply r = FakeReply::json(200, R"({"models":[{"name":"llava:7b"}]})");
        r.delay_ms = 900;
        return r;
    });
    // (The server would answer 200 with a model after 900 ms: a "no" means the limit hit.)
    EXPECT_FALSE(patient.is_available());
    EXPECT_TRUE(patient.get_models().isEmpty());

    // A server that never takes the connection: the connection limit ends the request.
    test::StalledListener stalled;
    // GTEST_SKIP leaves the test at once, so this part comes last, after the checks that need no
    // stalled connection.
    if (!stalled.ready())
        GTEST_SKIP() << "could not fill a listening queue on this machine";
    const OllamaBackend unreachable(QStringLiteral("llava:7b"), stalled.url().toString(), quick);
    test::StdoutCapture out;
    try {
        unreachable.analyze_text(QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("timed out"))) << e.message().toStdString();
    }
}

TEST(OllamaBackend, AvailabilityAndModelsFromTags)
{
    FakeHttpServer server([](const ReceivedRequest &request) {
        // Other paths get a 404, so the checks below hold only if both calls ask for /api/tags.
        if (request.path != "/api/tags")
            return FakeReply::json(404, "{}");
        return FakeReply::json(
            200,
            R"({"models":[{"name":"llava:7b","size":1},{"name":"llama3.2-vision"},{"size":3}]})");
    });
    const OllamaBackend backend(QStringLiteral("llava:7b"), host_of(server));
    EXPECT_TRUE(backend.is_available());
    // The server's order is kept, and the entry without a name is left out instead of giving an
    // empty one.
    EXPECT_EQ(backend.get_models(), (QStringList {"llava:7b", "llama3.2-vision"}));
    EXPECT_EQ(server.requests().back().method, "GET");

    server.set_handler(
        [](const ReceivedRequest &) { return FakeReply::json(200, R"({"other":1})"); });
    // Availability goes by the reply's status and not by its content: this body lists no models at
    // all.
    EXPECT_TRUE(backend.is_available());
    EXPECT_TRUE(backend.get_models().isEmpty()); // no "models" array: none

    server.set_handler([](const ReceivedRequest &) { return FakeReply::json(200, "not json"); });
    EXPECT_TRUE(backend.get_models().isEmpty());

    // The body is a valid model list, so the status alone must cause both negative results.
    server.set_handler([](const ReceivedRequest &) {
        return FakeReply::json(503, R"({"models":[{"name":"llava:7b"}]})");
    });
    EXPECT_FALSE(backend.is_available());
    EXPECT_TRUE(backend.get_models().isEmpty());
}

TEST(OllamaBackend, FramesAreJpegOfQuality70InStandardBase64)
{
    // Noise compresses badly, so another quality setting would change the bytes, which a flat
    // picture might hide. The upper bound of randu is exclusive, giving values from 0 to 255.
    cv::Mat noise(192, 256, CV_8UC3);
    cv::randu(noise, 0, 256);
    const QString text = BaseCoachBackend::_encode_frame(noise);
    std::vector<uchar> reference;
    // The same encoder in the same process makes the reference, so the bytes can be compared
    // exactly without a stored picture.
    cv::imencode(".jpg", noise, reference, {cv::IMWRITE_JPEG_QUALITY, 70});
    const QByteArray bytes(reinterpret_cast<const char *>(reference.data()),
                           qsizetype(reference.size()));
    EXPECT_EQ(text, QString::fromLatin1(bytes.toBase64()));
    // The bytes FF D8 FF split into the six-bit values 63, 61, 35 and 63, which base64 writes as
    // these four characters.
    EXPECT_TRUE(text.startsWith(QStringLiteral("/9j/"))); // JPEG start-of-image marker
    EXPECT_EQ(text.size() % 4, 0); // padded
    // These two characters belong to the URL-safe alphabet, where they replace '+' and '/'.
    EXPECT_FALSE(text.contains(QLatin1Char('-')) || text.contains(QLatin1Char('_')));
    // A frame without pixels is an error, so no empty text can end up among the images.
    EXPECT_THROW(BaseCoachBackend::_encode_frame(cv::Mat()), Error);
}

} // namespace
} // namespace tvm
