#include "crash_reporter.h"

#include "app_version.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

#include <QRegularExpression>

#include <cstdio>
#include <typeinfo>

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#endif

namespace tvm {

namespace {

QString type_name(const std::exception &error)
{
    const char *raw = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    char *demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        QString name = QString::fromUtf8(demangled);
        std::free(demangled);
        return name;
    }
#endif
    return QString::fromUtf8(raw);
}

} // namespace

std::optional<CrashDsn> CrashDsn::parse(const QString &dsn)
{
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    CrashDsn result;
    result.scheme = url.scheme().toLower();
    if (result.scheme != QLatin1String("https"))
        return std::nullopt;
    result.public_key = url.userName();
    result.host = url.host();
    result.port = url.port();
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    result.project_id = path.mid(slash + 1);
    result.path_prefix = path.left(slash);
    if (result.public_key.isEmpty() || result.host.isEmpty() || result.project_id.isEmpty())
        return std::nullopt;
    return result;
}

QUrl CrashDsn::store_url() const
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(path_prefix + QStringLiteral("/api/") + project_id + QStringLiteral("/store/"));
    return url;
}

QByteArray CrashDsn::auth_header(const QString &client) const
{
    // Only the public key: the secret part of old DSNs is never sent or kept.
    return QStringLiteral("Sentry sentry_version=7, sentry_client=%1, sentry_key=%2")
        .arg(client, public_key)
        .toUtf8();
}

QString remove_file_paths(const QString &text)
{
    // A path starts at the text's start or after a blank, quote, bracket, "=" or ":" with "/",
    // "~/", "X:\\" (or "X:/") or "\\\\"; it ends before ": ", a quote or a line end.
    static const QRegularExpression path(QStringLiteral(
        R"((^|[\s"'(\[=:])(?:file:/*)?(?:/|~[/\\]|[A-Za-z]:[/\\]|\\\\)(?:(?!: )[^"'\r\n])*)"));
    QString out = text;
    out.replace(path, QStringLiteral("\\1<path>"));
    return out;
}

QByteArray make_exception_event(const QString &type, const QString &raw_message,
                                const CrashReporterOptions &options, const QString &event_id,
                                const QDateTime &timestamp)
{
    const QString message = remove_file_paths(raw_message);
    QJsonObject mechanism {{QStringLiteral("type"), QStringLiteral("generic")},
                           {QStringLiteral("handled"), false}};
    QJsonObject exception {{QStringLiteral("type"), type},
                           {QStringLiteral("value"), message},
                           {QStringLiteral("mechanism"), mechanism}};
    QJsonObject event {
        {QStringLiteral("event_id"), event_id},
        {QStringLiteral("timestamp"), timestamp.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), QStringLiteral("fatal")},
        {QStringLiteral("logger"), QStringLiteral("tavimora")},
        {QStringLiteral("release"), options.release},
        {QStringLiteral("environment"), options.environment},
        {QStringLiteral("exception"),
         QJsonObject {{QStringLiteral("values"), QJsonArray {exception}}}},
        {QStringLiteral("sdk"),
         QJsonObject {{QStringLiteral("name"), QStringLiteral("tavimora")},
                      {QStringLiteral("version"), options.release}}},
    };
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

HttpCrashReporter::HttpCrashReporter(CrashDsn dsn, CrashReporterOptions options)
    : dsn_(std::move(dsn))
    , options_(std::move(options))
{ }

void HttpCrashReporter::capture_exception(const std::exception &error)
{
    try {
        capture_message(type_name(error), QString::fromUtf8(error.what()));
    } catch (...) { }
}

void HttpCrashReporter::capture_message(const QString &type, const QString &message)
{
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    pending_.append(
        make_exception_event(type, message, options_, id, QDateTime::currentDateTimeUtc()));
}

bool HttpCrashReporter::flush(int timeout_ms)
{
    if (pending_.isEmpty())
        return true;
    try {
        // An exception may escape after the application object is gone: the network
        // classes need one, so a plain core application is made for the flush.
        std::unique_ptr<QCoreApplication> local_app;
        static int argc = 1;
        static char arg0[] = "tavimora";
        static char *argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance())
            local_app = std::make_unique<QCoreApplication>(argc, argv);

        QNetworkAccessManager manager;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

        int open = 0;
        bool all_accepted = true;
        QList<QNetworkReply *> replies;
        const QByteArray client = QByteArray("tavimora/") + options_.release.toUtf8();
        for (const QByteArray &body : std::as_const(pending_)) {
            QNetworkRequest request(dsn_.store_url());
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            request.setRawHeader("X-Sentry-Auth", dsn_.auth_header(QString::fromUtf8(client)));
            request.setRawHeader("User-Agent", client);
            request.setTransferTimeout(timeout_ms);
            QNetworkReply *reply = manager.post(request, body);
            replies.append(reply);
            ++open;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                const int status
                    = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
                    all_accepted = false;
                if (--open == 0)
                    loop.quit();
            });
        }
        pending_.clear();
        deadline.start(timeout_ms);
        if (open > 0)
            loop.exec();
        if (open > 0)
            all_accepted = false;
        for (QNetworkReply *reply : std::as_const(replies)) {
            QObject::disconnect(reply, nullptr, &loop, nullptr);
            reply->abort();
            reply->deleteLater();
        }
        return all_accepted;
    } catch (...) {
        pending_.clear();
        return false;
    }
}

std::unique_ptr<CrashReporter> make_crash_reporter(const CrashReporterOptions &options)
{
    try {
        if (options.dsn.trimmed().isEmpty())
            return nullptr;
        auto dsn = CrashDsn::parse(options.dsn);
        if (!dsn)
            return nullptr;
        return std::make_unique<HttpCrashReporter>(*dsn, options);
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CrashReporter> crash_reporter_from_environment()
{
    CrashReporterOptions options;
    options.dsn = qEnvironmentVariable("TAVIMORA_SENTRY_DSN");
    options.release = QString::fromLatin1(VERSION);
    const QString environment = qEnvironmentVariable("TAVIMORA_ENV");
    if (!environment.isEmpty())
        options.environment = environment;
    auto reporter = make_crash_reporter(options);
    if (!reporter && !options.dsn.trimmed().isEmpty()) {
        std::fprintf(stdout,
                     "Crash reporting is off: TAVIMORA_SENTRY_DSN must be an https:// "
                     "address of the form https://key@host/project\n");
        std::fflush(stdout);
    }
    return reporter;
}

} // namespace tvm
