/*
 * Works out the names and paths under which a case is stored, and creates its folder and the
 * staging file for its video. The readable name comes from the case fields; stored_case_name then
 * keeps it or swaps it for a keyed pseudonym. Path comparison decides whether a replacing save can
 * stay on its source file. No state is kept between calls.
 */
#include "case_folder.h"

#include "base/app_paths.h"
#include "base/error.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "core/crypto/key_digest.h"
#include "core/drawing/surgery_mode.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace tvm {

CaseFields CaseFields::trimmed() const
{
    return {date.trimmed(), modifier.trimmed(), mrn.trimmed(), eye.trimmed()};
}

QString case_folder_name(const CaseFields &fields)
{
    // One rule for case folders and drawing paths: the drawing module owns it.
    return surgery::case_folder_name({fields.date, fields.modifier, fields.mrn, fields.eye});
}

QString case_pseudonym(const EncryptionHandler &handler, const QString &readable_name)
{
    // Twenty hexadecimal digits keep 80 bits of the digest. Another length would give an already
    // stored case a different name.
    return QString::fromLatin1(keyed_digest(handler, QByteArrayLiteral("tavimora case folder name"),
                                            readable_name.toUtf8())
                                   .toHex()
                                   .left(20));
}

QString stored_case_name(const CaseStorage &storage, const QString &readable_name)
{
    // Both conditions matter: the handler is dereferenced below, so without one the readable name
    // is returned.
    if (!storage._encryption_active() || !storage.encryption_handler())
        return readable_name;
    return case_pseudonym(*storage.encryption_handler(), readable_name);
}

QString case_id(const CaseFields &fields)
{
    return fields.mrn + QLatin1Char('_') + fields.date + QLatin1Char('_') + fields.eye;
}

QString create_case_folder(const QString &name)
{
    const QString path
        = app_paths::data_path(QLatin1String(ANALYSES_FOLDER) + QLatin1Char('/') + name);
    // mkpath also succeeds when the folder exists, so saving the same case again reuses its
    // folder.
    if (!QDir().mkpath(path))
        throw Error(QStringLiteral("Could not create the case folder %1").arg(path));
    return QFileInfo(path).absoluteFilePath();
}

QString free_video_path(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    QString path = dir.filePath(name + QStringLiteral(".mp4"));
    // If "a.mp4" and "a (trimmed 1).mp4" exist, the loop ends at "a (trimmed 2).mp4".
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = dir.filePath(QStringLiteral("%1 (trimmed %2).mp4").arg(name).arg(n));
    return path;
}

QString replace_video_path(const QString &folder, const QString &name, const QString &source)
{
    // The result can equal the source, so a caller must be ready for source and target being one
    // file.
    if (lies_directly_in(source, folder))
        return source;
    return QDir(folder).filePath(name + QStringLiteral(".mp4"));
}

namespace {

QString comparable(const QString &path)
{
    const QString resolved = app_paths::resolved_path(path);
#ifdef Q_OS_WIN
    // The folded text serves only for comparing, not as a path to open.
    return resolved.toCaseFolded();
#else
    return resolved;
#endif
}

} // namespace

bool same_file_path(const QString &a, const QString &b)
{
    return comparable(a) == comparable(b);
}

bool lies_directly_in(const QString &file, const QString &folder)
{
    // Only the immediate parent counts: "/a/b/v.mp4" lies in "/a/b" but not in "/a".
    return QFileInfo(comparable(file)).absolutePath() == comparable(folder);
}

QString create_staged_video(const QString &folder)
{
    // QTemporaryFile creates with O_EXCL and owner-only permissions.
    QTemporaryFile staged(QDir(folder).filePath(QStringLiteral(".trim-XXXXXX.mp4")));
    // Without this the file would be deleted when the local object goes out of scope, and the
    // returned path would name nothing.
    staged.setAutoRemove(false);
    if (!staged.open()) {
        throw Error(QStringLiteral("Could not create the staged video in %1: %2")
                        .arg(folder, staged.errorString()));
    }
    // The real name is known only after open() has replaced the X's of the template.
    const QString path = QFileInfo(staged.fileName()).absoluteFilePath();
    staged.close();
    return path;
}

} // namespace tvm
