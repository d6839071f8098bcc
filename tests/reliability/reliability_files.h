#pragma once

#include "core/cases/case_storage.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

namespace tvm {
class AuthenticationManager;
}

namespace tvm::reliability {

// The files the crash-safety test has rewritten and killed, each through the code that the
// application itself uses to write and read it.
enum class Kind { PlainTable, EncryptedTable, CaseFile, Presets, Users };
inline constexpr std::array<Kind, 5> ALL_KINDS
    = {Kind::PlainTable, Kind::EncryptedTable, Kind::CaseFile, Kind::Presets, Kind::Users};

const char *kind_name(Kind kind);
std::optional<Kind> kind_from_name(const QString &name);

// One line on standard output, written straight to the descriptor: once it returns, the
// line reaches the parent even if the process is killed the next moment.
void report(const QString &line);

// Every file has numbered versions 0, 1, 2, ... whose content follows from the number alone,
// so a reader can tell whether a file is exactly one complete version. Version 0 is the
// set-up; version v is always written over version v - 1 (the account store goes through a
// login or a password change each time, which only makes sense in order).
//
// Case tables, the case file and the presets file live in the data directory
// (TAVIMORA_DATA_DIR, which must be set); the account store in its "accounts" folder, apart
// from the encrypted records (a password change is refused while encrypted records exist).
class Files final
{
public:
    explicit Files(const QString &data_dir);
    ~Files();
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;

    // Writes version `version` of the file (0 creates it). Throws tvm::Error on a failure.
    void write(Kind kind, int version);
    // True when the file reads through the application's reader and is exactly `version`.
    bool holds(Kind kind, int version) const;

    // The path of the file as stored (the encrypted twin for the encrypted table).
    QString path(Kind kind) const;
    // Folders where the writers put their temporary files.
    QStringList folders() const;
    const CaseStorage &plain_storage() const { return plain_; }

    // The account store's only user and its password at a version.
    static QString user_name();
    static QString password_at(int version);

private:
    QString data_dir_;
    QString accounts_dir_;
    QString plain_table_;
    QString encrypted_table_; // plain name; stored as its twin
    QString case_folder_;
    QString case_file_;
    QString presets_;
    CaseStorage plain_;
    CaseStorage encrypted_;
    std::unique_ptr<AuthenticationManager> accounts_; // the writer's, opened on first use
};

} // namespace tvm::reliability
