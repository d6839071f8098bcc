#pragma once

#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace tvm {

// Downloads one update file on its own thread, feeding the body in chunks of CHUNK_SIZE
// bytes through SHA-256 as it is written, and checks the digest. Every outcome is one signal
// (queued to the owner's thread); a failed or cancelled download leaves no file behind.
// Owned by AppUpdater; deleting it cancels the transfer and waits for the thread.
class UpdateDownload final : public QThread
{
    Q_OBJECT

public:
    static constexpr qint64 CHUNK_SIZE = 65536;

    struct Job
    {
        QUrl url;
        QString file_path;
        QString expected_sha256; // compared exactly with the lower-case hexadecimal digest
        int timeout_ms = 30000; // longest wait for the next data
    };

    explicit UpdateDownload(Job job, QObject *parent = nullptr);
    ~UpdateDownload() override;

    // True once the outcome signal has been sent: the thread is about to end.
    bool has_reported() const { return reported_.load(); }

signals:
    void progress(qint64 done, qint64 total); // total 0: the server sent no Content-Length
    void complete(const QString &path);
    void failed(const QString &message);

protected:
    void run() override;

private:
    struct Outcome
    {
        enum Kind { Done, NetworkFailure, OtherFailure, Mismatch, Cancelled } kind;
        QString message;
    };
    Outcome transfer();

    Job job_;
    std::atomic<bool> reported_ {false};
};

// Lower-case hexadecimal text of a SHA-256 digest.
QString sha256_hex(const unsigned char *digest, int size);

} // namespace tvm
