#include "audit_logger.h"

#include "base/atomic_write.h"
#include "core/crypto/encryption_handler.h"
#include "base/error.h"
#include "base/iso_time.h"
#include "base/json_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>

namespace tvm {

// The console channel; QT_LOGGING_RULES can silence it like any other category.
Q_LOGGING_CATEGORY(tavimora_audit, "tavimora_audit", QtInfoMsg)

const QStringList AuditLogger::COLUMNS
    = {QStringLiteral("Timestamp"),  QStringLiteral("Event Type"), QStringLiteral("User"),
       QStringLiteral("Action"),     QStringLiteral("Resource"),   QStringLiteral("Details"),
       QStringLiteral("IP Address"), QStringLiteral("Success")};

namespace {

std::mutex g_sink_mutex;
AuditLogger::ConsoleSink g_sink;

bool enabled(QtMsgType level)
{
    switch (level) {
    case QtDebugMsg:
        return tavimora_audit().isDebugEnabled();
    case QtInfoMsg:
        return tavimora_audit().isInfoEnabled();
    case QtWarningMsg:
        return tavimora_audit().isWarningEnabled();
    default:
        return tavimora_audit().isCriticalEnabled();
    }
}

// "2025-03-01 14:05:09 [AUDIT] message" on standard error.
void console(QtMsgType level, const QString &message)
{
    if (!enabled(level))
        return;
    const QString line
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" [AUDIT] ") + message;
    std::lock_guard lock(g_sink_mutex);
    if (g_sink) {
        g_sink(level, line);
        return;
    }
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

bool needs_quotes(const QString &field)
{
    for (const QChar c : field)
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r'))
            return true;
    return false;
}

QByteArray read_all(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(path, f.errorString()));
    return f.readAll();
}

bool passes(const AuditRecord &row, const QDateTime &stamp, const AuditFilter &filter)
{
    if (filter.start_time && stamp < *filter.start_time)
        return false;
    if (filter.end_time && stamp > *filter.end_time)
        return false;
    if (!filter.user.isEmpty() && filter.user != QStringLiteral("All Users")
        && row.value(QStringLiteral("User")) != filter.user)
        return false;
    if (!filter.event_type.isEmpty() && filter.event_type != QStringLiteral("All Events")
        && row.value(QStringLiteral("Event Type")) != filter.event_type)
        return false;
    return true;
}

} // namespace

QString AuditRecord::value(const QString &column) const
{
    const qsizetype i = columns.indexOf(column);
    return i >= 0 && i < values.size() ? values[i] : QString();
}

QByteArray audit_csv_row(const QStringList &fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        const QString &f = fields[i];
        if (needs_quotes(f)) {
            QString quoted = f;
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            line += QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            line += f;
        }
    }
    return line.toUtf8() + "\r\n";
}

QList<QStringList> parse_audit_csv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool in_quotes = false;
    bool row_started = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (in_quotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            in_quotes = true;
            row_started = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            row_started = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            if (row_started || !field.isEmpty()) {
                row << field;
                rows << row;
            }
            row.clear();
            field.clear();
            row_started = false;
        } else {
            field += c;
            row_started = true;
        }
    }
    if (row_started || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

AuditLogger::AuditLogger(const QString &log_path,
                         std::shared_ptr<const EncryptionHandler> encryption_handler)
    : log_file_(log_path)
    , encryption_handler_(std::move(encryption_handler))
{
    if (!QFileInfo::exists(log_file_)) {
        QFile f(log_file_);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || f.write(audit_csv_row(COLUMNS)) < 0)
            console(QtCriticalMsg,
                    QStringLiteral("Failed to write to audit log: %1").arg(f.errorString()));
    }
}

void AuditLogger::set_console_sink(ConsoleSink sink)
{
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

void AuditLogger::set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler)
{
    encryption_handler_ = std::move(handler);
}

void AuditLogger::log_event(const QString &event_type, const QString &action,
                            const QString &resource, const QString &details, const QString &user,
                            bool success, const QString &ip_address)
{
    const QStringList fields {iso_time::now(),
                              event_type,
                              user,
                              action,
                              resource,
                              details,
                              ip_address,
                              success ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED")};
    if (log_file_.endsWith(QStringLiteral(".enc"))) {
        // Appending text to the encrypted token would destroy the whole log.
        console(QtCriticalMsg,
                QStringLiteral("Failed to write to audit log: the log is already encrypted"));
    } else {
        QFile f(log_file_);
        const bool is_new = !f.exists() || f.size() == 0;
        QByteArray bytes = is_new ? audit_csv_row(COLUMNS) : QByteArray();
        bytes += audit_csv_row(fields);
        if (!f.open(QIODevice::Append) || f.write(bytes) != bytes.size() || !f.flush())
            console(QtCriticalMsg,
                    QStringLiteral("Failed to write to audit log: %1").arg(f.errorString()));
    }
    QString line = QStringLiteral("%1 | User:%2 | Action:%3").arg(event_type, user, action);
    if (!resource.isEmpty())
        line += QStringLiteral(" | Resource:") + resource;
    if (!success)
        line += QStringLiteral(" | FAILED");
    console(success ? QtInfoMsg : QtWarningMsg, line);
}

void AuditLogger::log_login(const QString &username, bool success)
{
    log_event(success ? EVENT_LOGIN : EVENT_FAILED_LOGIN, QStringLiteral("User login attempt"), {},
              {}, username, success);
}

void AuditLogger::log_logout(const QString &username)
{
    log_event(EVENT_LOGOUT, QStringLiteral("User logout"), {}, {}, username);
}

void AuditLogger::log_access(const QString &username, const QString &resource,
                             const QString &action)
{
    log_event(EVENT_ACCESS, action, resource, {}, username);
}

void AuditLogger::log_modify(const QString &username, const QString &resource,
                             const QString &details)
{
    log_event(EVENT_MODIFY, QStringLiteral("Modify case data"), resource, details, username);
}

void AuditLogger::log_delete(const QString &username, const QString &resource)
{
    log_event(EVENT_DELETE, QStringLiteral("Delete case data"), resource, {}, username);
}

void AuditLogger::log_export(const QString &username, const QString &resource,
                             const QString &destination)
{
    log_event(EVENT_EXPORT, QStringLiteral("Export case data"), resource,
              QStringLiteral("Exported to: ") + destination, username);
}

void AuditLogger::log_create(const QString &username, const QString &resource)
{
    log_event(EVENT_CREATE, QStringLiteral("Create new case"), resource, {}, username);
}

void AuditLogger::log_password_change(const QString &username, const QString &changed_by,
                                      bool success)
{
    log_event(EVENT_PASSWORD_CHANGE, QStringLiteral("Password changed for ") + username, {}, {},
              changed_by, success);
}

QList<AuditRecord> AuditLogger::generate_report(const AuditFilter &filter) const
{
    QList<AuditRecord> out;
    try {
        const QList<QStringList> rows = parse_audit_csv(QString::fromUtf8(read_all(log_file_)));
        if (rows.isEmpty())
            return out;
        const QStringList &header = rows.front();
        for (qsizetype i = 1; i < rows.size(); ++i) {
            AuditRecord record {header, rows[i]};
            while (record.values.size() < header.size())
                record.values << QString();
            const auto stamp = iso_time::parse(record.value(QStringLiteral("Timestamp")));
            if (!stamp)
                continue;
            if (passes(record, *stamp, filter))
                out << record;
        }
    } catch (const std::exception &e) {
        console(QtCriticalMsg,
                QStringLiteral("Error generating audit report: %1").arg(error_text(e)));
    }
    return out;
}

void AuditLogger::export_report(const QString &output_path, const AuditFilter &filter)
{
    const QList<AuditRecord> rows = generate_report(filter);
    QByteArray bytes;
    if (output_path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const AuditRecord &row : rows) {
            nlohmann::ordered_json obj;
            for (const QString &column : COLUMNS)
                obj[column.toStdString()] = row.value(column).toStdString();
            array.push_back(std::move(obj));
        }
        bytes = to_json_bytes(array);
    } else if (!rows.isEmpty()) {
        const QStringList columns = rows.front().columns;
        bytes = audit_csv_row(columns);
        for (const AuditRecord &row : rows) {
            QStringList values;
            for (const QString &column : columns)
                values << row.value(column);
            bytes += audit_csv_row(values);
        }
    }
    QFile f(output_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(output_path, f.errorString()));
    f.close();
    log_event(EVENT_EXPORT, QStringLiteral("Export audit log"), output_path, {},
              QStringLiteral("SYSTEM"));
}

void AuditLogger::encrypt_log()
{
    if (!encryption_handler_ || log_file_.endsWith(QStringLiteral(".enc"))
        || !QFileInfo::exists(log_file_))
        return;
    const QString encrypted_path = log_file_ + QStringLiteral(".enc");
    try {
        QByteArray run_rows = read_all(log_file_);
        QByteArray combined;
        if (QFileInfo::exists(encrypted_path)) {
            combined = encryption_handler_->decrypt_data(read_all(encrypted_path));
            if (!combined.isEmpty() && !combined.endsWith('\n'))
                combined += "\r\n";
            // The earlier log already has the header row.
            const QByteArray header = audit_csv_row(COLUMNS);
            if (run_rows.startsWith(header))
                run_rows.remove(0, header.size());
        }
        combined += run_rows;
        atomic_write_bytes(encrypted_path, encryption_handler_->encrypt_data(combined));
    } catch (const std::exception &e) {
        console(QtCriticalMsg,
                QStringLiteral("Failed to encrypt audit log: %1").arg(error_text(e)));
        return;
    }
    EncryptionHandler::secure_delete_file(log_file_);
    log_file_ = encrypted_path;
    console(QtInfoMsg, QStringLiteral("Audit log encrypted"));
}

} // namespace tvm
