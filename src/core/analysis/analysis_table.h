#pragma once

#include "core/cases/case_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tvm {

// A case table as the analysis sees it: named columns, each typed as a whole, and rows of
// cells. A numeric column holds Number cells or missing (Empty) cells; a text column holds
// Text cells or missing cells. Identity columns ("Name", "Date", "Eye", "Modifiers",
// "Surgical Mode") are always text, so an MRN such as 00123 keeps its zeros; any other column
// is numeric when every non-empty cell reads as a number, and text otherwise. An empty cell
// is always missing. "Date" is compared and ordered as text, never parsed.
// A plain value: copies are independent; the analysis window and its tabs each hold their own.
class AnalysisTable final
{
public:
    enum class ColumnKind { Number, Text };

    AnalysisTable() = default;
    // An empty table with the given columns and kinds (sizes must match).
    AnalysisTable(QStringList columns, std::vector<ColumnKind> kinds);

    // Types a parsed case table as described above.
    static AnalysisTable from_case_table(const CaseTable &table);
    // Parses case-table bytes (CaseTable::parse) and types the columns. Throws tvm::Error.
    static AnalysisTable from_csv(const QByteArray &csv);

    const QStringList &columns() const { return columns_; }
    int column_count() const { return int(columns_.size()); }
    int row_count() const { return int(rows_.size()); }
    bool empty() const { return rows_.empty(); }
    bool has_column(const QString &column) const { return columns_.contains(column); }
    int column_index(const QString &column) const { return int(columns_.indexOf(column)); }
    ColumnKind column_kind(int column) const { return kinds_.at(std::size_t(column)); }
    // False for a text column and for a column the table lacks.
    bool is_numeric(const QString &column) const;

    // A column the table lacks reads as a missing cell.
    const Cell &cell(int row, const QString &column) const;
    const Cell &cell(int row, int column) const;
    bool is_missing(int row, const QString &column) const;
    // The cell as a number: a number as it is, text that reads as a number, otherwise absent
    // (missing cells and words such as "n/a").
    std::optional<double> number(int row, const QString &column) const;
    // The cell as text: text as stored, a number in its shortest form, missing as "".
    QString text(int row, const QString &column) const;
    // Every cell of the column that reads as a number, in row order (none when absent).
    std::vector<double> numbers(const QString &column) const;

    // The given rows, in the order given, with the same columns and kinds.
    AnalysisTable rows_at(const std::vector<int> &rows) const;

    // Appends a row of cells, one per column in column order; a missing cell is Cell::empty().
    void append_row(std::vector<Cell> cells);

    // The table as a case table (Number and Text cells as they are) and as its CSV bytes:
    // UTF-8, header line first, numbers written as case tables write them when rewritten.
    CaseTable to_case_table() const;
    QByteArray to_csv(const QByteArray &line_end = QByteArrayLiteral("\n")) const;

    bool operator==(const AnalysisTable &other) const = default;

private:
    QStringList columns_;
    std::vector<ColumnKind> kinds_;
    std::vector<std::vector<Cell>> rows_;
};

} // namespace tvm
