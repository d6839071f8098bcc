#pragma once

#include "core/cases/case_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tvm {

// A count column of a vitreoretinal case ("Skill - Peel"): numbers, but no times.
bool is_skill_count_column(const QString &column);

// A case table as the analysis sees it: named columns, each typed as a whole, and rows of
// cells. A numeric column holds numbers or missing cells; a text column holds text or missing
// cells. Identity columns ("Name", "Date", "Eye", "Modifiers", "Surgical Mode") are always
// text, so an MRN such as 00123 keeps its zeros; any other column is numeric when every
// non-empty cell reads as a number, and text otherwise. An empty cell is always missing.
// "Date" is compared and ordered as text, never parsed.
// Stored column by column (a numeric column is one array of doubles), so that stacking,
// filtering and ordering ten thousand cases move plain values rather than rows of cells.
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
    // The tables one below the other, each with its label in a last column `label_column`:
    // the union of their columns in order of first appearance (a table's own `label_column`
    // is left out). A column is numeric only when it is numeric in every table that has it;
    // otherwise numbers become their shortest text. Cells of columns a table lacks are
    // missing. The tables' cells are moved, not copied.
    static AnalysisTable stack(std::vector<std::pair<AnalysisTable, QString>> tables,
                               const QString &label_column);

    const QStringList &columns() const { return columns_; }
    int column_count() const { return int(columns_.size()); }
    int row_count() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    bool has_column(const QString &column) const { return columns_.contains(column); }
    int column_index(const QString &column) const { return int(columns_.indexOf(column)); }
    ColumnKind column_kind(int column) const { return kinds_.at(std::size_t(column)); }
    // False for a text column and for a column the table lacks.
    bool is_numeric(const QString &column) const;

    // A column the table lacks reads as a missing cell (Cell::empty()).
    Cell cell(int row, const QString &column) const;
    Cell cell(int row, int column) const;
    bool is_missing(int row, const QString &column) const;
    bool is_missing(int row, int column) const;
    // The cell as a number: a number as it is, text that reads as a number, otherwise absent
    // (missing cells and words such as "n/a").
    std::optional<double> number(int row, const QString &column) const;
    std::optional<double> number(int row, int column) const;
    // The cell as text: text as stored, a number in its shortest form, missing as "".
    QString text(int row, const QString &column) const;
    QString text(int row, int column) const;
    // Every cell of the column that reads as a number, in row order (none when absent).
    std::vector<double> numbers(const QString &column) const;

    // The given rows, in the order given, with the same columns and kinds.
    AnalysisTable rows_at(const std::vector<int> &rows) const;
    // Keeps only the given rows (ascending positions), in their order.
    void retain_rows(const std::vector<int> &rows);
    // Removes the earlier copies of a row: of the rows that agree in all of `key_columns`
    // that the table has (two missing cells are equal, numbers compare by value, text by its
    // characters), only the last remains, in its place. Nothing is removed when the table
    // has none of them.
    void drop_duplicates_keep_last(const QStringList &key_columns);

    // Appends a row of cells, one per column in column order; a missing cell is Cell::empty().
    // A text column keeps a number as its shortest text; a numeric column takes a cell that
    // reads as a number and counts any other as missing.
    void append_row(const std::vector<Cell> &cells);

    // The table as a case table (numbers and text as they are) and as its CSV bytes:
    // UTF-8, header line first, numbers written as case tables write them when rewritten.
    CaseTable to_case_table() const;
    QByteArray to_csv(const QByteArray &line_end = QByteArrayLiteral("\n")) const;

    bool operator==(const AnalysisTable &other) const;

private:
    // One column's cells: `numbers` (NaN: missing) with `integer` flags for a numeric column,
    // `texts` (empty: missing) for a text column.
    struct Column
    {
        std::vector<double> numbers;
        std::vector<unsigned char> integer;
        std::vector<QString> texts;
    };

    void check_row(int row) const;
    void append_cell(std::size_t column, const Cell &cell);

    QStringList columns_;
    std::vector<ColumnKind> kinds_;
    std::vector<Column> data_;
    int rows_ = 0;
};

} // namespace tvm
