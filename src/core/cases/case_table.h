#pragma once

#include "base/line_end.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tvm {

// One cell of a case table. Identity columns hold Text (an empty cell is empty Text);
// other columns hold Number or Empty, or Text for a value whose written form is fixed
// (a newly saved duration "83.20", or a non-numeric cell such as "n/a" kept as read).
struct Cell
{
    enum class Kind { Empty, Number, Text };

    Kind kind = Kind::Empty;
    double number = 0.0; // Number: the value; Text: the value when the text reads as one
    bool integer = false; // Number: it was read (or set) as an integer literal
    QString text; // Text: written exactly like this

    static Cell empty() { return {}; }
    static Cell of_number(double value, bool is_integer = false);
    static Cell of_text(const QString &text);
    // A number with a fixed written form, e.g. fixed(83.2, 2) writes "83.20".
    static Cell fixed(double value, int decimals);

    // The numeric value when the cell has one (Number, or Text that parses as a number).
    std::optional<double> value() const;
    bool operator==(const Cell &other) const = default;
};

// A case table: named columns in file order and rows of cells. Knows the file's bytes
// (UTF-8 CSV, quoting only where needed) and nothing about where the file lives.
class CaseTable final
{
public:
    // The identity columns (case_columns::identity_columns) are text, kept exactly as read.
    static bool is_identity_column(const QString &column);

    CaseTable() = default;
    explicit CaseTable(QStringList columns);

    const QStringList &columns() const { return columns_; }
    int column_count() const { return int(columns_.size()); }
    int row_count() const { return int(rows_.size()); }
    bool has_column(const QString &column) const { return columns_.contains(column); }
    int column_index(const QString &column) const { return int(columns_.indexOf(column)); }

    // Appends a column (empty in every row); no-op when it exists. Columns are never removed.
    void add_column(const QString &column);
    // Appends a row of empty cells and gives its index.
    int add_row();

    const Cell &cell(int row, int column) const;
    // A column the table lacks reads as an empty cell.
    const Cell &cell(int row, const QString &column) const;
    void set_cell(int row, const QString &column, Cell cell); // adds the column when missing
    void set_cell(int row, int column, Cell cell);
    const std::vector<Cell> &row(int row) const { return rows_.at(std::size_t(row)); }

    // All numeric values of a column, skipping empty and non-numeric cells.
    std::vector<double> numbers(const QString &column) const;

    // Parses CSV bytes (LF or CR LF). Throws tvm::Error on damaged input: an unterminated
    // quote, a row longer or shorter than the header, bytes that are not UTF-8.
    static CaseTable parse(const QByteArray &csv);
    // The file's bytes with the platform's line separator (or the one given).
    QByteArray to_csv(const QByteArray &line_end = platform_line_end()) const;

    bool operator==(const CaseTable &other) const = default;

private:
    QStringList columns_;
    std::vector<std::vector<Cell>> rows_;
};

} // namespace tvm
