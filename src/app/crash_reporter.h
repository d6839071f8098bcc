#pragma once

#include "base/process_hardening.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

// Reports an exception that escapes start-up to a crash-reporting service addressed by a
// DSN. Only the release, the environment and the exception's type and text (with every file
// path taken out: paths name users and, in the data directory, patients) are sent: no
// performance tracing and no personal data (no user, host name or address). Events go only
// to https:// addresses.
namespace tvm {

struct CrashReporterOptions
{
    QString dsn;
    QString release;
    QString environment = QStringLiteral("production");
    double traces_sample_rate = 0.0; // no performance tracing is ever sent
    bool send_default_pii = false; // no personal data is ever sent
};

// A DSN "scheme://public_key[:secret]@host[:port][/path]/project_id".
struct CrashDsn
{
    QString scheme;
    QString public_key;
    QString host;
    int port = -1;
    QString path_prefix; // "" or "/path"
    QString project_id;

    // Only "https://" DSNs are accepted: events must not cross the network in the clear.
    static std::optional<CrashDsn> parse(const QString &dsn);
    // Where events are posted: scheme://host[:port]<path_prefix>/api/<project_id>/store/
    QUrl store_url() const;
    // The value of the X-Sentry-Auth header (the protocol's own name for it).
    QByteArray auth_header(const QString &client) const;
};

// `text` with every absolute file path (Unix, Windows drive or share, "~/", file: URLs)
// replaced by "<path>". A path runs to the next ": ", quote or line end, so a folder name with
// blanks is taken out whole.
QString remove_file_paths(const QString &text);

// The JSON body of one exception event (the message without file paths).
QByteArray make_exception_event(const QString &type, const QString &message,
                                const CrashReporterOptions &options, const QString &event_id,
                                const QDateTime &timestamp);

// A crash reporter as the process entry sees it. Every failure inside it is swallowed.
class CrashReporter
{
public:
    virtual ~CrashReporter() = default;
    // Records an exception event to be sent.
    virtual void capture_exception(const std::exception &error) = 0;
    // Sends what is pending; gives up after `timeout_ms`. True when everything was accepted.
    virtual bool flush(int timeout_ms) = 0;
};

// Sends events over HTTP(S) with Qt Network.
class HttpCrashReporter final : public CrashReporter
{
public:
    HttpCrashReporter(CrashDsn dsn, CrashReporterOptions options);

    void capture_exception(const std::exception &error) override;
    bool flush(int timeout_ms) override;

    // For tests: an event from a type name and text.
    void capture_message(const QString &type, const QString &message);

private:
    CrashDsn dsn_;
    CrashReporterOptions options_;
    QList<QByteArray> pending_;
};

// A reporter for the options, or null when the DSN is empty or unusable.
std::unique_ptr<CrashReporter> make_crash_reporter(const CrashReporterOptions &options);

// A reporter from TAVIMORA_SENTRY_DSN and TAVIMORA_ENV (default "production"), or null. A DSN
// that is not https:// is refused with one console line.
std::unique_ptr<CrashReporter> crash_reporter_from_environment();

} // namespace tvm
