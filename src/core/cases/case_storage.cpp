/*
 * Loads and saves case tables and JSON files that lie on disk either plain or as an encrypted
 * twin. Loads go through read_by_twin_rule, and report turns what it found into console lines.
 * Both kinds of save end in save_bytes, which checks an existing twin, writes the form now in
 * force and then removes the other one. The handler and the setting held in access_ steer all of
 * this, so they have to be set before encrypted files are touched. _migrate_plaintext_to_encrypted
 * converts totals tables that are still plain.
 */
#include "case_storage.h"

#include "base/app_paths.h"
#include "base/atomic_write.h"
#include "base/console.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "case_columns.h"
#include "core/crypto/encryption_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tvm {

namespace {

// Case folders and autosaves are named after patients (or by pseudonyms that a path next to
// them may undo); the data directory's other files (the totals' tables among them) name
// none. Only the former are shown as console_path gives them.
QString shown_path(const QString &path)
{
    if (!console_paths_hidden())
        return path;
    try {
        // A relative path that starts with ".." or stays absolute (another drive on Windows) lies
        // outside the data directory. Nothing is known about its name, so it is treated like a
        // patient's.
        const QString relative = QDir(app_paths::initialize_storage()).relativeFilePath(path);
        const bool patient = relative.startsWith(QLatin1String(".."))
            || QDir::isAbsolutePath(relative)
            || relative.startsWith(QLatin1String("Surgery_Analyses/"))
            || relative.startsWith(QLatin1String("autosaves/"));
        if (!patient)
            return path;
    } catch (const std::exception &) {
        // no data directory: nothing is known about the path
    }
    return console_path(path);
}

QString shown_text(const QString &text, const QString &path)
{
    // A message may repeat the path, so it is filtered exactly when shown_path changes the path
    // itself.
    return shown_path(path) == path ? text : console_text(text, path);
}

} // namespace

void CaseStorage::set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler)
{
    access_.handler = std::move(handler);
}

void CaseStorage::set_encryption_setting(std::function<bool()> setting)
{
    access_.encryption_setting = std::move(setting);
}

QString CaseStorage::get_csv_filename(const QString &modifier)
{
    const QString trimmed = modifier.trimmed();
    if (trimmed.isEmpty())
        return app_paths::data_path(QStringLiteral("all_cases.csv"));
    // Letters and digits of any script, "_" and "-" stay; everything else (path separators
    // and dots included) goes, so a modifier can never point outside the totals folder.
    static const QRegularExpression removed(QStringLiteral("[^\\p{L}\\p{N}_-]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // "Toric IOL/2" becomes "ToricIOL2" and so "all_cases_ToricIOL2.csv". Modifiers that differ
    // just in removed characters share one table.
    QString cleaned = trimmed;
    cleaned.remove(removed);
    return app_paths::data_path(QStringLiteral("all_cases_%1.csv").arg(cleaned));
}

bool CaseStorage::table_exists(const QString &plain_path)
{
    // Either form counts, since a table saved under encryption exists as its twin alone.
    return QFileInfo::exists(plain_path) || QFileInfo::exists(twin_path(plain_path));
}

// Saves through the normal path, so the template is encrypted when encryption is in force. A table
// already at the path is replaced; ask table_exists first where its rows must survive.
void CaseStorage::create_csv_template(const QString &path, const QStringList &steps) const
{
    const CaseTable table(case_columns::template_columns(steps));
    _save_csv_dataframe(table, path);
    print_line(QStringLiteral("Created new CSV template: %1").arg(shown_path(path)));
}

bool CaseStorage::_encryption_active() const
{
    return access_.encryption_in_force();
}

// Throws instead of printing, which save_bytes and the migration rely on to stop before they
// overwrite or delete anything.
QByteArray CaseStorage::decrypt_file(const QString &twin) const
{
    if (!access_.handler) {
        throw Error(QStringLiteral("Encrypted CSV found but no encryption handler available: %1")
                        .arg(twin));
    }
    return access_.handler->decrypt_data(read_whole_file(twin));
}

template<typename T> void CaseStorage::report(const TwinRead<T> &read, const char *kind) const
{
    if (!read.leftover.isEmpty()) {
        print_line(QStringLiteral("Ignoring the plain copy left beside an encrypted %1: %2")
                       .arg(QLatin1String(kind), shown_path(read.leftover)));
    }
    for (const auto &failure : read.failures) {
        print_line(QStringLiteral("Error loading %1%2 %3: %4")
                       .arg(failure.copy.encrypted ? QStringLiteral("encrypted ") : QString(),
                            QLatin1String(kind), shown_path(failure.copy.path),
                            shown_text(failure.message, failure.copy.path)));
    }
    // A twin without a handler is mentioned just when no value was obtained at all; if another
    // copy could be read, the load counts as successful.
    if (!read.value && !read.locked_twin.isEmpty()) {
        print_line(QStringLiteral("Encrypted %1 found but no encryption handler available: %2")
                       .arg(QLatin1String(kind), shown_path(read.locked_twin)));
    }
}

TwinRead<CaseTable> CaseStorage::read_table(const QString &path) const
{
    TwinRead<CaseTable> read = read_by_twin_rule<CaseTable>(
        path, access_, [](const QByteArray &bytes) { return CaseTable::parse(bytes); });
    report(read, "CSV");
    return read;
}

std::optional<CaseTable> CaseStorage::_load_csv_dataframe(const QString &path) const
{
    // Failures have been printed by read_table and show here as an empty result. A caller that
    // must tell a missing table from an unreadable one needs read_table itself.
    return read_table(path).value;
}

// Reads the given twin directly, without the twin rule and without falling back to a plain copy;
// errors reach the caller.
CaseTable CaseStorage::_read_csv_encrypted(const QString &twin) const
{
    return CaseTable::parse(decrypt_file(twin));
}

std::optional<nlohmann::ordered_json> CaseStorage::load_json_file(const QString &path) const
{
    TwinRead<nlohmann::ordered_json> read = read_by_twin_rule<nlohmann::ordered_json>(
        path, access_, [](const QByteArray &bytes) { return parse_json_bytes(bytes); });
    report(read, "JSON");
    // The explicit move is needed because a member of a local object would otherwise be copied on
    // return.
    return std::move(read.value);
}

QString CaseStorage::save_bytes(const QByteArray &plain_bytes, const QString &path) const
{
    // The decrypted bytes are discarded; the call matters for its exception. It applies with
    // encryption switched off too: as long as a twin exists, saving needs a handler that can open
    // it.
    const QString twin = twin_path(path);
    // A twin that the current key cannot open is never replaced or removed.
    if (QFileInfo::exists(twin))
        (void)decrypt_file(twin);

    // The new copy is written before the old one is removed, so an interruption between the two
    // steps leaves two files rather than none. A plain copy left that way is ignored on loading
    // and removed by the next save.
    if (_encryption_active()) {
        _atomic_write_bytes(twin, access_.handler->encrypt_data(plain_bytes));
        _remove_stale(path, true);
        return twin;
    }
    _atomic_write_bytes(path, plain_bytes);
    // The twin holds ciphertext, so an ordinary delete is enough; the plain copy above is deleted
    // securely.
    _remove_stale(twin, false);
    return path;
}

void CaseStorage::_save_csv_dataframe(const CaseTable &table, const QString &path) const
{
    save_bytes(table.to_csv(), path);
}

QString CaseStorage::_save_json_file(const nlohmann::ordered_json &value, const QString &path) const
{
    return save_bytes(to_json_bytes(value), path);
}

void CaseStorage::_atomic_write_bytes(const QString &path, const QByteArray &data) const
{
    atomic_write_bytes(path, data);
}

void CaseStorage::_remove_stale(const QString &path, bool secure) const
{
    if (!QFileInfo::exists(path))
        return;
    // When the file is still there after the secure delete, the ordinary delete below is tried as
    // well. If that fails too, it is printed and not thrown, because the new copy has already been
    // written.
    if (secure && access_.handler) {
        EncryptionHandler::secure_delete_file(path);
        if (!QFileInfo::exists(path))
            return;
    }
    QFile file(path);
    if (!file.remove()) {
        print_line(QStringLiteral("Could not remove stale file %1: %2")
                       .arg(shown_path(path), shown_text(file.errorString(), path)));
    }
}

void CaseStorage::_migrate_plaintext_to_encrypted() const
{
    if (!_encryption_active())
        return;
    // Just the folder of the totals tables is scanned; case folders and autosaves are not touched
    // here.
    const QString folder
        = QFileInfo(app_paths::data_path(QStringLiteral("all_cases.csv"))).absolutePath();
    QDir dir(folder);
#ifdef Q_OS_WIN
    dir.setFilter(QDir::Files | QDir::Hidden);
#else
    // Elsewhere than on Windows, names differing in case are different files, so the pattern has
    // to match exactly.
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::CaseSensitive);
#endif
    // The pattern must end in ".csv", which keeps the ".csv.enc" twins out of the list.
    dir.setNameFilters({QStringLiteral("all_cases*.csv")});
    dir.setSorting(QDir::Name);

    for (const QFileInfo &info : dir.entryInfoList()) {
        const QString plain = info.absoluteFilePath();
        const QString twin = twin_path(plain);
        // The try block sits inside the loop so that a table that fails is reported and stays
        // plain while the remaining ones are still converted.
        try {
            if (QFileInfo::exists(twin)) {
                // The twin wins; the plain copy goes once the twin is known to open.
                (void)_read_csv_encrypted(twin);
                _remove_stale(plain, true);
                continue;
            }
            // Parsing and writing back gives the twin the same form a normal save produces. An
            // exception up to this point leaves the plain file as it was, and it is removed only
            // after the twin has been written.
            const QByteArray bytes = CaseTable::parse(read_whole_file(plain)).to_csv();
            _atomic_write_bytes(twin, access_.handler->encrypt_data(bytes));
            _remove_stale(plain, true);
            print_line(QStringLiteral("Encrypted at rest: %1").arg(info.fileName()));
        } catch (const std::exception &e) {
            print_line(QStringLiteral("Migration skipped for %1: %2")
                           .arg(shown_path(plain), shown_text(error_text(e), plain)));
        }
    }
}

} // namespace tvm
