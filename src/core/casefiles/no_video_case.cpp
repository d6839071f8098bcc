/*
 * Logs a case that has a total time but no video: one summary row goes into the case table of its
 * modifier and again into a table of its own, beside a case file with empty video and timing
 * sections. The row and the document are built in memory from the snapshot, and log_no_video_case
 * does the reading, asking and writing. Its order matters: the questions that can stop the logging
 * come before the first write, and the caller's hooks run after the last one.
 */
#include "no_video_case.h"

#include "base/error.h"
#include "core/cases/case_storage.h"

#include <QDir>

#include <cmath>

namespace tvm {

namespace {

// A skill count as a whole number: fractions cut towards zero, whole-number text accepted,
// negatives raised to 0, anything else 0.
qint64 whole_count(const nlohmann::ordered_json &value)
{
    double number = 0.0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        // Text has to be a whole number: "12" gives 12, while "12.5" fails to convert and gives 0,
        // unlike the JSON number 12.5, which is cut to 12.
        number = double(QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok));
        if (!ok)
            number = 0.0;
    }
    if (!std::isfinite(number) || number < 0.0)
        return 0;
    return qint64(std::trunc(number));
}

} // namespace

RowValues no_video_summary_row(const CaseSnapshot &snapshot, double total_seconds)
{
    const CaseFields t = snapshot.fields.trimmed();
    const QString mode
        = snapshot.vitreoretinal() ? QStringLiteral("vitreoretinal") : QStringLiteral("cataract");
    std::vector<std::pair<QString, qint64>> skills;
    // A skills document without an object under "counts" is no error; the row is then built
    // without skill columns.
    if (snapshot.vitreoretinal() && snapshot.vitreoretinal_skills.is_object()) {
        const auto counts = snapshot.vitreoretinal_skills.find("counts");
        if (counts != snapshot.vitreoretinal_skills.end() && counts->is_object()) {
            for (const auto &[name, value] : counts->items()) {
                const QString skill = QString::fromStdString(name).trimmed();
                // Names that are blank after trimming are dropped, as they would give a column
                // without a skill name.
                if (!skill.isEmpty())
                    skills.emplace_back(skill, whole_count(value));
            }
        }
    }
    return no_video_case_row(case_identity(t), mode, total_seconds, skills);
}

nlohmann::ordered_json no_video_case_document(const CaseSnapshot &snapshot, const QString &csv_file,
                                              double total_seconds, const QString &saved_at)
{
    using json = nlohmann::ordered_json;
    json steps = json::array();
    for (const QString &s : snapshot.steps)
        steps.push_back(s.toStdString());

    // ordered_json keeps keys in the order they are added, so the order of these assignments is
    // the order of the sections in the file.
    json doc = json::object();
    doc["version"] = CASE_FILE_VERSION;
    doc["metadata"] = case_metadata(snapshot, saved_at, true);
    // Has to follow the assignment of the whole metadata object, which would otherwise replace it.
    doc["metadata"]["without_video"] = true;
    doc["procedure"] = json::object();
    doc["procedure"]["steps"] = steps;
    doc["procedure"]["csv_file"] = csv_file.toStdString();
    doc["video"] = json::object();
    // The path keys are present with a JSON null, not left out, so a reader that requires a text
    // has to check the type.
    doc["video"]["path"] = nullptr;
    doc["video"]["combined_path"] = nullptr;
    doc["video"]["no_video"] = true;
    doc["timing"] = json::object();
    doc["timing"]["current_step"] = 0;
    doc["timing"]["step_start"] = 0.0;
    // With no step records there is nothing to add up, so total_time below is the only place in
    // this section that holds the duration.
    doc["timing"]["records"] = json::array();
    doc["timing"]["total_time"] = total_seconds;
    doc["timing"]["handoff_count"] = 0;
    doc["playback"] = json::object();
    doc["playback"]["speed"] = 1.0;
    doc["annotations"] = json::array();
    doc["retinal_drawing"] = stored_drawing(snapshot);
    doc["vitreoretinal_skills"] = stored_skills(snapshot);
    put_atypical(doc, snapshot.atypical);
    return doc;
}

std::optional<NoVideoCaseFiles> log_no_video_case(const CaseStorage &storage,
                                                  const CaseSnapshot &snapshot,
                                                  double total_seconds,
                                                  const NoVideoCaseHooks &hooks)
{
    const CaseFields fields = snapshot.fields.trimmed();
    NoVideoCaseFiles files;
    files.table = CaseStorage::get_csv_filename(fields.modifier);
    const RowValues row = no_video_summary_row(snapshot, total_seconds);

    TableRead read = read_case_table(storage, files.table);
    // Stops before any write. A missing table passes this check and goes on as an empty one.
    if (read.state == TableRead::State::Unreadable)
        throw Error(read.error);
    CaseTable &table = read.table;
    // Added before the search because find_duplicate gives up on a table that lacks an identity
    // column. put_row goes through the same columns again below.
    for (const auto &[column, cell] : row)
        table.add_column(column);

    std::optional<int> duplicate;
    if (table.row_count() > 0)
        duplicate = find_duplicate(table, fields);
    // Without a confirm_overwrite hook a duplicate counts as declined. Up to here the table has
    // changed only in memory, so returning leaves the disk as it was.
    if (duplicate && !(hooks.confirm_overwrite && hooks.confirm_overwrite()))
        return std::nullopt;
    // put_row gives the index of the overwritten or new row, and the marks go on that row.
    set_atypical_marks(table, put_row(table, row, duplicate), snapshot.atypical);

    // The shared table is saved before the case folder is made. If a later step throws, the row is
    // already stored, and logging the case again meets it as a duplicate.
    storage._save_csv_dataframe(table, files.table);

    // The folder and both files in it share this stored name, which may differ from the readable
    // one; bring_patient_files_into_form relies on entries starting with their folder's name.
    const QString name = stored_case_name(storage, case_folder_name(fields));
    files.case_folder = create_case_folder(name);
    const QDir folder(files.case_folder);

    CaseTable per_case;
    set_atypical_marks(per_case, put_row(per_case, row, std::nullopt), snapshot.atypical);
    const QString per_case_path = folder.filePath(name + QStringLiteral(".csv"));
    storage._save_csv_dataframe(per_case, per_case_path);
    // The path is worked out from the encryption state here, whereas _save_json_file below returns
    // the path it wrote.
    files.per_case_table
        = storage._encryption_active() ? CaseStorage::twin_path(per_case_path) : per_case_path;

    files.case_file = storage._save_json_file(
        no_video_case_document(snapshot, files.table, total_seconds, saved_at_now()),
        folder.filePath(name + QStringLiteral(".casedata")));

    // Reached only when every write has succeeded, so neither hook reports a case that was only
    // partly stored. Hooks that are not set are skipped.
    if (hooks.master_table_changed)
        hooks.master_table_changed(files.table);
    if (hooks.log_create)
        hooks.log_create(case_id(fields));
    return files;
}

} // namespace tvm
