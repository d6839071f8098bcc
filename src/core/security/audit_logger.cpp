/*
 * Keeps the audit trail in up to three stores: a plain CSV log, a journal with one encrypted row
 * per line, and an encrypted log that holds a whole CSV. write_row() chooses between plain log and
 * journal by whether encryption is in force at that moment. recover() at login and encrypt_log()
 * at the close bring the stores together through fold(); after a successful close the logger takes
 * no more rows. Reports read the stores without changing them. The clock, the last stamp and the
 * console sink are shared by all loggers of the process and guarded by mutexes.
 */
#include "audit_logger.h"

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/iso_time.h"
#include "base/json_writer.h"
#include "core/crypto/encryption_handler.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <QDir>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tvm {

// The console channel; QT_LOGGING_RULES can silence it like any other category.
Q_LOGGING_CATEGORY(tavimora_audit, "tavimora_audit", QtInfoMsg)

const QStringList AuditLogger::COLUMNS
    = {QStringLiteral("Timestamp"),  QStringLiteral("Event Type"), QStringLiteral("User"),
       QStringLiteral("Action"),     QStringLiteral("Resource"),   QStringLiteral("Details"),
       QStringLiteral("IP Address"), QStringLiteral("Success")};

namespace {

// Held while the sink is replaced and also while it runs, so a sink must not log through this
// channel itself: the mutex is not recursive.
std::mutex g_sink_mutex;
AuditLogger::ConsoleSink g_sink;

std::mutex g_clock_mutex;
AuditLogger::Clock g_clock;
// The lowest value means that no stamp has been given yet.
qint64 g_last_stamp = std::numeric_limits<qint64>::min();

// The clock's time, or a microsecond after this process's previous stamp if that is later.
QString next_stamp()
{
    // Reading the clock and storing the stamp happen under one lock, so two threads cannot get the
    // same stamp. An installed clock must therefore not call set_clock().
    std::lock_guard lock(g_clock_mutex);
    const QString text = g_clock ? g_clock() : iso_time::now();
    const auto micros = iso_time::parse_micros(text);
    // A text that cannot be read as a time is passed on unchanged and leaves the last stamp as it
    // was.
    if (!micros)
        return text;
    // If the last stamp was 1000005 and the clock now says 1000003, the result is 1000006; a clock
    // at 1000050 is taken as it is. Rows thus keep their order when the clock stands still or is
    // set back.
    const qint64 stamp = std::max(
        *micros, g_last_stamp == std::numeric_limits<qint64>::min() ? *micros : g_last_stamp + 1);
    g_last_stamp = stamp;
    return iso_time::from_micros(stamp);
}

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
    // Checked before the sink is considered, so a silenced level reaches neither the sink nor
    // standard error.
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

// A field with a comma, a quote or a line break would split into further fields or rows when read
// back, unless it is quoted.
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

// Appends to `path`, creating it owner-only; never through a symbolic link. Synced, so that
// a row reported written survives a crash.
bool append_owner_only(const QString &path, const QByteArray &bytes, QString *error)
{
#ifdef Q_OS_WIN
    QFile f(path);
    if (!f.open(QIODevice::Append) || f.write(bytes) != bytes.size() || !f.flush()) {
        *error = f.errorString();
        return false;
    }
    return true;
#else
    // O_APPEND puts each write at the end of the file, and O_NOFOLLOW makes the open fail when the
    // last path component is a symbolic link. The mode 0600 counts only when the file is created
    // here.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take only part of the bytes or be interrupted by a signal, so the loop goes on
    // with what is left until everything is written.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return false;
        }
        data += n;
        left -= n;
    }
    // The result is kept instead of returning at once, so that the descriptor is closed also when
    // the sync failed.
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return ::close(fd) == 0 && synced;
#endif
}

// Data rows of a CSV log text (the header row, when it is the first, left out).
QList<QStringList> data_rows(const QByteArray &csv)
{
    QList<QStringList> rows = parse_audit_csv(QString::fromUtf8(csv));
    // The header is recognised only when it equals COLUMNS exactly; any other first row counts as
    // data.
    if (!rows.isEmpty() && rows.front() == AuditLogger::COLUMNS)
        rows.removeFirst();
    return rows;
}

// The journal's rows and the plain log's rows merged by time, each store keeping its own
// order. The rule: the row with the earlier stamp (to the microsecond) goes first; on equal
// stamps, or when either stamp cannot be read, the journal's row goes first.
QList<QStringList> merge_by_time(const QList<QStringList> &journal, const QList<QStringList> &plain)
{
    auto stamp = [](const QStringList &row) {
        return row.isEmpty() ? std::nullopt : iso_time::parse_micros(row.front());
    };
    QList<QStringList> out;
    qsizetype i = 0, j = 0;
    while (i < journal.size() || j < plain.size()) {
        // Starts out true when the plain rows are used up and false otherwise, which also settles
        // the case where only plain rows are left. The stamps are compared only while both lists
        // still have a row.
        bool take_journal = j >= plain.size();
        if (i < journal.size() && j < plain.size()) {
            const auto tj = stamp(journal[i]), tp = stamp(plain[j]);
            take_journal = !tj || !tp || *tj <= *tp;
        }
        // Only the chosen list advances. Journal stamps 10 and 30 with a plain stamp 20 give 10,
        // 20, 30.
        out << (take_journal ? journal[i++] : plain[j++]);
    }
    return out;
}

QByteArray csv_of(const QList<QStringList> &rows)
{
    QByteArray out;
    for (const QStringList &row : rows)
        out += audit_csv_row(row);
    return out;
}

// Call it on the only holder of a buffer: data() detaches a shared QByteArray, and the other
// holder would keep the readable content. OPENSSL_cleanse is used because a plain memset before
// release may be optimised away.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

// "audit_log-unreadable-2025-03-01_140509.csv.enc" beside `enc_path`, unused so far.
QString aside_name(const QString &enc_path)
{
    const QFileInfo info(enc_path);
    const QString stamp
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    // The name is cut at its first dot, so "audit_log.csv.enc" gives "audit_log" and "csv.enc" and
    // the mark goes between them.
    const QString base = info.fileName().section(QLatin1Char('.'), 0, 0);
    const QString rest = info.fileName().section(QLatin1Char('.'), 1);
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QString() : QStringLiteral("-%1").arg(n);
        const QString candidate = info.dir().filePath(
            QStringLiteral("%1-unreadable-%2%3.%4").arg(base, stamp, suffix, rest));
        // exists() follows links and is false for a dangling one, hence the separate link check. A
        // name in use leads to "-2", "-3" and so on.
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

// Both time bounds are inclusive. An empty user or event type, or the "All Users" and "All Events"
// entries, sets no limit.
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

// An unknown column, or a row too short to reach it, gives an empty string.
QString AuditRecord::value(const QString &column) const
{
    const qsizetype i = columns.indexOf(column);
    return i >= 0 && i < values.size() ? values[i] : QString();
}

// Inverse of parse_audit_csv(): the field a,"b" is written as "a,""b""" and read back unchanged.
// Lines end in CR LF.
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

// Goes through the text once, character by character, with in_quotes deciding whether commas and
// line breaks separate or belong to the field. It never fails: a quote left open takes the rest of
// the text into its field.
QList<QStringList> parse_audit_csv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool in_quotes = false;
    // Tells a blank line, which gives no row, from a row whose only field is a quoted empty
    // string.
    bool row_started = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (in_quotes) {
            if (c == QLatin1Char('"')) {
                // Two quotes in a row inside a quoted field stand for one; the second is skipped
                // so that it does not end the field.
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
            // CR LF counts as one line break; a lone CR or LF ends a row as well.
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
    // The last row may lack its line break, for example in a file cut short, and is still kept.
    if (row_started || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

// Starts the plain log with its header row only when encryption is not in force and the file does
// not exist, so a session that encrypts does not create a readable file. A failure is reported on
// the console and does not throw.
AuditLogger::AuditLogger(const QString &log_path,
                         std::shared_ptr<const EncryptionHandler> encryption_handler,
                         EncryptionPolicy policy)
    : plain_file_(log_path)
    , log_file_(log_path)
    , encryption_handler_(std::move(encryption_handler))
    , policy_(std::move(policy))
{
    if (!encryption_in_force() && !QFileInfo::exists(log_file_)) {
        QString error;
        if (!append_owner_only(log_file_, audit_csv_row(COLUMNS), &error))
            console(QtCriticalMsg, QStringLiteral("Failed to write to audit log: %1").arg(error));
    }
}

void AuditLogger::set_console_sink(ConsoleSink sink)
{
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

void AuditLogger::set_clock(Clock clock)
{
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
    // Forgetting the last stamp lets a new clock start earlier than the previous one; otherwise
    // its times would be pushed past the old stamp.
    g_last_stamp = std::numeric_limits<qint64>::min();
}

// Changes only the key in memory. Journal lines already on disk stay under the key they were
// written with; prepare_rekey() is the way to carry them over.
void AuditLogger::set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler)
{
    encryption_handler_ = std::move(handler);
}

void AuditLogger::set_encryption_policy(EncryptionPolicy policy)
{
    policy_ = std::move(policy);
}

// Needs a key in any case; a logger with a key but no policy encrypts. The policy is asked anew at
// each call, so the answer can change between two rows.
bool AuditLogger::encryption_in_force() const
{
    return encryption_handler_ && (!policy_ || policy_());
}

std::optional<QString> AuditLogger::take_moved_aside()
{
    // Hands the path out once: the exchange empties the member, and the next call returns nothing
    // until another log is moved aside.
    return std::exchange(moved_aside_, std::nullopt);
}

void AuditLogger::write_row(const QStringList &fields)
{
    if (log_file_.endsWith(QStringLiteral(".enc"))) {
        // The log has been closed; appending text to the encrypted token would destroy it.
        console(QtCriticalMsg,
                QStringLiteral("Failed to write to audit log: the log is already encrypted"));
        return;
    }
    QString error;
    if (encryption_in_force()) {
        // Plain rows from before encryption was switched on (or of a cancelled login) are
        // encrypted first: no row may stay readable on disk.
        if (QFileInfo::exists(plain_file_))
            absorb_plain_log();
        QByteArray row = audit_csv_row(fields);
        const QByteArray token = encryption_handler_->encrypt_data(row);
        wipe(row);
        // Each row is a token of its own on a line of its own, so a row can be added without
        // decrypting the journal, and a line cut short costs only that row.
        if (!append_owner_only(journal_file(), token + '\n', &error))
            console(QtCriticalMsg, QStringLiteral("Failed to write to audit log: %1").arg(error));
        return;
    }
    // Rows journaled while encryption was in force stay encrypted; reading and folding merge
    // both stores by time.
    QFile f(log_file_);
    // An empty file counts as new too. Header and first row are then passed on in one append, so
    // the header stands above the data.
    const bool is_new = !f.exists() || f.size() == 0;
    QByteArray bytes = is_new ? audit_csv_row(COLUMNS) : QByteArray();
    bytes += audit_csv_row(fields);
    if (!append_owner_only(log_file_, bytes, &error))
        console(QtCriticalMsg, QStringLiteral("Failed to write to audit log: %1").arg(error));
}

void AuditLogger::log_event(const QString &event_type, const QString &action,
                            const QString &resource, const QString &details, const QString &user,
                            bool success, const QString &ip_address)
{
    // The row is stored first and the console line follows. Details go only into the stored row.
    write_row({next_stamp(), event_type, user, action, resource, details, ip_address,
               success ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED")});
    QString line = QStringLiteral("%1 | User:%2 | Action:%3").arg(event_type, user, action);
    // Desktop sessions keep standard error in the system journal: while patient data is
    // encrypted, case identifiers and file names stay out of it.
    if (!resource.isEmpty() && !encryption_in_force())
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
    // The account whose password changed is named in the action; the User column holds whoever
    // made the change.
    log_event(EVENT_PASSWORD_CHANGE, QStringLiteral("Password changed for ") + username, {}, {},
              changed_by, success);
}

// Gives no rows without a key or without an encrypted log. A file that cannot be read or decrypted
// throws, and each caller decides what that means: a report goes on without it, a fold moves it
// aside.
QList<QStringList> AuditLogger::encrypted_rows() const
{
    const QString enc = encrypted_log_file();
    if (!encryption_handler_ || !QFileInfo::exists(enc))
        return {};
    QByteArray plain = encryption_handler_->decrypt_data(read_all(enc));
    QList<QStringList> rows = data_rows(plain);
    wipe(plain);
    return rows;
}

QList<QStringList> AuditLogger::readable_encrypted_rows()
{
    try {
        return encrypted_rows();
    } catch (const std::exception &e) {
        const QString enc = encrypted_log_file();
        const QString aside = aside_name(enc);
        // The rename clears the way for fold(), which writes a new log under the old name and
        // would otherwise replace the unreadable one. If the rename fails, the exception stops the
        // fold and the file stays where it is.
        if (!QFile::rename(enc, aside))
            throw Error(
                QStringLiteral("%1 cannot be read (%2) or moved aside").arg(enc, error_text(e)));
        moved_aside_ = aside;
        console(QtCriticalMsg,
                QStringLiteral("Unreadable audit log moved aside to %1: %2")
                    .arg(QFileInfo(aside).fileName(), error_text(e)));
        return {};
    }
}

// Rows of the plain log and the journal, in time order.
QList<QStringList> AuditLogger::pending_rows() const
{
    QList<QStringList> plain_rows;
    if (QFileInfo::exists(plain_file_))
        plain_rows = data_rows(read_all(plain_file_));
    QList<QStringList> rows;
    // Without a key the journal is left out and only the plain rows are returned.
    if (encryption_handler_ && QFileInfo::exists(journal_file())) {
        int unreadable = 0;
        QFile f(journal_file());
        if (!f.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("%1: %2").arg(journal_file(), f.errorString()));
        while (!f.atEnd()) {
            const QByteArray line = f.readLine().trimmed();
            if (line.isEmpty())
                continue;
            // Each line is decrypted by itself, so one damaged line is counted and skipped while
            // the rows after it are still read.
            try {
                QByteArray row = encryption_handler_->decrypt_data(line);
                rows += data_rows(row);
                wipe(row);
            } catch (const std::exception &) {
                ++unreadable; // e.g. the last line of a run killed while writing it
            }
        }
        if (unreadable > 0)
            console(QtWarningMsg,
                    QStringLiteral("Skipped %1 unreadable audit journal entries").arg(unreadable));
    }
    // Both stores can hold rows of the same period, since encryption may be switched on and off
    // during a session.
    return merge_by_time(rows, plain_rows);
}

// Rewrites the encrypted log as header, its former rows and then the pending rows. Callers must
// have checked that there is a key. On failure it reports the given text, returns false and leaves
// plain log and journal in place for a later attempt.
bool AuditLogger::fold(const QString &failure)
{
    // Noted before the rows are read, so that only stores that existed then are removed at the
    // end.
    const bool has_plain = QFileInfo::exists(plain_file_);
    const bool has_journal = QFileInfo::exists(journal_file());
    QByteArray combined;
    try {
        QList<QStringList> rows = readable_encrypted_rows();
        rows += pending_rows();
        combined = audit_csv_row(COLUMNS) + csv_of(rows);
        // The sources are removed only after this write has succeeded; until then the pending rows
        // exist nowhere else.
        atomic_write_bytes(encrypted_log_file(), encryption_handler_->encrypt_data(combined));
        wipe(combined);
    } catch (const std::exception &e) {
        wipe(combined);
        console(QtCriticalMsg, QStringLiteral("%1: %2").arg(failure, error_text(e)));
        return false;
    }
    if (has_plain)
        EncryptionHandler::secure_delete_file(plain_file_);
    if (has_journal)
        QFile::remove(journal_file()); // tokens only: nothing readable to overwrite
    return true;
}

// Works in two steps, so that a password change can still fail without harm to the journal. The
// first writes a copy under the new key beside the journal and may throw; the returned function
// puts the copy in place and switches the key. No row may be journaled between the two, because
// the copy replaces the journal whole. The function refers to this logger and must not outlive it.
std::function<void()> AuditLogger::prepare_rekey(std::shared_ptr<const EncryptionHandler> next)
{
    auto switch_key = [this, next] {
        encryption_handler_ = next;
    };
    // With no journal there is nothing to re-encrypt, and the returned function only switches the
    // key.
    if (!encryption_handler_ || !QFileInfo::exists(journal_file()))
        return switch_key;
    QFile f(journal_file());
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(journal_file(), f.errorString()));
    QByteArray rekeyed;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.isEmpty())
            continue;
        try {
            QByteArray row = encryption_handler_->decrypt_data(line);
            rekeyed += next->encrypt_data(row) + '\n';
            wipe(row);
        } catch (const std::exception &) {
            // A line cut short by a crash: unreadable under any key, left out.
        }
    }
    // The staged copy lies in the journal's own folder, which keeps the later rename within one
    // file system.
    const QString staged = journal_file() + QStringLiteral(".rekey");
    atomic_write_bytes(staged, rekeyed);
    return [this, next, staged] {
        // A rename within one folder: the journal is whole under one key or the other.
        std::error_code ec;
        std::filesystem::rename(QFile::encodeName(staged).toStdString(),
                                QFile::encodeName(journal_file()).toStdString(), ec);
        if (ec)
            console(QtCriticalMsg,
                    QStringLiteral("Failed to re-encrypt the audit journal: %1")
                        .arg(QString::fromStdString(ec.message())));
        encryption_handler_ = next;
    };
}

// Builds a new journal from the old one and the plain log, merged by time, with one token per row.
// Needs a key. It returns false and leaves the plain log as it was when reading, encrypting or
// writing throws.
bool AuditLogger::absorb_plain_log()
{
    QByteArray journal;
    try {
        for (const QStringList &row : pending_rows()) {
            QByteArray csv = audit_csv_row(row);
            journal += encryption_handler_->encrypt_data(csv) + '\n';
            wipe(csv);
        }
        // Replaces the whole journal instead of appending to it, because plain rows may belong
        // between rows already there.
        atomic_write_bytes(journal_file(), journal);
    } catch (const std::exception &e) {
        console(QtCriticalMsg,
                QStringLiteral("Failed to encrypt audit log: %1").arg(error_text(e)));
        return false;
    }
    // Only now, with the rows in the journal, may the readable file go.
    EncryptionHandler::secure_delete_file(plain_file_);
    return true;
}

// Meant for the start of a session, before its first row. Plain rows go into the journal if
// encryption is in force; then, if an encrypted log exists, a journal is folded into it. It does
// nothing without a key or once the log is closed.
void AuditLogger::recover()
{
    if (!encryption_handler_ || log_file_.endsWith(QStringLiteral(".enc")))
        return;
    if (encryption_in_force() && QFileInfo::exists(plain_file_))
        absorb_plain_log();
    if (!QFileInfo::exists(encrypted_log_file()))
        return; // a journal alone is the log of this key until the close folds it
    if (QFileInfo::exists(journal_file())) {
        // fold() takes in the plain log as well if there still is one, which happens when
        // encryption is not in force.
        fold(QStringLiteral("Failed to encrypt audit log"));
        return;
    }
    // Nothing to fold: still find out now, at the login, whether the encrypted log is readable.
    try {
        // Called for its side effect: an unreadable log is moved aside here, and
        // take_moved_aside() can then report it. The rows are dropped.
        readable_encrypted_rows();
    } catch (const std::exception &e) {
        console(QtCriticalMsg, QStringLiteral("Error reading audit log: %1").arg(error_text(e)));
    }
}

// Reads the encrypted log first and then the pending rows, in the order fold() would store them.
// Errors go to the console and do not throw, so the list may hold only part of the trail.
QList<AuditRecord> AuditLogger::generate_report(const AuditFilter &filter) const
{
    QList<AuditRecord> out;
    auto add = [&](const QList<QStringList> &rows) {
        for (const QStringList &values : rows) {
            AuditRecord record {COLUMNS, values};
            // Rows with too few fields are filled up with empty ones, so each record has a value
            // for every column.
            while (record.values.size() < COLUMNS.size())
                record.values << QString();
            const auto stamp = iso_time::parse(record.value(QStringLiteral("Timestamp")));
            // A row whose timestamp cannot be read is left out even without time limits.
            if (stamp && passes(record, *stamp, filter))
                out << record;
        }
    };
    try {
        if (encryption_handler_ && QFileInfo::exists(encrypted_log_file())) {
            // Has its own try block so that an unreadable encrypted log does not keep the pending
            // rows out of the report.
            try {
                add(encrypted_rows());
            } catch (const std::exception &e) {
                console(QtCriticalMsg,
                        QStringLiteral("Error generating audit report: %1").arg(error_text(e)));
            }
        }
        // Without a key the plain log is the only store that can be read, so its absence is
        // reported as an error instead of passing as an empty trail.
        if (!encryption_handler_ && !QFileInfo::exists(plain_file_))
            throw Error(QStringLiteral("%1: No such file or directory").arg(plain_file_));
        add(pending_rows());
    } catch (const std::exception &e) {
        console(QtCriticalMsg,
                QStringLiteral("Error generating audit report: %1").arg(error_text(e)));
    }
    return out;
}

void AuditLogger::export_report(const QString &output_path, const QString &user,
                                const AuditFilter &filter)
{
    // Collected before the export is logged, so the exported file does not contain the row about
    // itself.
    const QList<AuditRecord> rows = generate_report(filter);
    QByteArray bytes;
    if (output_path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) {
        // The ordered type keeps the keys in column order; plain nlohmann::json would sort them by
        // name.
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
    // Whole and owner-only: the export holds patient identifiers in the clear.
    atomic_write_bytes(output_path, bytes);
    wipe(bytes);
    // Reached only when the write did not throw, so a failed export leaves no row that claims it
    // took place.
    log_event(EVENT_EXPORT, QStringLiteral("Export audit log"), output_path, {}, user);
}

// Closes the log for good. Only the presence of a key counts, not the policy, so a plain log is
// encrypted at the close even when encryption of patient data is off. With neither plain log nor
// journal there is nothing to close.
void AuditLogger::encrypt_log()
{
    if (!encryption_handler_ || log_file_.endsWith(QStringLiteral(".enc"))
        || (!QFileInfo::exists(plain_file_) && !QFileInfo::exists(journal_file())))
        return;
    // After a failed fold log_file_ stays as it is, so rows can still be written and the close can
    // be tried again.
    if (!fold(QStringLiteral("Failed to encrypt audit log")))
        return;
    // The ".enc" ending of this path marks the log as closed: write_row(), recover() and a second
    // encrypt_log() all test for it.
    log_file_ = encrypted_log_file();
    console(QtInfoMsg, QStringLiteral("Audit log encrypted"));
}

} // namespace tvm
