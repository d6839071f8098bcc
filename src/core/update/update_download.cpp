/*
 * Fetches an update file on a worker thread and reports whether it arrived intact. run() calls
 * transfer(), which drives the network reply with a local event loop and returns an Outcome; run()
 * then deletes the file unless the outcome is Done, and sends the matching signal. Inside
 * transfer() the callbacks only record what happened in local variables and abort the reply, which
 * ends the loop. The code after the loop sorts those records into one outcome and checks length
 * and digest last.
 */
#include "update_download.h"

#include "base/error.h"
#include "core/update/update_service.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <openssl/evp.h>

#include <memory>

namespace tvm {

namespace {

// An interruption request only sets a flag and does not wake the event loop, so transfer() has to
// look at it regularly. This is also roughly how long the destructor waits for a running transfer.
constexpr int CANCEL_POLL_MS = 100;

struct DigestFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

QString sha256_hex(const unsigned char *digest, int size)
{
    // Each byte becomes two characters, so the 32 bytes of a SHA-256 digest give 64.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), size).toHex());
}

UpdateDownload::UpdateDownload(Job job, QObject *parent)
    : QThread(parent)
    , job_(std::move(job))
{ }

UpdateDownload::~UpdateDownload()
{
    // The wait must finish here, while job_ still exists, because run() reads it until its end.
    requestInterruption();
    wait();
}

void UpdateDownload::run()
{
    // No exception may leave run(), since that would end the whole program; both handlers turn it
    // into an ordinary failure.
    Outcome outcome {Outcome::OtherFailure, {}};
    try {
        outcome = transfer();
    } catch (const std::exception &e) {
        outcome = {Outcome::OtherFailure, error_text(e)};
    } catch (...) {
        outcome = {Outcome::OtherFailure, QStringLiteral("unknown error")};
    }
    // By now transfer() has returned and its QFile is closed, which Windows needs before a file
    // can be removed.
    if (outcome.kind != Outcome::Done)
        QFile::remove(job_.file_path);

    // Set before the signals go out, so a slot reacting to one already sees has_reported() return
    // true. A cancelled download sets it too, though it sends no signal.
    reported_ = true;
    switch (outcome.kind) {
    case Outcome::Done:
        emit complete(job_.file_path);
        break;
    case Outcome::NetworkFailure:
        emit failed(QStringLiteral("Download failed: ") + outcome.message);
        break;
    case Outcome::OtherFailure:
        emit failed(QStringLiteral("Unexpected error: ") + outcome.message);
        break;
    case Outcome::Mismatch:
        emit failed(outcome.message);
        break;
    case Outcome::Cancelled: // the owner is going away; nobody listens
        break;
    }
}

UpdateDownload::Outcome UpdateDownload::transfer()
{
    QFile file(job_.file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {Outcome::OtherFailure,
                QStringLiteral("Could not write %1: %2").arg(job_.file_path, file.errorString())};

    std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return {Outcome::OtherFailure, QStringLiteral("SHA-256 is not available")};

    QNetworkRequest request = make_update_request(job_.url);
    // Qt would otherwise unpack a compressed transfer, and the sizes would no longer match.
    request.setRawHeader("Accept-Encoding", "identity");
    // Created here rather than as a member because the UpdateDownload object belongs to the
    // owner's thread, while network objects need the event loop of the thread they live in. The
    // reply is the manager's child and is freed with it.
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(request);
    // The limit of 4 * 65536 = 262144 bytes keeps a fast server from filling memory when the disk
    // is slower.
    reply->setReadBufferSize(4 * CHUNK_SIZE);

    QString refused_redirect;
    guard_update_redirects(reply, [&refused_redirect](const QUrl &target) {
        refused_redirect = target.toDisplayString();
    });

    qint64 done = 0;
    qint64 total = -1; // read from the headers with the first data
    QByteArray pending;
    QString write_error;
    bool timed_out = false;
    bool cancelled = false;

    const auto http_status = [reply] {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // Writes and hashes the same bytes, so the digest describes what went into the file. On false,
    // write_error is set and the caller must stop.
    const auto consume = [&](QByteArrayView chunk) {
        if (file.write(chunk.data(), chunk.size()) != chunk.size()) {
            write_error
                = QStringLiteral("Could not write %1: %2").arg(job_.file_path, file.errorString());
            return false;
        }
        if (EVP_DigestUpdate(digest.get(), chunk.data(), size_t(chunk.size())) != 1) {
            write_error = QStringLiteral("SHA-256 failed");
            return false;
        }
        done += chunk.size();
        emit progress(done, total);
        return true;
    };

    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    // Each arrival of headers or data restarts this timer, so it limits silence and not the total
    // duration; a slow but steady download may take much longer than timeout_ms.
    QObject::connect(&idle, &QTimer::timeout, reply, [&timed_out, reply] {
        timed_out = true;
        reply->abort();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, reply, [this, &cancelled, reply] {
        if (isInterruptionRequested()) {
            cancelled = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle,
                     [&idle, this] { idle.start(job_.timeout_ms); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        idle.start(job_.timeout_ms);
        const int status = http_status();
        if (status < 200 || status >= 300) { // an error page is not the update
            reply->readAll();
            return;
        }
        // Stays -1 until the first body data, then becomes the announced length, or 0 when there
        // is none.
        if (total < 0) {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            total = length.isValid() ? std::max<qint64>(0, length.toLongLong()) : 0;
        }
        pending += reply->readAll();
        qsizetype offset = 0;
        // Only whole chunks are taken and the rest waits for more data: of 150000 pending bytes,
        // two chunks (131072) are consumed and 18928 stay.
        while (pending.size() - offset >= CHUNK_SIZE) {
            if (!consume(QByteArrayView(pending).sliced(offset, CHUNK_SIZE))) {
                reply->abort();
                return;
            }
            offset += CHUNK_SIZE;
        }
        pending.remove(0, offset);
    });
    idle.start(job_.timeout_ms);
    poll.start(CANCEL_POLL_MS);
    // A reply that has already finished will not emit finished again, and exec() would then never
    // return.
    if (!reply->isFinished())
        loop.exec();
    idle.stop();
    poll.stop();

    // abort() leaves an error in the reply as well, so the causes noted by the callbacks are
    // tested first; otherwise a timeout or a full disk would be reported as a cancelled network
    // operation.
    if (cancelled)
        return {Outcome::Cancelled, {}};
    if (!write_error.isEmpty())
        return {Outcome::OtherFailure, write_error};
    if (timed_out)
        return {Outcome::NetworkFailure,
                QStringLiteral("no data received for %1 seconds").arg(job_.timeout_ms / 1000.0)};
    if (!refused_redirect.isEmpty())
        return {
            Outcome::NetworkFailure,
            QStringLiteral("redirected to an address that is not https: %1").arg(refused_redirect)};
    const int status = http_status();
    // A status of 0 means that no HTTP answer came, as with a failed name lookup; reply->error()
    // below covers that.
    if (status != 0 && (status < 200 || status >= 300)) {
        const QString reason = QString::fromUtf8(
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        return {Outcome::NetworkFailure,
                QStringLiteral("HTTP %1 %2").arg(status).arg(reason).trimmed()};
    }
    if (reply->error() != QNetworkReply::NoError)
        return {Outcome::NetworkFailure, reply->errorString()};

    // The tail shorter than CHUNK_SIZE was held back by the loop above and must be written and
    // hashed before the length is compared.
    if (!pending.isEmpty() && !consume(pending))
        return {Outcome::OtherFailure, write_error};
    if (total > 0 && done != total)
        return {Outcome::NetworkFailure,
                QStringLiteral("the connection ended after %1 of %2 bytes").arg(done).arg(total)};
    // QFile buffers its writes, so a full disk may show up only here.
    if (!file.flush())
        return {Outcome::OtherFailure,
                QStringLiteral("Could not write %1: %2").arg(job_.file_path, file.errorString())};
    file.close();

    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(digest.get(), value, &size) != 1)
        return {Outcome::OtherFailure, QStringLiteral("SHA-256 failed")};
    const QString actual = sha256_hex(value, int(size));
    if (actual != job_.expected_sha256)
        return {Outcome::Mismatch,
                QStringLiteral("Checksum mismatch: expected %1..., got %2...")
                    .arg(job_.expected_sha256.left(16), actual.left(16))};
    return {Outcome::Done, {}};
}

} // namespace tvm
