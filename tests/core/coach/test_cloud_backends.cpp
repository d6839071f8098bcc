/*
 * Runs the three cloud backends against local servers and checks what each puts into its HTTP
 * request, which part of the reply it returns and how failures surface as Error. Most tests start
 * a FakeHttpServer with a canned reply, call analyze_step or analyze_text on a backend pointed at
 * server.url(), then inspect the recorded request. The certificate test needs a real TLS handshake
 * and so uses a QSslServer with a certificate made on the spot. All tests share KEY, which lets
 * them search messages, console output and received bytes for it.
 */
#include "core/coach/claude_backend.h"
#include "core/coach/gemini_backend.h"
#include "core/coach/openai_backend.h"

#include "base/error.h"

#include "fake_http_server.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <nlohmann/json.hpp>

#include <opencv2/imgcodecs.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tvm {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using test::ReceivedRequest;

const QString KEY = QStringLiteral("sk-test-5f1c0e9a7b3d2468ace0");

// Solid colours in OpenCV's blue-green-red order. Each frame fills a different channel, so frames
// sent in the wrong order, or with red and blue swapped, show up in a single decoded pixel.
std::vector<cv::Mat> three_frames()
{
    return {cv::Mat(192, 256, CV_8UC3, cv::Scalar(255, 0, 0)),
            cv::Mat(192, 256, CV_8UC3, cv::Scalar(0, 0, 255)),
            cv::Mat(192, 256, CV_8UC3, cv::Scalar(0, 255, 0))};
}

// Blue-green-red centre pixel of a base64 JPEG.
cv::Vec3b centre_of(const std::string &base64)
{
    const QByteArray jpeg = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    const cv::Mat image
        = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_FALSE(image.empty());
    // Row 96, column 128 is the middle of a 192 by 256 frame. An image that failed to decode gives
    // a zero pixel, as at() has nothing to read there.
    return image.empty() ? cv::Vec3b() : image.at<cv::Vec3b>(96, 128);
}

// The three frames, in order: blue, red, green.
void expect_three_frames_in_order(const std::vector<std::string> &images)
{
    // ASSERT leaves only this helper: a wrong count prevents indexing past the end below, but the
    // calling test carries on.
    ASSERT_EQ(images.size(), 3u);
    const cv::Vec3b wanted[] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        // The data must equal the backend's own encoding of the frame, character for character.
        // The pixel check below adds that the encoding itself keeps the colours.
        EXPECT_EQ(images[i], BaseCoachBackend::_encode_frame(three_frames()[i]).toStdString());
        const cv::Vec3b got = centre_of(images[i]);
        // JPEG is lossy, so a channel may be off by up to 6: 249 still passes for a wanted 255,
        // 248 does not.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], wanted[i][c], 6) << "image " << i << " channel " << c;
    }
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM: a server nobody vouches for.
std::pair<QByteArray, QByteArray> self_signed_pem()
{
    // The key is an elliptic curve key, so the QSslKey made from its PEM has to be told QSsl::Ec.
    EVP_PKEY *key = EVP_EC_gen("prime256v1");
    X509 *cert = X509_new();
    // The version field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from one minute ago until one hour from now, so the handshake falls inside the period
    // and the dates are no reason to reject the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    // Using the subject as issuer too, and signing with the certificate's own key below, is what
    // makes it self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Names the address as an IP subject alternative name, which is where TLS clients look for it.
    // The host then matches, and the missing trust is left as the reason to reject.
    if (X509_EXTENSION *san
        = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
        // X509_add_ext stores a copy, so the extension made here must still be freed.
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
    }
    // The signature covers the fields and extensions set above, so signing has to come last; a
    // later change would make it invalid.
    X509_sign(cert, key, EVP_sha256());
    // Lets the given writer fill a memory BIO and returns the result. BIO_get_mem_data hands out a
    // pointer into the BIO's own buffer, so the bytes are copied into the QByteArray before
    // BIO_free.
    const auto pem = [](auto write) {
        BIO *bio = BIO_new(BIO_s_mem());
        write(bio);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray out(data, qsizetype(size));
        BIO_free(bio);
        return out;
    };
    const QByteArray cert_pem = pem([cert](BIO *b) { PEM_write_bio_X509(b, cert); });
    const QByteArray key_pem = pem(
        [key](BIO *b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return {cert_pem, key_pem};
}

// Looks at the first recorded request only, even when a test sends several. A body that is not
// JSON makes parse throw, which fails the test.
nlohmann::json body_of(const FakeHttpServer &server)
{
    return nlohmann::json::parse(server.requests().at(0).body.toStdString());
}

TEST(ClaudeBackend, StepRequestSendsImageBlocksThenThePrompt)
{
    // Two text blocks in the reply: the backend returns the first, "Steady hands.", and drops the
    // second.
    FakeHttpServer server([](const ReceivedRequest &) {
        return FakeReply::json(
            200,
            R"({"content":[{"type":"text","text":"Steady hands."},{"type":"text","text":"ignored"}]})");
    });
    const ClaudeBackend backend(KEY, QStringLiteral("claude-haiku-4-5-20251001"), server.url());
    EXPECT_EQ(backend.analyze_step(three_frames(), QStringLiteral("Review")),
              QStringLiteral("Steady hands."));

    const ReceivedRequest &request = server.requests().at(0);
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.headers.value("x-api-key"), KEY.toUtf8());
    EXPECT_EQ(request.headers.value("anthropic-version"), "2023-06-01");
    // This service gets the key in x-api-key alone, unlike the OpenAI backend, which uses the
    // authorization header.
    EXPECT_FALSE(request.headers.contains("authorization"));
    const auto body = body_of(server);
    EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(body["max_tokens"], 400);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    const auto &content = body["messages"][0]["content"];
    // Three images and one prompt; the count is asserted before the blocks are indexed.
    ASSERT_EQ(content.size(), 4u);
    std::vector<std::string> images;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(content[i]["type"], "image");
        EXPECT_EQ(content[i]["source"]["type"], "base64");
        EXPECT_EQ(content[i]["source"]["media_type"], "image/jpeg");
        images.push_back(content[i]["source"]["data"]);
    }
    expect_three_frames_in_order(images);
    // Compares the whole object, so an extra field in the prompt block would fail as well.
    EXPECT_EQ(content[3], nlohmann::json({{"type", "text"}, {"text", "Review"}}));
}

TEST(ClaudeBackend, TextRequestAndAvailability)
{
    FakeHttpServer server([](const ReceivedRequest &) {
        return FakeReply::json(200, R"({"content":[{"type":"text","text":"Text review."}]})");
    });
    const ClaudeBackend backend(KEY, QStringLiteral("claude-sonnet-4-5-20250929"), server.url());
    EXPECT_EQ(backend.analyze_text(QStringLiteral("Only text")), QStringLiteral("Text review."));
    const auto body = body_of(server);
    // Without images the content is a plain string, not a list of blocks.
    EXPECT_EQ(body["messages"][0]["content"], "Only text");
    EXPECT_EQ(body["max_tokens"], 400);

    // Available with any key, even a wrong one, and without asking the service.
    EXPECT_TRUE(ClaudeBackend(QStringLiteral("wrong"), {}, server.url()).is_available());
    EXPECT_FALSE(ClaudeBackend(QString(), {}, server.url()).is_available());
    // Still one request, the analyze_text above: neither is_available call reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
    // Built with the key alone, the backend falls back to its default model.
    EXPECT_EQ(ClaudeBackend(KEY).model(), QStringLiteral("claude-sonnet-4-5-20250929"));
}

TEST(OpenAIBackend, StepRequestSendsLowDetailImagesThenThePrompt)
{
    FakeHttpServer server([](const ReceivedRequest &) {
        return FakeReply::json(
            200, R"({"choices":[{"message":{"role":"assistant","content":"Good wound."}}]})");
    });
    const OpenAIBackend backend(KEY, QStringLiteral("gpt-4o-mini"), server.url());
    EXPECT_EQ(backend.analyze_step(three_frames(), QStringLiteral("Review")),
              QStringLiteral("Good wound."));

    const ReceivedRequest &request = server.requests().at(0);
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer " + KEY.toUtf8());
    const auto body = body_of(server);
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["max_tokens"], 400);
    const auto &content = body["messages"][0]["content"];
    ASSERT_EQ(content.size(), 4u);
    std::vector<std::string> images;
    // The images travel as data URLs here, so this prefix has to come off before the base64 can be
    // compared and decoded.
    const std::string prefix = "data:image/jpeg;base64,";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(content[i]["type"], "image_url");
        EXPECT_EQ(content[i]["image_url"]["detail"], "low");
        const std::string url = content[i]["image_url"]["url"];
        // rfind with position 0 can match only at the very start, so 0 means the URL begins with
        // the prefix. Asserted because substr below relies on it.
        ASSERT_EQ(url.rfind(prefix, 0), 0u);
        images.push_back(url.substr(prefix.size()));
    }
    expect_three_frames_in_order(images);
    EXPECT_EQ(content[3], nlohmann::json({{"type", "text"}, {"text", "Review"}}));
}

TEST(OpenAIBackend, TextRequestAndAvailability)
{
    FakeHttpServer server([](const ReceivedRequest &) {
        return FakeReply::json(200, R"({"choices":[{"message":{"content":"Plain."}}]})");
    });
    const OpenAIBackend backend(KEY, QStringLiteral("gpt-4o"), server.url());
    EXPECT_EQ(backend.analyze_text(QStringLiteral("Only text")), QStringLiteral("Plain."));
    EXPECT_EQ(body_of(server)["messages"][0]["content"], "Only text");
    EXPECT_TRUE(OpenAIBackend(QStringLiteral("wrong"), {}, server.url()).is_available());
    EXPECT_FALSE(OpenAIBackend(QString(), {}, server.url()).is_available());
    // As with Claude, availability is judged from the key without a request, so the count stays at
    // one.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(OpenAIBackend(KEY).model(), QStringLiteral("gpt-4o"));
}

TEST(GeminiBackend, StepRequestSendsThePromptThenTheImages)
{
    // The parts of the first candidate are joined without a separator, "Nice " and "phaco." giving
    // "Nice phaco."; the second candidate is ignored.
    FakeHttpServer server([](const ReceivedRequest &) {
        return FakeReply::json(
            200,
            R"({"candidates":[{"content":{"parts":[{"text":"Nice "},{"text":"phaco."}]}},{"content":{"parts":[{"text":"second"}]}}]})");
    });
    const GeminiBackend backend(KEY, QStringLiteral("gemini-2.0-pro"), server.url());
    EXPECT_EQ(backend.analyze_step(three_frames(), QStringLiteral("Review")),
              QStringLiteral("Nice phaco."));

    const ReceivedRequest &request = server.requests().at(0);
    EXPECT_EQ(request.path, "/v1beta/models/gemini-2.0-pro:generateContent");
    EXPECT_EQ(request.headers.value("x-goog-api-key"), KEY.toUtf8());
    // The key belongs in the header only; paths tend to end up in logs.
    EXPECT_FALSE(request.path.contains(KEY.toUtf8()));
    const auto body = body_of(server);
    const auto &parts = body["contents"][0]["parts"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], nlohmann::json({{"text", "Review"}}));
    std::vector<std::string> images;
    // The prompt sits at index 0, so the images are at 1 to 3, the reverse of the other two
    // backends.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(parts[i]["inline_data"]["mime_type"], "image/jpeg");
        images.push_back(parts[i]["inline_data"]["data"]);
    }
    expect_three_frames_in_order(images);
}

TEST(GeminiBackend, AvailabilityIsARealRequestAndModelNamesStayOneSegment)
{
    // The handler holds this variable by reference and reads it at each request, so the test can
    // switch the answer between calls on the same server.
    int status = 200;
    FakeHttpServer server([&status](const ReceivedRequest &) {
        return FakeReply::json(status,
                               status == 200
                                   ? R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"
                                   : R"({"error":{"code":400,"message":"API key not valid."}})");
    });
    const GeminiBackend backend(KEY, QStringLiteral("gemini-2.0-flash"), server.url());
    EXPECT_TRUE(backend.is_available());
    // The first recorded request is the availability check itself: a normal generate call with the
    // short prompt "test".
    EXPECT_EQ(body_of(server)["contents"][0]["parts"][0]["text"], "test");
    status = 400;
    // The HTTP 400 comes back as false; is_available does not let the error out.
    EXPECT_FALSE(backend.is_available());

    // A typed model name cannot leave its path segment.
    status = 200;
    // Slashes and the question mark are percent-encoded, so "../../x?y" arrives as
    // "..%2F..%2Fx%3Fy" and can neither climb the path nor start a query. The reply itself is of
    // no interest here.
    GeminiBackend(KEY, QStringLiteral("../../x?y"), server.url()).analyze_text(QStringLiteral("t"));
    EXPECT_EQ(server.requests().back().path, "/v1beta/models/..%2F..%2Fx%3Fy:generateContent");
    // A leading "models/" is removed instead of encoded, so both spellings of a model name lead to
    // the same path.
    GeminiBackend(KEY, QStringLiteral("models/gemini-2.0-flash"), server.url())
        .analyze_text(QStringLiteral("t"));
    EXPECT_EQ(server.requests().back().path, "/v1beta/models/gemini-2.0-flash:generateContent");
    EXPECT_EQ(GeminiBackend(KEY).model(), QStringLiteral("gemini-2.0-flash"));
}

TEST(CloudBackends, ServiceErrorsAndEmptyAnswersAreRaisedWithoutTheKey)
{
    // Services echo the key in their error texts (OpenAI masks part of it).
    const QByteArray echo = R"({"error":{"message":"Incorrect API key provided: )" + KEY.toUtf8()
        + R"x( (sk-test-5f1c****0e9a)","type":"invalid_request_error"}})x";
    // One bad reply and the text that must appear in the resulting error. The text is searched
    // for, not compared in full, so a backend may put its own words around it.
    struct Case
    {
        const char *what;
        int status;
        QByteArray body;
        const char *message_part;
    };
    // The "no text" body holds the top-level lists of all three reply formats, each empty, so one
    // case serves every backend. In the first case the echoed key is replaced by "[redacted]"; the
    // masked copy after it is covered by the "5f1c" check below.
    const std::vector<Case> cases = {
        {"401 echoing the key", 401, echo,
         "API error (HTTP 401): Incorrect API key provided: [redacted]"},
        {"429 rate limit", 429, R"({"error":{"message":"Rate limit reached"}})",
         "API error (HTTP 429): Rate limit reached"},
        {"500 plain text", 500, "upstream " + KEY.toUtf8() + " failed",
         "API error (HTTP 500): upstream [redacted] failed"},
        {"redirect elsewhere", 302, "", "API error (HTTP 302)"},
        {"no text in the answer", 200, R"({"candidates":[],"content":[],"choices":[]})",
         "returned no text"},
        {"unreadable answer", 200, "<html>", "unreadable answer"},
    };
    for (const Case &c : cases) {
        // Each case gets its own server. The handler refers to c, which outlives the server inside
        // this loop body.
        FakeHttpServer server(
            [&c](const ReceivedRequest &) { return FakeReply::json(c.status, c.body); });
        const std::vector<std::shared_ptr<BaseCoachBackend>> backends = {
            std::make_shared<GeminiBackend>(KEY, QStringLiteral("gemini-2.0-flash"), server.url()),
            std::make_shared<ClaudeBackend>(KEY, QStringLiteral("claude-sonnet-4-5-20250929"),
                                            server.url()),
            std::make_shared<OpenAIBackend>(KEY, QStringLiteral("gpt-4o"), server.url())};
        for (const auto &backend : backends) {
            // Made anew for each backend, so the output checked below belongs to one call and
            // stdout is restored before the next.
            test::StdoutCapture out;
            try {
                backend->analyze_step(three_frames(), QStringLiteral("x"));
                // ADD_FAILURE records the failure and goes on, where FAIL would leave the test and
                // skip the remaining backends and cases.
                ADD_FAILURE() << c.what << ": no error";
            } catch (const Error &e) {
                EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message_part)))
                    << c.what << ": " << e.message().toStdString();
                EXPECT_FALSE(e.message().contains(KEY)) << c.what;
                // This fragment occurs both in the full key and in the masked form
                // "sk-test-5f1c****0e9a", so finding it would mean the masked copy got through.
                EXPECT_FALSE(e.message().contains(QStringLiteral("5f1c"))) << c.what;
            }
            // The key must not be printed either, whatever the thrown message says.
            EXPECT_FALSE(out.text().contains(KEY.toUtf8())) << c.what;
        }
    }
}

TEST(CloudBackends, RefusedConnectionsAndPlainAddresses)
{
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1").arg(test::closed_port()));
    try {
        OpenAIBackend(KEY, QStringLiteral("gpt-4o"), closed).analyze_text(QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const Error &e) {
        // Lower-cased first, so the check does not depend on how the network layer capitalises its
        // message.
        EXPECT_TRUE(e.message().toLower().contains(QStringLiteral("refused")))
            << e.message().toStdString();
    }
    // The same refused connection is an exception from analyze_text but a plain false from
    // is_available.
    EXPECT_FALSE(GeminiBackend(KEY, QStringLiteral("gemini-2.0-flash"), closed).is_available());

    // The key never goes in clear to another machine: plain http is for this machine only.
    try {
        // Names under .invalid are reserved and never resolve, so a message that mentions https
        // shows that the scheme was rejected, not that the name lookup failed.
        ClaudeBackend(KEY, QStringLiteral("m"), QUrl(QStringLiteral("http://example.invalid")))
            .analyze_text(QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("https"))) << e.message().toStdString();
    }
    // This backend checks availability with a real request, so the rule has to hold on that path
    // too; here it shows as false.
    EXPECT_FALSE(
        GeminiBackend(KEY, QStringLiteral("m"), QUrl(QStringLiteral("http://example.invalid")))
            .is_available());
}

TEST(CloudBackends, UntrustedCertificateEndsTheRequestBeforeTheKeyIsSent)
{
    // Without TLS support in Qt there is no handshake to test, so the test is skipped and not
    // failed.
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    const auto [cert_pem, key_pem] = self_signed_pem();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(cert_pem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(key_pem, QSsl::Ec, QSsl::Pem));
    // Set on the server's side only: it asks the client for no certificate. The client's check of
    // the server is what this test is about.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslServer server;
    server.setSslConfiguration(tls);
    // Port 0 lets the system pick a free port, read back with serverPort() below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
        // Takes every waiting connection, as one signal may stand for more than one.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // Gathers decrypted application data. Handshake traffic does not appear in readAll, so
            // anything collected here was sent by a client that had accepted the certificate.
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [&received, socket] { received += socket->readAll(); });
        }
    });

    const QUrl address(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));
    const std::vector<std::shared_ptr<BaseCoachBackend>> backends = {
        std::make_shared<GeminiBackend>(KEY, QStringLiteral("gemini-2.0-flash"), address),
        std::make_shared<ClaudeBackend>(KEY, QStringLiteral("claude-sonnet-4-5-20250929"), address),
        std::make_shared<OpenAIBackend>(KEY, QStringLiteral("gpt-4o"), address)};
    for (const auto &backend : backends) {
        try {
            backend->analyze_text(QStringLiteral("x"));
            ADD_FAILURE() << backend->model().toStdString() << ": no error";
        } catch (const Error &e) {
            EXPECT_FALSE(e.message().contains(KEY));
            // Accepts either word in any case, since the wording depends on the TLS library in
            // use.
            EXPECT_TRUE(e.message().contains(QStringLiteral("SSL"), Qt::CaseInsensitive)
                        || e.message().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
                << e.message().toStdString();
        }
    }
    // Delivers events still waiting in the queue, so late data would reach the buffer before it is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(received.contains(KEY.toUtf8()));
    // Stricter than the key check above: not one byte of the request may arrive.
    EXPECT_TRUE(received.isEmpty());
}

TEST(CloudBackends, DefaultAddressesUseHttps)
{
    EXPECT_EQ(GeminiBackend(KEY).base_url().scheme(), QStringLiteral("https"));
    EXPECT_EQ(ClaudeBackend(KEY).base_url().scheme(), QStringLiteral("https"));
    EXPECT_EQ(OpenAIBackend(KEY).base_url().scheme(), QStringLiteral("https"));
}

TEST(CloudBackends, ASilentServiceEndsTheRequestAtTheSilenceLimit)
{
    // The default limit is two minutes of silence once the request is out; the same limit,
    // configured shorter, ends a request to a service that never answers as a time-out.
    EXPECT_EQ(CloudCoachBackend::Timeouts {}.idle_ms, 120000);
    EXPECT_EQ(CloudCoachBackend::Timeouts {}.connect_ms, 10000);
    // A backend made without explicit limits takes these defaults.
    EXPECT_EQ(OpenAIBackend(KEY).timeouts().idle_ms, 120000);
    // The server accepts the request and records it but sends no reply, which leaves the silence
    // limit to end the call.
    test::FakeHttpServer silent([](const test::ReceivedRequest &) {
        test::FakeReply r;
        r.never_answer = true;
        return r;
    });
    // Only the silence limit is shortened, to 300 ms. The connect limit stays at 10000 ms, so a
    // quick time-out can only come from the silence.
    CloudCoachBackend::Timeouts quick;
    quick.idle_ms = 300;
    const ClaudeBackend backend(KEY, QStringLiteral("m"), silent.url(), quick);
    try {
        backend.analyze_text(QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("timed out"))) << e.message().toStdString();
    }
    EXPECT_EQ(silent.requests().size(), 1u); // the request went out; the answer never came
}

} // namespace
} // namespace tvm
