/*
 * Changes the atypical marks of a case that is already on disk. The case file is parsed for the
 * fields that identify the case, those fields pick the procedure's table and the row in it, and
 * the marks are then put into each loaded copy and saved through CaseStorage. All reads and the
 * row search come before the first save, so an unreadable file stops the work while the disk is
 * still untouched.
 */
#include "saved_case_marks.h"

#include "case_file.h"
#include "case_loader.h"
#include "case_saver_rows.h"

#include "base/error.h"
#include "core/cases/case_storage.h"

namespace tvm {

namespace {

// The case file's path without the twin's ".enc": the name its form in force is written by.
QString plain_case_path(const QString &case_file)
{
    // The save functions derive the twin's name from the plain one themselves, so they must not be
    // handed the ".enc" path.
    return case_file.endsWith(QLatin1String(".enc")) ? case_file.chopped(4) : case_file;
}

CaseFields fields_of(const LoadedCase &loaded)
{
    return CaseFields {loaded.date.value_or(QString()), loaded.modifiers_or_empty(),
                       loaded.name_or_empty(), loaded.eye_or_default()}
        .trimmed();
}

} // namespace

CaseFields saved_case_fields(const CaseStorage &storage, const QString &case_file)
{
    return fields_of(
        parse_case_document(read_case_document(case_file, storage.encryption_handler().get())));
}

QString write_saved_case_marks(const CaseStorage &storage, const QString &case_file,
                               const AtypicalMarks &marks)
{
    nlohmann::ordered_json document
        = read_case_document(case_file, storage.encryption_handler().get());
    const LoadedCase loaded = parse_case_document(document);
    const CaseFields fields = fields_of(loaded);

    // Everything is read before anything is written.
    const QString table_path = CaseStorage::get_csv_filename(fields.modifier);
    TableRead master = read_case_table(storage, table_path);
    if (master.state == TableRead::State::Unreadable)
        throw Error(master.error);
    // A table that is merely absent is no error: the row stays empty and just the case's own files
    // are updated.
    const std::optional<int> row = master.state == TableRead::State::Read
        ? find_duplicate(master.table, fields)
        : std::nullopt;
    const QString plain = plain_case_path(case_file);
    QString per_case_path;
    TableRead per_case;
    // A case logged without video keeps its table beside the case file under the same base name:
    // "x.casedata" goes with "x.csv".
    if (loaded.no_video && plain.endsWith(QLatin1String(".casedata"))) {
        per_case_path = plain.chopped(int(qstrlen(".casedata"))) + QStringLiteral(".csv");
        per_case = read_case_table(storage, per_case_path);
        if (per_case.state == TableRead::State::Unreadable)
            throw Error(per_case.error);
    }

    put_atypical(document, marks);
    storage._save_json_file(document, plain);
    if (per_case.state == TableRead::State::Read && per_case.table.row_count() > 0) {
        set_atypical_marks(per_case.table, 0, marks);
        storage._save_csv_dataframe(per_case.table, per_case_path);
    }
    // The case file is already saved here; the empty result tells the caller that the procedure's
    // table was left unchanged.
    if (!row)
        return {};
    set_atypical_marks(master.table, *row, marks);
    storage._save_csv_dataframe(master.table, table_path);
    return table_path;
}

} // namespace tvm
