#include "case_saver_rows.h"

#include "core/cases/case_storage.h"
#include "base/error.h"
#include "core/cases/step_columns.h"

#include <QFile>
#include <QFileInfo>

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
        const std::optional<double> avg = average_of ? average_of(r.step) : std::nullopt;
        if (avg)
            table.set_cell(row, 7,
                           Cell::of_number(std::round((r.duration - *avg) * 100.0) / 100.0));
    }
    return table;
}

RowValues case_row(const CaseFields &trimmed, const QStringList &steps,
                   const std::vector<StepRecord> &records)
{
    double total = 0.0;
    std::map<QString, double> by_column;
    for (const StepRecord &r : records) {
        total += r.duration;
        by_column[step_to_csv_col(r.step)] = r.duration;
    }
    RowValues row {{QStringLiteral("Name"), text_cell(trimmed.mrn)},
                   {QStringLiteral("Date"), text_cell(trimmed.date)},
                   {QStringLiteral("Eye"), text_cell(trimmed.eye)},
                   {QStringLiteral("Modifiers"), text_cell(trimmed.modifier)},
                   {QStringLiteral("Total time"), Cell::fixed(total, 2)}};
    for (const QString &step : steps) {
        const QString column = step_to_csv_col(step);
        const auto it = by_column.find(column);
        Cell cell = it == by_column.end() ? Cell::empty() : Cell::fixed(it->second, 2);
        // A step listed twice (or two steps sharing a column) keeps one column.
        bool replaced = false;
        for (auto &existing : row) {
            if (existing.first == column) {
                existing.second = cell;
                replaced = true;
            }
        }
        if (!replaced)
            row.emplace_back(column, cell);
    }
    return row;
}

std::optional<int> find_duplicate(const CaseTable &table, const CaseFields &trimmed)
{
    const int name = table.column_index(QStringLiteral("Name"));
    const int eye = table.column_index(QStringLiteral("Eye"));
    const int modifiers = table.column_index(QStringLiteral("Modifiers"));
    const int date = table.column_index(QStringLiteral("Date"));
    if (name < 0 || eye < 0 || modifiers < 0 || date < 0)
        return std::nullopt;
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
    for (const auto &[column, cell] : row)
        table.add_column(column);
    const int index = target ? *target : table.add_row();
    for (const auto &[column, cell] : row)
        table.set_cell(index, column, cell);
    return index;
}

TableRead read_case_table(const CaseStorage &storage, const QString &path)
{
    TableRead result;
    if (!CaseStorage::table_exists(path))
        return result;
    if (std::optional<CaseTable> table = storage._load_csv_dataframe(path)) {
        result.state = TableRead::State::Read;
        result.table = std::move(*table);
        return result;
    }
    // The storage prints its reasons; read each existing form again to tell the user why.
    QStringList errors;
    const QString twin = CaseStorage::twin_path(path);
    if (QFileInfo::exists(twin)) {
        try {
            (void)storage._read_csv_encrypted(twin);
        } catch (const std::exception &e) {
            errors << QStringLiteral("%1: %2").arg(twin, error_text(e));
        }
    }
    if (QFileInfo::exists(path)) {
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw Error(file.errorString());
            (void)CaseTable::parse(file.readAll());
        } catch (const std::exception &e) {
            errors << QStringLiteral("%1: %2").arg(path, error_text(e));
        }
    }
    if (errors.isEmpty())
        errors << QStringLiteral("%1: the case table could not be read").arg(path);
    result.state = TableRead::State::Unreadable;
    result.error = errors.join(QLatin1Char('\n'));
    return result;
}

} // namespace tvm
