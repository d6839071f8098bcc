/*
 * Turns timing records and case fields into table rows, and reads, searches and extends the case
 * tables that hold them. A caller saving a case reads the table, stops if it is unreadable, looks
 * for a row of the same case, then writes over that row or adds one at the end. Apart from the
 * read, the work is done in memory, so the caller has to save the changed table.
 */
#include "case_saver_rows.h"

#include "base/error.h"
#include "core/cases/case_columns.h"
#include "core/cases/case_storage.h"
#include "core/cases/step_columns.h"

#include <cmath>
#include <map>

namespace tvm {

namespace {

QString cell_text(const Cell &cell)
{
    switch (cell.kind) {
    case Cell::Kind::Empty:
        return {};
    case Cell::Kind::Text:
        return cell.text;
    case Cell::Kind::Number:
        // Up to 17 significant digits without trailing zeros, so a cell held as the number 12345
        // gives the text 12345 and can equal a field typed that way.
        return QString::number(cell.number, 'g', 17);
    }
    return {};
}

Cell text_cell(const QString &text)
{
    return Cell::of_text(text);
}

} // namespace

CaseTable per_case_table(const std::vector<StepRecord> &records,
                         const std::function<std::optional<double>(const QString &)> &average_of)
{
    CaseTable table({QStringLiteral("Date"), QStringLiteral("Laterality"),
                     QStringLiteral("Modifiers"), QStringLiteral("Step"),
                     QStringLiteral("Start Time"), QStringLiteral("End Time"),
                     QStringLiteral("Duration"), QStringLiteral("Delta vs Avg")});
    for (const StepRecord &r : records) {
        const int row = table.add_row();
        table.set_cell(row, 0, text_cell(r.date));
        table.set_cell(row, 1, text_cell(r.eye));
        table.set_cell(row, 2, text_cell(r.modifier));
        table.set_cell(row, 3, text_cell(r.step));
        table.set_cell(row, 4, Cell::of_number(r.start));
        table.set_cell(row, 5, Cell::of_number(r.end));
        table.set_cell(row, 6, Cell::of_number(r.duration));
        // An empty average_of counts as having no average for any step; the last cell is then left
        // unset.
        const std::optional<double> avg = average_of ? average_of(r.step) : std::nullopt;
        // Rounded to two decimals and positive when slower than the average: against 80.0, a
        // duration of 83.366 gives 3.37 and 78.5 gives -1.5.
        if (avg)
            table.set_cell(row, 7,
                           Cell::of_number(std::round((r.duration - *avg) * 100.0) / 100.0));
    }
    return table;
}

CaseIdentity case_identity(const CaseFields &trimmed)
{
    return {trimmed.mrn, trimmed.date, trimmed.eye, trimmed.modifier};
}

RowValues case_row(const CaseFields &trimmed, const QStringList &steps,
                   const std::vector<StepRecord> &records)
{
    std::vector<std::pair<QString, double>> durations;
    durations.reserve(records.size());
    // A step marked twice stays as two pairs in record order; the rule that the last one counts
    // depends on that order.
    for (const StepRecord &r : records)
        durations.emplace_back(r.step, r.duration);
    return video_case_row(case_identity(trimmed), steps, durations);
}

std::optional<int> find_duplicate(const CaseTable &table, const CaseFields &trimmed)
{
    const int name = table.column_index(case_columns::NAME);
    const int eye = table.column_index(case_columns::EYE);
    const int modifiers = table.column_index(case_columns::MODIFIERS);
    const int date = table.column_index(case_columns::DATE);
    // A negative index stands for a column the table lacks, so this check has to come before cells
    // are read by index.
    if (name < 0 || eye < 0 || modifiers < 0 || date < 0)
        return std::nullopt;
    // Only the cell is trimmed here, so the fields must arrive trimmed: a value with a trailing
    // space would match no row.
    const auto same = [&](int row, int column, const QString &value) {
        return cell_text(table.cell(row, column)).trimmed() == value;
    };
    for (int row = 0; row < table.row_count(); ++row) {
        if (same(row, name, trimmed.mrn) && same(row, eye, trimmed.eye)
            && same(row, modifiers, trimmed.modifier) && same(row, date, trimmed.date))
            return row;
    }
    return std::nullopt;
}

int put_row(CaseTable &table, const RowValues &row, std::optional<int> target)
{
    // All columns exist before the first cell is written by column name. In an overwrite, cells of
    // the target row in columns that the new row does not name are left alone.
    for (const auto &[column, cell] : row)
        table.add_column(column);
    // A given target must be a row index of this same table, such as the one find_duplicate
    // returns.
    const int index = target ? *target : table.add_row();
    for (const auto &[column, cell] : row)
        table.set_cell(index, column, cell);
    return index;
}

TableRead read_case_table(const CaseStorage &storage, const QString &path)
{
    TableRead result;
    // The result starts out as Missing with an empty table, which a caller can fill as a new one.
    if (!CaseStorage::table_exists(path))
        return result;
    TwinRead<CaseTable> read = storage.read_table(path);
    if (read.value) {
        result.state = TableRead::State::Read;
        result.table = std::move(*read.value);
        return result;
    }
    // Tell the user why each copy that counts could not be read.
    QStringList errors;
    for (const auto &failure : read.failures)
        errors << QStringLiteral("%1: %2").arg(failure.copy.path, failure.message);
    if (!read.locked_twin.isEmpty())
        errors << QStringLiteral("%1: no encryption key to open it").arg(read.locked_twin);
    // Keeps an unreadable result from having a blank error, since log_no_video_case throws that
    // text as its message.
    if (errors.isEmpty())
        errors << QStringLiteral("%1: the case table could not be read").arg(path);
    result.state = TableRead::State::Unreadable;
    result.error = errors.join(QLatin1Char('\n'));
    return result;
}

} // namespace tvm
