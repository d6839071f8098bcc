#pragma once

#include "case_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace tvm {

class EncryptionHandler;

// Where and in which form patient-data files (case tables, case files, autosave files) are
// stored: plain, or as the encrypted twin "<name>.enc" while encryption is in force, always
// written whole and atomically, and after every successful write in exactly one form.
// The main window owns one and hands it the encryption handler and the setting after login.
// Diagnostics go to standard output, one line each; nothing here shows a dialog.
class CaseStorage final
{
public:
    CaseStorage() = default;

    // The handler of the logged-in user (may be null: no twin is then read or written).
    void set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler);
    const std::shared_ptr<const EncryptionHandler> &encryption_handler() const { return handler_; }
    // Asked afresh at every read and write: is "encrypt_patient_data" switched on?
    void set_encryption_setting(std::function<bool()> setting);

    // Path of the case table of a procedure modifier ("all_cases.csv" when it is blank).
    static QString get_csv_filename(const QString &modifier);
    // The encrypted twin of a plain path.
    static QString twin_path(const QString &plain_path)
    {
        return plain_path + QStringLiteral(".enc");
    }
    // True when the plain file or its twin exists.
    static bool table_exists(const QString &plain_path);

    // Writes an empty table: "Name", "Date", "Eye", "Modifiers", "Total time" and the
    // column of each step. Throws tvm::Error when the write fails.
    void create_csv_template(const QString &path, const QStringList &steps) const;

    // Reads the table from its twin or plain file, whichever form is in force first.
    // Absent when neither reads; the reasons are printed. Never writes.
    std::optional<CaseTable> _load_csv_dataframe(const QString &path) const;
    // Decrypts the twin in memory and parses it. Throws tvm::Error.
    CaseTable _read_csv_encrypted(const QString &twin) const;
    // Writes the table in the form in force and removes the other form. Throws tvm::Error,
    // also when an existing twin does not decrypt (nothing is then written or removed).
    void _save_csv_dataframe(const CaseTable &table, const QString &path) const;

    // Same rules for a JSON document; gives the path written (plain, or the twin).
    QString _save_json_file(const nlohmann::ordered_json &value, const QString &path) const;
    // Reads a JSON document from its twin or plain file, chosen like tables. Absent when
    // neither reads; the reasons are printed.
    std::optional<nlohmann::ordered_json> _load_json_file(const QString &path) const;

    void _atomic_write_bytes(const QString &path, const QByteArray &data) const;
    // Removes a leftover form; failures are printed and otherwise ignored.
    void _remove_stale(const QString &path, bool secure = false) const;
    bool _encryption_active() const;
    // Start-up: turns every plain case table into its twin while encryption is in force.
    void _migrate_plaintext_to_encrypted() const;

private:
    // Reads the candidates in order (twin first while encryption is in force) and gives
    // the first that `parse` accepts; `kind` names the document in messages ("CSV").
    template<typename T, typename Parse>
    std::optional<T> load_either(const QString &path, const char *kind, Parse parse) const;
    // Writes bytes in the form in force after checking that an existing twin decrypts.
    QString save_bytes(const QByteArray &plain_bytes, const QString &path) const;
    QByteArray decrypt_file(const QString &twin) const;

    std::shared_ptr<const EncryptionHandler> handler_;
    std::function<bool()> setting_;
};

} // namespace tvm
