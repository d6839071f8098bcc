#pragma once

#include <QList>
#include <QString>

namespace tvm {

class EncryptionHandler;

// Whether every encrypted file of a data directory opens with a key: the check that
// "tavimora-data check" prints and that a restore must pass before it is put in place.
namespace data_check {

// One file ending ".enc", relative to the folder checked; `error` is empty when it decrypts.
struct FileResult
{
    QString relative;
    QString error;
};

// Every file ending ".enc" under `dir` (sub-folders included, symbolic links skipped so that
// the check stays inside the folder and cannot loop), sorted by relative path.
QStringList encrypted_files(const QString &dir);

// Tries to decrypt each of them with `handler`; the plaintext is dropped at once.
QList<FileResult> check_encrypted_files(const QString &dir, const EncryptionHandler &handler);

} // namespace data_check
} // namespace tvm
