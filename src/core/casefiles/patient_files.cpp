#include "patient_files.h"

#include "autosave.h"
#include "base/app_paths.h"
#include "base/atomic_write.h"
#include "base/console.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "case_folder.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace tvm {

namespace {

const QString ENC = QStringLiteral(".enc");
const QString CASE_FILE = QStringLiteral(".casedata");

// Plain names of the patient files of a case folder that have an encrypted form.
bool is_plain_patient_file(const QString &name)
{
    return name.endsWith(CASE_FILE) || name.endsWith(QStringLiteral(".csv"))
        || name.endsWith(QStringLiteral("_retinal-drawing.png"));
}

QStringList entries(const QString &folder, QDir::Filters filters)
{
    return QDir(folder).entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

void rename_entry(const QString &from, const QString &to)
{
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), ec);
    if (ec)
        throw Error(QString::fromStdString(ec.message()));
}

// An error text with the case folder's readable name (date, MRN, eye) taken out: the report
// goes to the console, which desktop sessions keep in a journal.
QString without_case_name(const QString &text, const QString &folder_name)
{
    if (folder_name.isEmpty() || is_case_pseudonym(folder_name))
        return text;
    return QString(text).replace(folder_name, QStringLiteral("(case folder)"));
}

// Encrypts the plain file into its twin (or, when a twin that opens exists, keeps that one)
// and securely removes the plain copy. True when the plain file is gone.
bool encrypt_in_place(const CaseStorage &storage, const QString &plain, PatientFilesReport &r)
{
    const QString twin = CaseStorage::twin_path(plain);
    try {
        if (QFileInfo::exists(twin)) {
            // The twin wins, as for case tables; it must open before the plain copy goes.
            (void)storage.encryption_handler()->decrypt_data(read_whole_file(twin));
        } else {
            storage._atomic_write_bytes(
                twin, storage.encryption_handler()->encrypt_data(read_whole_file(plain)));
        }
        storage._remove_stale(plain, true);
        ++r.encrypted;
        return !QFileInfo::exists(plain);
    } catch (const std::exception &e) {
        r.problems << QStringLiteral("A plaintext patient file could not be encrypted: %1")
                          .arg(without_case_name(
                              error_text(e),
                              QFileInfo(QFileInfo(plain).absolutePath()).fileName()));
        return false;
    }
}

// `patient_files`: also encrypt the case files, tables, drawings and autosaves found there.
void encrypt_folder(const CaseStorage &storage, const QString &folder, PatientFilesReport &r,
                    bool patient_files = true)
{
    for (const QString &name : entries(folder, QDir::Files)) {
        const QString path = QDir(folder).filePath(name);
        if (name.startsWith(QLatin1String(".tvm-"))) {
            // A write cut short; one from before encryption was on may hold plaintext.
            EncryptionHandler::secure_delete_file(path);
            continue;
        }
        if (patient_files
            && (is_plain_patient_file(name) || name.endsWith(QStringLiteral(".autosave"))))
            encrypt_in_place(storage, path, r);
    }
}

// The readable case folder name of the case in `folder`, from its case file.
std::optional<QString> readable_name_from_case_file(const CaseStorage &storage,
                                                    const QString &folder)
{
    for (const QString &name : entries(folder, QDir::Files)) {
        QString plain = name;
        if (plain.endsWith(ENC))
            plain.chop(ENC.size());
        if (!plain.endsWith(CASE_FILE))
            continue;
        const auto document = storage.load_json_file(QDir(folder).filePath(plain));
        if (!document || !document->contains("metadata") || !(*document)["metadata"].is_object())
            continue;
        const auto &m = (*document)["metadata"];
        const auto text = [&m](const char *key) {
            return m.contains(key) && m[key].is_string()
                ? QString::fromStdString(m[key].get<std::string>())
                : QString();
        };
        return case_folder_name(
            CaseFields {text("date"), text("modifiers"), text("name"), text("eye")}.trimmed());
    }
    return std::nullopt;
}

// Points the case file's video at its new place when it lies in the case's own folder (under
// any of the names the folder had): the folder `target_folder`, and the file name with a
// name of `forms` turned into `target` as the files were.
void repoint_case_file(const CaseStorage &storage, const QString &folder, const QStringList &forms,
                       const QString &target, const QString &target_folder)
{
    const QString plain = QDir(folder).filePath(target + CASE_FILE);
    auto document = storage.load_json_file(plain);
    if (!document || !document->contains("video") || !(*document)["video"].is_object())
        return;
    auto &video = (*document)["video"];
    QStringList own_folders
        = {app_paths::resolved_path(folder), app_paths::resolved_path(target_folder)};
    const QDir analyses = QFileInfo(target_folder).dir();
    for (const QString &form : forms)
        own_folders << app_paths::resolved_path(analyses.filePath(form));
    bool changed = false;
    for (const char *key : {"path", "combined_path"}) {
        if (!video.contains(key) || !video[key].is_string())
            continue;
        const QFileInfo stored(QString::fromStdString(video[key].get<std::string>()));
        if (!own_folders.contains(app_paths::resolved_path(stored.absolutePath())))
            continue;
        QString file_name = stored.fileName();
        for (const QString &form : forms) {
            if (form != target && file_name.startsWith(form) && !file_name.startsWith(target)) {
                file_name = target + file_name.mid(form.size());
                break;
            }
        }
        const QString wanted = QDir(target_folder).filePath(file_name);
        if (stored.filePath() != wanted) {
            video[key] = wanted.toStdString();
            changed = true;
        }
    }
    if (!changed)
        return;
    // Written back in the form it has: an encrypted case file rewritten as plaintext while
    // encryption is off would, if the run were killed before the encrypted copy is removed,
    // leave two copies, and the older one would win when encryption is switched on again.
    const QString twin = CaseStorage::twin_path(plain);
    if (QFileInfo::exists(twin) && !QFileInfo::exists(plain))
        storage._atomic_write_bytes(
            twin, storage.encryption_handler()->encrypt_data(to_json_bytes(*document)));
    else
        storage._save_json_file(*document, plain);
}

bool every_entry_starts_with(const QString &folder, const QString &name)
{
    const QStringList all = entries(folder, QDir::AllEntries);
    return std::all_of(all.begin(), all.end(),
                       [&name](const QString &entry) { return entry.startsWith(name); });
}

void rename_case_folder(const CaseStorage &storage, const QString &analyses, const QString &name,
                        bool encrypted, PatientFilesReport &r)
{
    const QString folder = QDir(analyses).filePath(name);
    // The key never changes while encrypted records exist, so a pseudonym is the right one.
    // A folder already in form may still hold files named in the other form: a switch cut
    // short after the files were renamed, before the folder was, and then switched back.
    if (is_case_pseudonym(name) == encrypted && every_entry_starts_with(folder, name))
        return;
    // A readable folder is named by the rule from the case's own fields; a pseudonym is
    // turned back through the case file.
    const std::optional<QString> readable = is_case_pseudonym(name)
        ? readable_name_from_case_file(storage, folder)
        : std::optional<QString>(name);
    if (!readable) {
        r.problems << QStringLiteral("A case folder keeps its name: its case file cannot be "
                                     "read.");
        return;
    }
    const QString target = stored_case_name(storage, *readable);
    // Every name a file of this case may carry: its readable name and its pseudonym.
    const QStringList forms = {*readable, case_pseudonym(*storage.encryption_handler(), *readable)};
    // The files first, then the case file's video path, then the folder: a run cut short
    // anywhere leaves a state from which the next run goes on.
    for (const QString &file : entries(folder, QDir::AllEntries)) {
        if (file.startsWith(target))
            continue;
        for (const QString &form : forms) {
            if (form == target || !file.startsWith(form))
                continue;
            const QString renamed = target + file.mid(form.size());
            if (!QFileInfo::exists(QDir(folder).filePath(renamed)))
                rename_entry(QDir(folder).filePath(file), QDir(folder).filePath(renamed));
            break;
        }
    }
    const QString target_folder = QDir(analyses).filePath(target);
    repoint_case_file(storage, folder, forms, target, target_folder);
    if (target == name)
        return;
    if (QFileInfo::exists(target_folder)) {
        r.problems << QStringLiteral("A case folder keeps its name: a folder of its new name "
                                     "already exists.");
        return;
    }
    rename_entry(folder, target_folder);
    ++r.renamed;
}

} // namespace

void print_report(const PatientFilesReport &report)
{
    if (report.encrypted > 0)
        print_line(QStringLiteral("Encrypted at rest: %1 patient files").arg(report.encrypted));
    if (report.renamed > 0)
        print_line(QStringLiteral("Case folders renamed: %1").arg(report.renamed));
    for (const QString &problem : report.problems)
        print_line(problem);
}

bool is_case_pseudonym(const QString &name)
{
    static const QRegularExpression pseudonym(QStringLiteral("^[0-9a-f]{20}$"));
    return pseudonym.match(name).hasMatch();
}

PatientFilesReport bring_patient_files_into_form(const CaseStorage &storage)
{
    PatientFilesReport r;
    const bool encrypted = storage._encryption_active() && storage.encryption_handler();
    const QString analyses = app_paths::data_path(QLatin1String(ANALYSES_FOLDER));
    if (encrypted) {
        encrypt_folder(storage, app_paths::data_path(QLatin1String(AUTOSAVE_FOLDER)), r);
        encrypt_folder(storage, app_paths::totals_dir(), r, false); // tables: at start-up
    }
    if (!QFileInfo(analyses).isDir() || QFileInfo(analyses).isSymLink())
        return r;
    for (const QString &name : entries(analyses, QDir::Dirs)) {
        const QString folder = QDir(analyses).filePath(name);
        if (QFileInfo(folder).isSymLink())
            continue;
        try {
            // Leftovers of a write cut short go either way: they would keep a folder from
            // looking in form, and may hold plaintext.
            encrypt_folder(storage, folder, r, encrypted);
            if (storage.encryption_handler())
                rename_case_folder(storage, analyses, name, encrypted, r);
        } catch (const std::exception &e) {
            r.problems << QStringLiteral("A case folder could not be brought into form: %1")
                              .arg(without_case_name(error_text(e), name));
        }
    }
    return r;
}

} // namespace tvm
