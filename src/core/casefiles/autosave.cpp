/*
 * Builds the autosave document from a snapshot of the case and stores it under a name derived from
 * the video path, so that later saves of the same video aim at the same file. save_case_silent
 * drives the steps: it picks the path, has the storage write the document, then clears what was
 * left under the unkeyed name. Which name applies depends on the storage's encryption state at
 * that moment.
 */
#include "autosave.h"

#include "base/app_paths.h"
#include "base/console.h"
#include "base/error.h"
#include "core/cases/case_storage.h"
#include "core/cases/table_twin.h"
#include "core/crypto/key_digest.h"

#include <QCryptographicHash>
#include <QDir>

#include <cstdio>

namespace tvm {

namespace {

QString autosave_folder()
{
    const QString folder = app_paths::data_path(QLatin1String(AUTOSAVE_FOLDER));
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Could not create %1").arg(folder));
    return folder;
}

// The handler test also guards autosave_path, which dereferences the handler. Naming and clean-up
// both ask this function, so they agree on which scheme is in force.
bool names_are_keyed(const CaseStorage &storage)
{
    return storage._encryption_active() && storage.encryption_handler();
}

QString unkeyed_path(const QString &video_path)
{
    // Hashing gives 64 hex digits whatever the path's length or characters, so the result always
    // fits as a single file name.
    const QByteArray hash
        = QCryptographicHash::hash(video_path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(autosave_folder())
        .filePath(QString::fromLatin1(hash) + QStringLiteral(".autosave"));
}

} // namespace

QString autosave_path(const CaseStorage &storage, const QString &video_path)
{
    if (!names_are_keyed(storage))
        return unkeyed_path(video_path);
    const QByteArray hash
        = keyed_digest(*storage.encryption_handler(), QByteArrayLiteral("tavimora autosave name"),
                       video_path.toUtf8())
              .toHex();
    return QDir(autosave_folder())
        .filePath(QString::fromLatin1(hash) + QStringLiteral(".autosave"));
}

nlohmann::ordered_json autosave_document(const CaseSnapshot &snapshot, const QString &saved_at)
{
    using json = nlohmann::ordered_json;
    json records = json::array();
    for (const StepRecord &r : snapshot.records)
        records.push_back(record_to_json(r));
    json annotations = json::array();
    for (const Annotation &a : snapshot.annotations)
        annotations.push_back(a.to_json());

    // An ordered_json object keeps its keys in insertion order, so the order of these statements
    // is the order in the document.
    json doc = json::object();
    doc["version"] = CASE_FILE_VERSION;
    doc["metadata"] = case_metadata(snapshot, saved_at, false);
    doc["timing"] = json::object();
    doc["timing"]["current_step"] = snapshot.current_step;
    doc["timing"]["step_start"] = snapshot.step_start;
    doc["timing"]["records"] = records;
    doc["timing"]["handoff_count"] = snapshot.handoff_count;
    doc["annotations"] = annotations;
    doc["retinal_drawing"] = stored_drawing(snapshot);
    doc["vitreoretinal_skills"] = stored_skills(snapshot);
    put_atypical(doc, snapshot.atypical);
    return doc;
}

QString save_case_silent(const CaseStorage &storage, const CaseSnapshot &snapshot)
{
    // The empty result means that nothing was written, the same answer as after a failure.
    if (!snapshot.video_path || snapshot.video_path->isEmpty())
        return {};
    // Declared outside the try block so that the handler can use it; it is still empty if working
    // out the name was what failed.
    QString path;
    try {
        path = autosave_path(storage, *snapshot.video_path);
        const QString written
            = storage._save_json_file(autosave_document(snapshot, saved_at_now()), path);
        // The same video's autosave from before encryption was on bears the plain hash.
        if (names_are_keyed(storage)) {
            // Runs after the write, so a write that throws leaves the older autosave in place.
            const QString unkeyed = unkeyed_path(*snapshot.video_path);
            storage._remove_stale(unkeyed, true);
            storage._remove_stale(twin_path(unkeyed), true);
        }
        return written;
    } catch (const std::exception &e) {
        const QByteArray line = QStringLiteral("Autosave failed: %1\n")
                                    .arg(console_text(error_text(e), path))
                                    .toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
        // Flushed at once, since stdout may be buffered when it is not a terminal.
        std::fflush(stdout);
        return {};
    }
}

} // namespace tvm
