#include "case_storage.h"

#include "base/app_paths.h"
#include "base/atomic_write.h"
#include "base/console.h"
#include "core/crypto/encryption_handler.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "step_columns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>


namespace tvm {

void CaseStorage::set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler)
{
    handler_ = std::move(handler);
}

void CaseStorage::set_encryption_setting(std::function<bool()> setting)
{
    setting_ = std::move(setting);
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
    QString cleaned = trimmed;
    cleaned.remove(removed);
    return app_paths::data_path(QStringLiteral("all_cases_%1.csv").arg(cleaned));
}

bool CaseStorage::table_exists(const QString &plain_path)
{
    return QFileInfo::exists(plain_path) || QFileInfo::exists(twin_path(plain_path));
}

void CaseStorage::create_csv_template(const QString &path, const QStringList &steps) const
{
    CaseTable table({QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Eye"),
                     QStringLiteral("Modifiers"), QStringLiteral("Total time")});
    for (const QString &step : steps)
        table.add_column(step_to_csv_col(step));
    _save_csv_dataframe(table, path);
    print_line(QStringLiteral("Created new CSV template: %1").arg(path));
}

bool CaseStorage::_encryption_active() const
{
    if (!handler_ || !setting_)
        return false;
    try {
        return setting_();
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Could not read the encryption setting: %1").arg(error_text(e)));
        return false;
    }
}

QByteArray CaseStorage::decrypt_file(const QString &twin) const
{
    if (!handler_) {
        throw Error(QStringLiteral("Encrypted CSV found but no encryption handler available: %1")
                        .arg(twin));
    }
    return handler_->decrypt_data(read_whole_file(twin));
}

template<typename T, typename Parse>
std::optional<T> CaseStorage::load_either(const QString &path, const char *kind, Parse parse) const
{
    const QString twin = twin_path(path);
    const bool has_plain = QFileInfo::exists(path);
    const bool has_twin = QFileInfo::exists(twin);
    const bool twin_usable = has_twin && handler_;

    struct Candidate
    {
        QString path;
        bool encrypted;
    };
    std::vector<Candidate> candidates;
    const bool twin_first = _encryption_active();
    if (twin_usable && twin_first)
        candidates.push_back({twin, true});
    if (has_plain)
        candidates.push_back({path, false});
    if (twin_usable && !twin_first)
        candidates.push_back({twin, true});

    for (const Candidate &c : candidates) {
        try {
            const QByteArray bytes = c.encrypted ? decrypt_file(c.path) : read_whole_file(c.path);
            return parse(bytes);
        } catch (const std::exception &e) {
            print_line(QStringLiteral("Error loading %1%2 %3: %4")
                           .arg(c.encrypted ? QStringLiteral("encrypted ") : QString(),
                                QLatin1String(kind), c.path, error_text(e)));
        }
    }
    if (has_twin && !handler_) {
        print_line(QStringLiteral("Encrypted %1 found but no encryption handler available: %2")
                       .arg(QLatin1String(kind), twin));
    }
    return std::nullopt;
}

std::optional<CaseTable> CaseStorage::_load_csv_dataframe(const QString &path) const
{
    return load_either<CaseTable>(path, "CSV",
                                  [](const QByteArray &bytes) { return CaseTable::parse(bytes); });
}

CaseTable CaseStorage::_read_csv_encrypted(const QString &twin) const
{
    return CaseTable::parse(decrypt_file(twin));
}

std::optional<nlohmann::ordered_json> CaseStorage::_load_json_file(const QString &path) const
{
    return load_either<nlohmann::ordered_json>(
        path, "JSON", [](const QByteArray &bytes) { return parse_json_bytes(bytes); });
}

QString CaseStorage::save_bytes(const QByteArray &plain_bytes, const QString &path) const
{
    const QString twin = twin_path(path);
    // A twin that the current key cannot open is never replaced or removed.
    if (QFileInfo::exists(twin))
        (void)decrypt_file(twin);

    if (_encryption_active()) {
        _atomic_write_bytes(twin, handler_->encrypt_data(plain_bytes));
        _remove_stale(path, true);
        return twin;
    }
    _atomic_write_bytes(path, plain_bytes);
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
    if (secure && handler_) {
        EncryptionHandler::secure_delete_file(path);
        if (!QFileInfo::exists(path))
            return;
    }
    QFile file(path);
    if (!file.remove()) {
        print_line(
            QStringLiteral("Could not remove stale file %1: %2").arg(path, file.errorString()));
    }
}

void CaseStorage::_migrate_plaintext_to_encrypted() const
{
    if (!_encryption_active())
        return;
    const QString folder
        = QFileInfo(app_paths::data_path(QStringLiteral("all_cases.csv"))).absolutePath();
    QDir dir(folder);
#ifdef Q_OS_WIN
    dir.setFilter(QDir::Files | QDir::Hidden);
#else
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::CaseSensitive);
#endif
    dir.setNameFilters({QStringLiteral("all_cases*.csv")});
    dir.setSorting(QDir::Name);

    for (const QFileInfo &info : dir.entryInfoList()) {
        const QString plain = info.absoluteFilePath();
        const QString twin = twin_path(plain);
        try {
            if (QFileInfo::exists(twin)) {
                // The twin wins; the plain copy goes once the twin is known to open.
                (void)_read_csv_encrypted(twin);
                _remove_stale(plain, true);
                continue;
            }
            const QByteArray bytes = CaseTable::parse(read_whole_file(plain)).to_csv();
            _atomic_write_bytes(twin, handler_->encrypt_data(bytes));
            _remove_stale(plain, true);
            print_line(QStringLiteral("Encrypted at rest: %1").arg(info.fileName()));
        } catch (const std::exception &e) {
            print_line(QStringLiteral("Migration skipped for %1: %2").arg(plain, error_text(e)));
        }
    }
}

} // namespace tvm
