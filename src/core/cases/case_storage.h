#pragma once

#include "case_table.h"
#include "table_twin.h"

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
    const std::shared_ptr<const EncryptionHandler> &encryption_handler() const
    {
        return access_.handler;
    }
    // Asked afresh at every read and write: is "encrypt_patient_data" switched on?
    void set_encryption_setting(std::function<bool()> setting);
    // The key and the setting, for readers that follow the same rule (the analysis).
    const TwinAccess &access() const { return access_; }

    // Path of the case table of a procedure modifier ("all_cases.csv" when it is blank).
    static QString get_csv_filename(const QString &modifier);
    // The encrypted twin of a plain path.
    static QString twin_path(const QString &plain_path) { return tvm::twin_path(plain_path); }
    // True when the plain file or its twin exists.
    static bool table_exists(const QString &plain_path);

    // Writes an empty table: "Name", "Date", "Eye", "Modifiers", "Total time" and the
    // column of each step. Throws tvm::Error when the write fails.
    void create_csv_template(const QString &path, const QStringList &steps) const;

    // Reads the table by the twin rule (table_twin.h): while encryption is in force only
    // an existing twin, else the plain file first. Absent when nothing reads; the reasons
    // and a plain leftover beside the twin are printed. Never writes.
    std::optional<CaseTable> _load_csv_dataframe(const QString &path) const;
    // The same read (and printing) with its details (the copy read, each failure), for
    // callers that tell the user why a table cannot be read.
    TwinRead<CaseTable> read_table(const QString &path) const;
    // Decrypts the twin in memory and parses it. Throws tvm::Error.
    CaseTable _read_csv_encrypted(const QString &twin) const;
    // Writes the table in the form in force and removes the other form. Throws tvm::Error,
    // also when an existing twin does not decrypt (nothing is then written or removed).
    void _save_csv_dataframe(const CaseTable &table, const QString &path) const;

    // Same rules for a JSON document; gives the path written (plain, or the twin).
    QString _save_json_file(const nlohmann::ordered_json &value, const QString &path) const;
    // Reads a JSON document by the same rule as tables. Absent when nothing reads; the
    // reasons are printed.
    std::optional<nlohmann::ordered_json> load_json_file(const QString &path) const;

    void _atomic_write_bytes(const QString &path, const QByteArray &data) const;
    // Removes a leftover form; failures are printed and otherwise ignored.
    void _remove_stale(const QString &path, bool secure = false) const;
    bool _encryption_active() const;
    // Start-up: turns every plain case table into its twin while encryption is in force.
    void _migrate_plaintext_to_encrypted() const;

private:
    // Prints what a read by the twin rule met; `kind` names the document ("CSV").
    template<typename T> void report(const TwinRead<T> &read, const char *kind) const;
    // Writes bytes in the form in force after checking that an existing twin decrypts.
    QString save_bytes(const QByteArray &plain_bytes, const QString &path) const;
    QByteArray decrypt_file(const QString &twin) const;

    TwinAccess access_;
};

} // namespace tvm
