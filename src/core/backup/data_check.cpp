/*
 * Finds the encrypted files under a folder and tries each with a given key, recording a failure as
 * text beside the file's name instead of stopping at it. check_encrypted_files goes through the
 * sorted list from encrypted_files, so its results keep that order and hold one entry per listed
 * file.
 */
#include "data_check.h"

#include "base/error.h"
#include "core/crypto/encryption_handler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace tvm::data_check {

QStringList encrypted_files(const QString &dir)
{
    QStringList found;
    QDirIterator it(dir, {QStringLiteral("*.enc")},
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink()) // a dangling link passes QDir::NoSymLinks
            found.append(QDir(dir).relativeFilePath(path));
    }
    found.sort();
    return found;
}

QList<FileResult> check_encrypted_files(const QString &dir, const EncryptionHandler &handler)
{
    QList<FileResult> results;
    for (const QString &relative : encrypted_files(dir)) {
        FileResult result {relative, {}};
        QFile file(dir + QLatin1Char('/') + relative);
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = file.errorString();
        } else {
            const QByteArray token = file.readAll();
            // readAll returns whatever it got before an error, so the file's state is tested
            // first; otherwise a disk fault would be reported as a decryption failure.
            if (file.error() != QFileDevice::NoError) {
                result.error = file.errorString();
            } else {
                try {
                    // Only whether this throws matters.
                    handler.decrypt_data(token);
                } catch (const std::exception &e) {
                    result.error = error_text(e);
                }
            }
        }
        results.append(result);
    }
    return results;
}

} // namespace tvm::data_check
