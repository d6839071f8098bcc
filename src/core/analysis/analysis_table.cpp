#include "analysis_table.h"

#include "base/error.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace tvm {

namespace {

// Shortest text that reads back to the same double ("83.2", "120").
QString shortest_text(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

bool is_blank(const Cell &c)
{
    return c.kind == Cell::Kind::Empty || (c.kind == Cell::Kind::Text && c.text.isEmpty())
        || (c.kind == Cell::Kind::Number && std::isnan(c.number));
}

} // namespace

AnalysisTable::AnalysisTable(QStringList columns, std::vector<ColumnKind> kinds)
    : columns_(std::move(columns))
    , kinds_(std::move(kinds))
{
    if (kinds_.size() != std::size_t(columns_.size()))
        throw Error(QStringLiteral("Analysis table: %1 column(s) but %2 kind(s)")
                        .arg(columns_.size())
                        .arg(kinds_.size()));
}

AnalysisTable AnalysisTable::from_case_table(const CaseTable &table)
{
    const int width = table.column_count();
    std::vector<ColumnKind> kinds(std::size_t(width), ColumnKind::Number);
    for (int c = 0; c < width; ++c) {
        if (CaseTable::is_identity_column(table.columns().at(c))) {
            kinds[std::size_t(c)] = ColumnKind::Text;
            continue;
        }
        for (int r = 0; r < table.row_count(); ++r) {
            const Cell &cell = table.cell(r, c);
            if (!is_blank(cell) && !cell.value()) {
                kinds[std::size_t(c)] = ColumnKind::Text;
                break;
            }
        }
    }

    AnalysisTable out(table.columns(), kinds);
    out.rows_.reserve(std::size_t(table.row_count()));
    for (int r = 0; r < table.row_count(); ++r) {
        std::vector<Cell> row;
        row.reserve(std::size_t(width));
        for (int c = 0; c < width; ++c) {
            const Cell &cell = table.cell(r, c);
            if (is_blank(cell)) {
                row.push_back(Cell::empty());
            } else if (kinds[std::size_t(c)] == ColumnKind::Number) {
                // Every cell here reads as a number; "83.20" and 83.2 become the same value.
                const bool integer = cell.kind == Cell::Kind::Number && cell.integer;
                row.push_back(Cell::of_number(*cell.value(), integer));
            } else if (cell.kind == Cell::Kind::Text) {
                row.push_back(cell);
            } else {
                row.push_back(Cell::of_text(shortest_text(cell.number)));
            }
        }
        out.rows_.push_back(std::move(row));
    }
    return out;
}

AnalysisTable AnalysisTable::from_csv(const QByteArray &csv)
{
    return from_case_table(CaseTable::parse(csv));
}

bool AnalysisTable::is_numeric(const QString &column) const
{
    const int index = column_index(column);
    return index >= 0 && kinds_[std::size_t(index)] == ColumnKind::Number;
}

const Cell &AnalysisTable::cell(int row, int column) const
{
    return rows_.at(std::size_t(row)).at(std::size_t(column));
}

const Cell &AnalysisTable::cell(int row, const QString &column) const
{
    static const Cell missing;
    const int index = column_index(column);
    if (index < 0) {
        (void)rows_.at(std::size_t(row)); // a bad row is still an error
        return missing;
    }
    return cell(row, index);
}

bool AnalysisTable::is_missing(int row, const QString &column) const
{
    return is_blank(cell(row, column));
}

std::optional<double> AnalysisTable::number(int row, const QString &column) const
{
    return cell(row, column).value();
}

QString AnalysisTable::text(int row, const QString &column) const
{
    const Cell &c = cell(row, column);
    switch (c.kind) {
    case Cell::Kind::Empty:
        return {};
    case Cell::Kind::Text:
        return c.text;
    case Cell::Kind::Number:
        return std::isnan(c.number) ? QString() : shortest_text(c.number);
    }
    return {};
}

std::vector<double> AnalysisTable::numbers(const QString &column) const
{
    std::vector<double> out;
    const int index = column_index(column);
    if (index < 0)
        return out;
    out.reserve(rows_.size());
    for (const auto &row : rows_) {
        if (const auto v = row[std::size_t(index)].value())
            out.push_back(*v);
    }
    return out;
}

AnalysisTable AnalysisTable::rows_at(const std::vector<int> &rows) const
{
    AnalysisTable out(columns_, kinds_);
    out.rows_.reserve(rows.size());
    for (const int r : rows)
        out.rows_.push_back(rows_.at(std::size_t(r)));
    return out;
}

void AnalysisTable::append_row(std::vector<Cell> cells)
{
    if (cells.size() != std::size_t(columns_.size()))
        throw Error(QStringLiteral("Analysis table: a row of %1 cell(s) for %2 column(s)")
                        .arg(cells.size())
                        .arg(columns_.size()));
    rows_.push_back(std::move(cells));
}

CaseTable AnalysisTable::to_case_table() const
{
    CaseTable out(columns_);
    for (const auto &row : rows_) {
        const int r = out.add_row();
        for (std::size_t c = 0; c < row.size(); ++c)
            out.set_cell(r, int(c), row[c]);
    }
    return out;
}

QByteArray AnalysisTable::to_csv(const QByteArray &line_end) const
{
    return to_case_table().to_csv(line_end);
}

} // namespace tvm
