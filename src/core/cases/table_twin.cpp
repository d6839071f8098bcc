/*
 * Decides which stored forms of a file to try, plain or encrypted, and in what order, then reads
 * one of them into memory. The choice rests on which files exist, the setting and the key;
 * contents are opened only afterwards.
 */
#include "table_twin.h"

#include "base/console.h"
#include "base/error.h"
#include "core/crypto/encryption_handler.h"

#include <QFileInfo>

namespace tvm {

QString twin_path(const QString &plain_path)
{
    return plain_path + QStringLiteral(".enc");
}

bool TwinAccess::encryption_in_force() const
{
    if (!handler || !encryption_setting)
        return false;
    try {
        // A setting that throws counts as switched off, after one printed line.
        return encryption_setting();
    } catch (const std::exception &e) {
        print_line(QStringLiteral("Could not read the encryption setting: %1").arg(error_text(e)));
        return false;
    }
}

TwinChoice choose_twin(const QString &plain_path, bool encryption_in_force, bool have_key)
{
    const QString twin = twin_path(plain_path);
    const bool has_plain = QFileInfo::exists(plain_path);
    const bool has_twin = QFileInfo::exists(twin);

    TwinChoice choice;
    if (has_twin && !have_key)
        choice.locked_twin = twin;
    // The plain file is no candidate here, even without a key; read_twin_copy then throws.
    if (encryption_in_force && has_twin) {
        choice.candidates.push_back({twin, true});
        if (has_plain)
            choice.leftover = plain_path;
        return choice;
    }
    // Order matters: plain first, the twin second.
    if (has_plain)
        choice.candidates.push_back({plain_path, false});
    if (has_twin && have_key)
        choice.candidates.push_back({twin, true});
    return choice;
}

QByteArray read_twin_copy(const TwinCopy &copy, const EncryptionHandler *handler)
{
    if (!copy.encrypted)
        return read_whole_file(copy.path);
    if (!handler)
        throw Error(QStringLiteral("no encryption key to open %1").arg(copy.path));
    return handler->decrypt_data(read_whole_file(copy.path));
}

} // namespace tvm
