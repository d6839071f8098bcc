#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace tvm {

class EncryptionHandler;

// One row of the audit log: the header's column names and the row's texts, in file order.
struct AuditRecord
{
    QStringList columns;
    QStringList values;
    // The text under `column`, empty when the row has no such column.
    QString value(const QString &column) const;
};

// Filters of a report; an absent time, or a user/type that is empty, "All Users" or
// "All Events", lets every row through.
struct AuditFilter
{
    std::optional<QDateTime> start_time;
    std::optional<QDateTime> end_time;
    QString user;
    QString event_type;
};

// Appends security events to the CSV audit log ("audit_log.csv") and echoes each to the
// console channel "tavimora_audit" on standard error. At close `encrypt_log` folds this run's
// rows into the encrypted log "audit_log.csv.enc". The login creates one without a key (only
// for a cancelled login) and then the session's one, which the main window owns.
class AuditLogger final
{
public:
    static inline const QString EVENT_LOGIN = QStringLiteral("LOGIN");
    static inline const QString EVENT_LOGOUT = QStringLiteral("LOGOUT");
    static inline const QString EVENT_ACCESS = QStringLiteral("ACCESS");
    static inline const QString EVENT_MODIFY = QStringLiteral("MODIFY");
    static inline const QString EVENT_DELETE = QStringLiteral("DELETE");
    static inline const QString EVENT_EXPORT = QStringLiteral("EXPORT");
    static inline const QString EVENT_CREATE = QStringLiteral("CREATE");
    static inline const QString EVENT_FAILED_LOGIN = QStringLiteral("FAILED_LOGIN");
    static inline const QString EVENT_PASSWORD_CHANGE = QStringLiteral("PASSWORD_CHANGE");

    // Timestamp, Event Type, User, Action, Resource, Details, IP Address, Success.
    static const QStringList COLUMNS;

    // Creates the log with its header row when the file does not exist.
    explicit AuditLogger(const QString &log_path,
                         std::shared_ptr<const EncryptionHandler> encryption_handler = nullptr);

    void log_event(const QString &event_type, const QString &action, const QString &resource = {},
                   const QString &details = {}, const QString &user = {}, bool success = true,
                   const QString &ip_address = QStringLiteral("127.0.0.1"));
    void log_login(const QString &username, bool success);
    void log_logout(const QString &username);
    void log_access(const QString &username, const QString &resource,
                    const QString &action = QStringLiteral("View"));
    void log_modify(const QString &username, const QString &resource, const QString &details = {});
    void log_delete(const QString &username, const QString &resource);
    void log_export(const QString &username, const QString &resource, const QString &destination);
    void log_create(const QString &username, const QString &resource);
    void log_password_change(const QString &username, const QString &changed_by, bool success);

    // The rows of the plain log that pass `filter`, in file order.
    QList<AuditRecord> generate_report(const AuditFilter &filter = {}) const;
    // JSON (".json", any case) or CSV; then an EXPORT event. Throws tvm::Error when the file
    // cannot be written (no event is written then).
    void export_report(const QString &output_path, const AuditFilter &filter = {});

    // Adds this run's rows to the encrypted log (decrypting an earlier one first), writes it
    // atomically and securely deletes the plain log. On any failure both files stay as they
    // were and the console says so. Does nothing without a handler or a plain log.
    void encrypt_log();

    void set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler);
    const QString &log_file() const { return log_file_; }

    // Where console lines go: standard error unless a test captures them.
    using ConsoleSink = std::function<void(QtMsgType level, const QString &line)>;
    static void set_console_sink(ConsoleSink sink);

private:
    QString log_file_;
    std::shared_ptr<const EncryptionHandler> encryption_handler_;
};

// CSV of the audit log: fields holding a comma, a quote or a line break are quoted with
// inner quotes doubled; rows end in CR LF.
QByteArray audit_csv_row(const QStringList &fields);
// Splits CSV text into rows of fields (quoted line breaks stay inside their field).
QList<QStringList> parse_audit_csv(const QString &text);

} // namespace tvm
