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

// Appends security events to the audit log and echoes each to the console channel
// "tavimora_audit" on standard error. The login creates one without a key (only for a
// cancelled login) and then the session's one, which the main window owns.
//
// Where rows go depends on whether encryption is in force (a key is given and the policy, if
// any, says so):
// - not in force: the CSV file "audit_log.csv", which `encrypt_log` folds into the encrypted
//   log "audit_log.csv.enc" at close;
// - in force: no row touches the disk in plaintext. Each row is appended as one Fernet token
//   on a line of its own to the journal "audit_log.csv.enc.journal", so a crash loses at most
//   the row being written. The journal is folded into "audit_log.csv.enc" at close and, after
//   a crash, by `recover` at the next login. Plain rows found then (a cancelled login, a run
//   with encryption off) are encrypted at once. Console lines leave out the resource (case
//   identifiers, file names).
// Reports read the encrypted log, the plain log and the journal together.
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

    // Whether encryption is in force; asked at every row (the setting can change in a run).
    using EncryptionPolicy = std::function<bool()>;

    // Without encryption in force, creates the plain log with its header row when it does not
    // exist (owner-only). With it, creates nothing until the first row.
    explicit AuditLogger(const QString &log_path,
                         std::shared_ptr<const EncryptionHandler> encryption_handler = nullptr,
                         EncryptionPolicy policy = {});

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

    // The rows that pass `filter`: the encrypted log's (when a key is set), then those of the
    // plain log and the journal in time order.
    QList<AuditRecord> generate_report(const AuditFilter &filter = {}) const;
    // JSON (".json", any case) or CSV, written whole and owner-only; then an EXPORT event in
    // the name of `user`. Throws tvm::Error when the file cannot be written (no event then).
    void export_report(const QString &output_path, const QString &user,
                       const AuditFilter &filter = {});

    // At the login: encrypts a plain log left by an earlier run into the journal while
    // encryption is in force, folds a journal left by a killed run into the encrypted log when
    // there is one (a journal alone stays the log until the close, so that what it holds can
    // still follow a password change), and checks that the encrypted log can be read. Does
    // nothing without a key.
    void recover();

    // At close: folds the plain log and the journal into the encrypted log (decrypting an
    // earlier one first), writes it atomically, securely deletes the plain log and removes the
    // journal. On a failure to write, every file stays as it was and the console says so.
    // Does nothing without a handler or without rows to fold. No row is written afterwards.
    void encrypt_log();

    // Before a password change: re-encrypts the journal's rows under `next` into a file beside
    // it and gives what, once the new password is stored, puts that file in the journal's
    // place and makes `next` the logger's key. Throws when that cannot be prepared.
    std::function<void()> prepare_rekey(std::shared_ptr<const EncryptionHandler> next);

    // An encrypted log that could not be decrypted is never overwritten: it is moved aside
    // under a dated name and a new one is started. The new name of the last one moved, once.
    std::optional<QString> take_moved_aside();

    void set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler);
    void set_encryption_policy(EncryptionPolicy policy);
    // True when rows go to the encrypted journal (see the class comment).
    bool encryption_in_force() const;
    const QString &log_file() const { return log_file_; }
    QString encrypted_log_file() const { return plain_file_ + QStringLiteral(".enc"); }
    QString journal_file() const { return plain_file_ + QStringLiteral(".enc.journal"); }

    // Where console lines go: standard error unless a test captures them.
    using ConsoleSink = std::function<void(QtMsgType level, const QString &line)>;
    static void set_console_sink(ConsoleSink sink);

    // Where row stamps come from: the local time with microseconds unless a test sets its own
    // (an empty one restores it). Whatever the clock says, one process's stamps never go
    // backwards: a row is stamped at least a microsecond after the previous one, so that the
    // merge by time keeps a run's rows in the order they were written even across a clock
    // step. Setting a clock starts that count afresh.
    using Clock = std::function<QString()>;
    static void set_clock(Clock clock);

private:
    void write_row(const QStringList &fields);
    // Folds whatever is not yet in the encrypted log into it; false (with a console line
    // starting `failure`) when the encrypted log could not be written.
    bool fold(const QString &failure);
    // Encrypts the plain log's rows into the journal (merged by time) and securely deletes
    // the plain log; false (with a console line) when the journal could not be written.
    bool absorb_plain_log();
    // The encrypted log's rows (none when there is none); throws when it cannot be decrypted.
    QList<QStringList> encrypted_rows() const;
    // The same, except that an unreadable log is moved aside and gives none.
    QList<QStringList> readable_encrypted_rows();
    QList<QStringList> pending_rows() const;

    QString plain_file_;
    QString log_file_;
    std::shared_ptr<const EncryptionHandler> encryption_handler_;
    EncryptionPolicy policy_;
    std::optional<QString> moved_aside_;
};

// CSV of the audit log: fields holding a comma, a quote or a line break are quoted with
// inner quotes doubled; rows end in CR LF.
QByteArray audit_csv_row(const QStringList &fields);
// Splits CSV text into rows of fields (quoted line breaks stay inside their field).
QList<QStringList> parse_audit_csv(const QString &text);

} // namespace tvm
