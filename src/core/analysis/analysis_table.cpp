/*
 * Turns loosely typed case cells into typed columns, then stacks, filters, deduplicates and reads
 * them. Single cells enter through append_cell, which picks the arrays by the kind of the column,
 * while stack, rows_at and retain_rows work on whole columns and bypass it. A missing cell is NaN
 * in a numeric column and an empty string in a text one. The accessors take rows_ as the length of
 * the filled arrays, so code that adds or removes rows must bring every column to the new length
 * and set rows_ to match. Lookups by name find the index and hand over to the overload that takes
 * it.
 */
#include "analysis_table.h"

#include "base/error.h"

#include <QHashFunctions>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace tvm {

namespace {

// NaN compares unequal even to itself, so a test for a missing number has to use std::isnan and
// not ==.
constexpr double MISSING = std::numeric_limits<double>::quiet_NaN();

// Shortest text that reads back to the same double ("83.2", "120").
QString shortest_text(double value)
{
    char buffer[64];
    // to_chars ignores the locale and writes no terminator, so the length comes from result.ptr.
    // The buffer is larger than the shortest form of any double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Folds the three forms of a missing cell (empty kind, empty text, NaN) into one test. kind_of and
// append_cell both use it, so a cell that was ignored while typing a column is also stored as
// missing.
bool is_blank(const Cell &c)
{
    return c.kind == Cell::Kind::Empty || (c.kind == Cell::Kind::Text && c.text.isEmpty())
        || (c.kind == Cell::Kind::Number && std::isnan(c.number));
}

// The kind a column of one case table has on its own: text for an identity column or when a
// non-empty cell does not read as a number.
AnalysisTable::ColumnKind kind_of(const CaseTable &table, int column)
{
    if (CaseTable::is_identity_column(table.columns().at(column)))
        return AnalysisTable::ColumnKind::Text;
    for (int r = 0; r < table.row_count(); ++r) {
        const Cell &cell = table.row(r)[std::size_t(column)];
        // A Number cell always reads as one: only text needs parsing.
        if (cell.kind == Cell::Kind::Text && !is_blank(cell) && !cell.value())
            return AnalysisTable::ColumnKind::Text;
    }
    // A column with nothing but blank cells, or a table without rows, also ends here as numeric.
    // In stack such a column gives way to a text column of the same name from another table.
    return AnalysisTable::ColumnKind::Number;
}

// The number of a text cell ("12.5" reads as 12.5, "n/a" as nothing).
std::optional<double> number_of_text(const QString &text)
{
    // Wrapping the text in a Cell makes it go through the same value() that kind_of relies on, so
    // typing a column and reading a text cell later follow one parsing rule.
    Cell c;
    c.kind = Cell::Kind::Text;
    c.text = text;
    return c.value();
}

// Equality of two stored numbers, with missing equal to missing. 0 and -0 are equal here too,
// which the hashing in drop_duplicates_keep_last has to respect.
bool same_number(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

bool is_skill_count_column(const QString &column)
{
    return column.startsWith(QLatin1String("Skill - "));
}

// data_ is sized from the member kinds_, because the parameter has already been moved from by
// then. This depends on kinds_ being declared before data_ in the class, since members are
// initialised in declaration order.
AnalysisTable::AnalysisTable(QStringList columns, std::vector<ColumnKind> kinds)
    : columns_(std::move(columns))
    , kinds_(std::move(kinds))
    , data_(kinds_.size())
{
    if (kinds_.size() != std::size_t(columns_.size()))
        throw Error(QStringLiteral("Analysis table: %1 column(s) but %2 kind(s)")
                        .arg(columns_.size())
                        .arg(kinds_.size()));
}

AnalysisTable AnalysisTable::from_case_table(const CaseTable &table)
{
    const int width = table.column_count();
    std::vector<ColumnKind> kinds(static_cast<std::size_t>(width));
    // The kinds must be settled before the first cell is stored, because append_cell chooses the
    // array by kind. That is why the table is read twice.
    for (int c = 0; c < width; ++c)
        kinds[std::size_t(c)] = kind_of(table, c);
    AnalysisTable out(table.columns(), std::move(kinds));
    for (int r = 0; r < table.row_count(); ++r) {
        const std::vector<Cell> &row = table.row(r);
        for (std::size_t c = 0; c < std::size_t(width); ++c)
            out.append_cell(c, row[c]);
    }
    // append_cell does not count rows. Until this is set, check_row would refuse every row.
    out.rows_ = table.row_count();
    return out;
}

AnalysisTable AnalysisTable::from_csv(const QByteArray &csv)
{
    return from_case_table(CaseTable::parse(csv));
}

// Collects the union of the names first, then the kind and place of each name in each table, and
// only then joins the cells column by column. For example, if "Peel" holds 83.2 in one table and
// "n/a" in the next, the combined column is text and holds "83.2" above "n/a".
AnalysisTable AnalysisTable::stack(std::vector<std::pair<AnalysisTable, QString>> tables,
                                   const QString &label_column)
{
    QStringList columns;
    for (const auto &entry : tables) {
        for (const QString &c : entry.first.columns()) {
            if (c != label_column && !columns.contains(c))
                columns.append(c);
        }
    }
    const std::size_t width = std::size_t(columns.size());
    // Each kind starts as Number and can only switch to Text, so the order of the tables has no
    // effect on the result.
    std::vector<ColumnKind> kinds(width, ColumnKind::Number);
    // Where each combined column stands in each table (-1: the table lacks it).
    std::vector<std::vector<int>> where(tables.size(), std::vector<int>(width, -1));
    std::size_t total_rows = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const AnalysisTable &table = tables[t].first;
        total_rows += std::size_t(table.row_count());
        for (int c = 0; c < table.column_count(); ++c) {
            const qsizetype combined = columns.indexOf(table.columns().at(c));
            if (combined < 0)
                continue; // the table's own label column
            where[t][std::size_t(combined)] = c;
            if (table.column_kind(c) == ColumnKind::Text)
                kinds[std::size_t(combined)] = ColumnKind::Text;
        }
    }
    // The label column is added only after the indexes in `where` are settled, so its position in
    // the result is exactly `width`, which is how its cells are reached below.
    columns.append(label_column);
    kinds.push_back(ColumnKind::Text);

    AnalysisTable out(columns, kinds);
    for (std::size_t c = 0; c < width; ++c) {
        Column &to = out.data_[c];
        if (kinds[c] == ColumnKind::Number) {
            to.numbers.reserve(total_rows);
            to.integer.reserve(total_rows);
        } else {
            to.texts.reserve(total_rows);
        }
        for (std::size_t t = 0; t < tables.size(); ++t) {
            AnalysisTable &table = tables[t].first;
            const std::size_t rows = std::size_t(table.row_count());
            const int from_index = where[t][c];
            // A table without this column still contributes one missing cell per row. Without the
            // padding, cells of later tables would slide up to the wrong cases.
            if (from_index < 0) {
                if (kinds[c] == ColumnKind::Number) {
                    to.numbers.insert(to.numbers.end(), rows, MISSING);
                    to.integer.insert(to.integer.end(), rows, 0);
                } else {
                    to.texts.insert(to.texts.end(), rows, QString());
                }
                continue;
            }
            Column &from = table.data_[std::size_t(from_index)];
            if (kinds[c] == ColumnKind::Number) {
                to.numbers.insert(to.numbers.end(), from.numbers.begin(), from.numbers.end());
                to.integer.insert(to.integer.end(), from.integer.begin(), from.integer.end());
            } else if (table.column_kind(from_index) == ColumnKind::Text) {
                // Moving is allowed because `tables` was taken by value. Combined names are
                // distinct, so no source column is visited twice and none is read after it was
                // emptied.
                to.texts.insert(to.texts.end(), std::make_move_iterator(from.texts.begin()),
                                std::make_move_iterator(from.texts.end()));
            } else {
                // Numeric in this table but text in another: as that table would show it.
                for (const double v : from.numbers)
                    to.texts.push_back(std::isnan(v) ? QString() : shortest_text(v));
            }
        }
    }
    Column &labels = out.data_[width];
    labels.texts.reserve(total_rows);
    for (const auto &[table, label] : tables) // one shared string per table
        labels.texts.insert(labels.texts.end(), std::size_t(table.row_count()), label);
    out.rows_ = int(total_rows);
    return out;
}

// Adds exactly one entry to the column whatever the cell holds, so that the columns stay equally
// long once a row is complete. Raising rows_ is left to the caller.
void AnalysisTable::append_cell(std::size_t column, const Cell &cell)
{
    Column &target = data_[column];
    if (kinds_[column] == ColumnKind::Number) {
        // Every cell here reads as a number; "83.20" and 83.2 become the same value.
        const std::optional<double> value = is_blank(cell) ? std::nullopt : cell.value();
        target.numbers.push_back(value ? *value : MISSING);
        // The flag is kept only for a Number cell that carries it and holds a finite whole number.
        // A flagged 120 gives 1, while 83.2 and the text "120" give 0.
        const bool integer = value && cell.kind == Cell::Kind::Number && cell.integer
            && std::isfinite(*value) && *value == std::trunc(*value);
        target.integer.push_back(integer ? 1 : 0);
        return;
    }
    if (is_blank(cell))
        target.texts.emplace_back();
    else if (cell.kind == Cell::Kind::Text)
        target.texts.push_back(cell.text);
    else
        target.texts.push_back(shortest_text(cell.number));
}

// Valid rows run from 0 to rows_ - 1, so an empty table refuses every row. The accessors index the
// cell arrays without a bounds check of their own and therefore call this first.
void AnalysisTable::check_row(int row) const
{
    if (row < 0 || row >= rows_)
        throw Error(QStringLiteral("Analysis table: no row %1 of %2").arg(row).arg(rows_));
}

bool AnalysisTable::is_numeric(const QString &column) const
{
    const int index = column_index(column);
    return index >= 0 && kinds_[std::size_t(index)] == ColumnKind::Number;
}

Cell AnalysisTable::cell(int row, int column) const
{
    check_row(row);
    const std::size_t c = std::size_t(column);
    // A negative column becomes a huge unsigned index, so at() throws std::out_of_range for it
    // just as for one past the end.
    const Column &data = data_.at(c);
    if (kinds_[c] == ColumnKind::Number) {
        const double v = data.numbers[std::size_t(row)];
        return std::isnan(v) ? Cell::empty() : Cell::of_number(v, data.integer[std::size_t(row)]);
    }
    const QString &text = data.texts[std::size_t(row)];
    if (text.isEmpty())
        return Cell::empty();
    Cell out;
    out.kind = Cell::Kind::Text;
    out.text = text;
    return out;
}

Cell AnalysisTable::cell(int row, const QString &column) const
{
    const int index = column_index(column);
    if (index < 0) {
        check_row(row); // a bad row is still an error
        return Cell::empty();
    }
    return cell(row, index);
}

bool AnalysisTable::is_missing(int row, int column) const
{
    check_row(row);
    const std::size_t c = std::size_t(column);
    // at() on kinds_ checks the column for both branches. The unchecked data_[c] relies on the
    // constructor having made kinds_ and data_ equally long.
    if (kinds_.at(c) == ColumnKind::Number)
        return std::isnan(data_[c].numbers[std::size_t(row)]);
    return data_[c].texts[std::size_t(row)].isEmpty();
}

bool AnalysisTable::is_missing(int row, const QString &column) const
{
    const int index = column_index(column);
    if (index < 0) {
        check_row(row);
        return true;
    }
    return is_missing(row, index);
}

std::optional<double> AnalysisTable::number(int row, int column) const
{
    check_row(row);
    const std::size_t c = std::size_t(column);
    if (kinds_.at(c) == ColumnKind::Number) {
        const double v = data_[c].numbers[std::size_t(row)];
        return std::isnan(v) ? std::nullopt : std::optional<double>(v);
    }
    const QString &text = data_[c].texts[std::size_t(row)];
    return text.isEmpty() ? std::nullopt : number_of_text(text);
}

std::optional<double> AnalysisTable::number(int row, const QString &column) const
{
    const int index = column_index(column);
    if (index < 0) {
        check_row(row);
        return std::nullopt;
    }
    return number(row, index);
}

QString AnalysisTable::text(int row, int column) const
{
    check_row(row);
    const std::size_t c = std::size_t(column);
    if (kinds_.at(c) == ColumnKind::Number) {
        const double v = data_[c].numbers[std::size_t(row)];
        return std::isnan(v) ? QString() : shortest_text(v);
    }
    return data_[c].texts[std::size_t(row)];
}

QString AnalysisTable::text(int row, const QString &column) const
{
    const int index = column_index(column);
    if (index < 0) {
        check_row(row);
        return {};
    }
    return text(row, index);
}

// Gaps are closed, so a position in the result is not a row number: 83.2, missing, 90 gives {83.2,
// 90}. In a text column "n/a" is skipped and "12.5" gives 12.5.
std::vector<double> AnalysisTable::numbers(const QString &column) const
{
    std::vector<double> out;
    const int index = column_index(column);
    if (index < 0)
        return out;
    const Column &data = data_[std::size_t(index)];
    out.reserve(std::size_t(rows_));
    if (kinds_[std::size_t(index)] == ColumnKind::Number) {
        for (const double v : data.numbers) {
            if (!std::isnan(v))
                out.push_back(v);
        }
        return out;
    }
    for (const QString &text : data.texts) {
        if (text.isEmpty())
            continue;
        if (const auto v = number_of_text(text))
            out.push_back(*v);
    }
    return out;
}

AnalysisTable AnalysisTable::rows_at(const std::vector<int> &rows) const
{
    // All positions are checked before anything is copied, because the loops below index
    // unchecked. Unlike in retain_rows, a row may be listed twice or out of order here.
    for (const int r : rows)
        check_row(r);
    AnalysisTable out(columns_, kinds_);
    for (std::size_t c = 0; c < data_.size(); ++c) {
        const Column &from = data_[c];
        Column &to = out.data_[c];
        if (kinds_[c] == ColumnKind::Number) {
            to.numbers.reserve(rows.size());
            to.integer.reserve(rows.size());
            for (const int r : rows) {
                to.numbers.push_back(from.numbers[std::size_t(r)]);
                to.integer.push_back(from.integer[std::size_t(r)]);
            }
        } else {
            to.texts.reserve(rows.size());
            for (const int r : rows)
                to.texts.push_back(from.texts[std::size_t(r)]);
        }
    }
    out.rows_ = int(rows.size());
    return out;
}

// Compacts each column in place instead of building a second table. The whole list is validated
// before the first cell moves, so a refused call leaves the table unchanged. A repeated row is
// refused as well, since each position must exceed the one before.
void AnalysisTable::retain_rows(const std::vector<int> &rows)
{
    int previous = -1;
    for (const int r : rows) {
        check_row(r);
        if (r <= previous)
            throw Error(QStringLiteral("Analysis table: rows to keep must ascend"));
        previous = r;
    }
    for (std::size_t c = 0; c < data_.size(); ++c) {
        Column &column = data_[c];
        std::size_t next = 0;
        // Strictly ascending rows guarantee that `next` is never ahead of `from`, so no cell is
        // overwritten before it has been read. Keeping {1, 3} writes row 1 to place 0 and row 3 to
        // place 1, then cuts the column to 2.
        for (const int r : rows) {
            const std::size_t from = std::size_t(r);
            if (kinds_[c] == ColumnKind::Number) {
                column.numbers[next] = column.numbers[from];
                column.integer[next] = column.integer[from];
            } else if (from != next) {
                // Skipped when the row stays where it is, so that a string is not moved onto
                // itself.
                column.texts[next] = std::move(column.texts[from]);
            }
            ++next;
        }
        if (kinds_[c] == ColumnKind::Number) {
            column.numbers.resize(next);
            column.integer.resize(next);
        } else {
            column.texts.resize(next);
        }
    }
    rows_ = int(rows.size());
}

// With the keys A, B, A in rows 0 to 2, the walk from the bottom keeps rows 2 and 1 and finds row
// 0 to be a copy. The kept rows are then turned round to {1, 2} for retain_rows.
void AnalysisTable::drop_duplicates_keep_last(const QStringList &key_columns)
{
    std::vector<std::size_t> keys;
    for (const QString &k : key_columns) {
        if (const int c = column_index(k); c >= 0)
            keys.push_back(std::size_t(c));
    }
    // Without key columns any two rows would compare as the same and only the last row would
    // survive.
    if (keys.empty() || rows_ < 2)
        return;

    // Each row's key is hashed once, column by column; an open-addressing set of row
    // positions then finds copies without allocating per row.
    std::vector<std::size_t> hashes(std::size_t(rows_), 0);
    // The hash so far is the seed for the next column, so the final value depends on every key
    // column and on their order.
    for (const std::size_t c : keys) {
        if (kinds_[c] == ColumnKind::Number) {
            const std::vector<double> &numbers = data_[c].numbers;
            for (std::size_t r = 0; r < hashes.size(); ++r) {
                const double v = numbers[r];
                // Every missing cell hashes alike; 0 and -0 are one value.
                const double value = std::isnan(v) || v == 0.0 ? 0.0 : v;
                // The NaN flag is hashed as well, so a missing cell and a real 0 usually land
                // apart even though both pass 0.0 as the value.
                hashes[r] = qHashMulti(hashes[r], value, std::isnan(v));
            }
        } else {
            const std::vector<QString> &texts = data_[c].texts;
            for (std::size_t r = 0; r < hashes.size(); ++r)
                hashes[r] = qHashMulti(hashes[r], texts[r]);
        }
    }
    // Different keys can share a hash or a bucket, so only this comparison of the cells decides
    // whether two rows are copies.
    const auto same = [&](std::size_t a, std::size_t b) {
        for (const std::size_t c : keys) {
            if (kinds_[c] == ColumnKind::Number) {
                if (!same_number(data_[c].numbers[a], data_[c].numbers[b]))
                    return false;
            } else if (data_[c].texts[a] != data_[c].texts[b]) {
                return false;
            }
        }
        return true;
    };

    // The capacity stays a power of two so that `hash & mask` is a valid bucket index. At twice
    // the number of rows or more, at least half of the buckets stay free, which guarantees that
    // the probing below ends. 100 rows give 256 buckets.
    std::size_t capacity = 16;
    while (capacity < std::size_t(rows_) * 2)
        capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<int> buckets(capacity, -1);
    std::vector<int> kept;
    kept.reserve(std::size_t(rows_));
    // From the last row up, so that the last copy is the one that remains.
    for (int r = rows_ - 1; r >= 0; --r) {
        std::size_t i = hashes[std::size_t(r)] & mask;
        bool copy = false;
        // Linear probing: an occupied bucket with another key sends the search to the next one,
        // wrapping at the end. A free bucket (-1) proves that this key has not been seen further
        // down the table.
        while (buckets[i] >= 0) {
            if (same(std::size_t(buckets[i]), std::size_t(r))) {
                copy = true;
                break;
            }
            i = (i + 1) & mask;
        }
        if (copy)
            continue;
        buckets[i] = r;
        kept.push_back(r);
    }
    if (kept.size() == std::size_t(rows_))
        return;
    // The rows were collected from the bottom up, but retain_rows accepts only ascending
    // positions.
    std::reverse(kept.begin(), kept.end());
    retain_rows(kept);
}

void AnalysisTable::append_row(const std::vector<Cell> &cells)
{
    // Checked before any cell is stored, because a row of the wrong width would leave the columns
    // with different lengths.
    if (cells.size() != std::size_t(columns_.size()))
        throw Error(QStringLiteral("Analysis table: a row of %1 cell(s) for %2 column(s)")
                        .arg(cells.size())
                        .arg(columns_.size()));
    for (std::size_t c = 0; c < cells.size(); ++c)
        append_cell(c, cells[c]);
    ++rows_;
}

CaseTable AnalysisTable::to_case_table() const
{
    CaseTable out(columns_);
    for (int r = 0; r < rows_; ++r) {
        const int row = out.add_row();
        for (std::size_t c = 0; c < data_.size(); ++c) {
            if (kinds_[c] == ColumnKind::Number) {
                const double v = data_[c].numbers[std::size_t(r)];
                // The stored flag goes back with the number, so a whole number that arrived
                // flagged as an integer leaves as one.
                out.set_cell(row, int(c),
                             std::isnan(v) ? Cell::empty()
                                           : Cell::of_number(v, data_[c].integer[std::size_t(r)]));
            } else {
                const QString &text = data_[c].texts[std::size_t(r)];
                out.set_cell(row, int(c), text.isEmpty() ? Cell::empty() : Cell::of_text(text));
            }
        }
    }
    return out;
}

QByteArray AnalysisTable::to_csv(const QByteArray &line_end) const
{
    return to_case_table().to_csv(line_end);
}

// The integer flags count too, so 120 stored from a flagged number and 120 read from text make two
// tables unequal.
bool AnalysisTable::operator==(const AnalysisTable &other) const
{
    if (columns_ != other.columns_ || kinds_ != other.kinds_ || rows_ != other.rows_)
        return false;
    for (std::size_t c = 0; c < data_.size(); ++c) {
        const Column &a = data_[c];
        const Column &b = other.data_[c];
        if (a.texts != b.texts || a.integer != b.integer)
            return false;
        // The numbers are compared one by one because == on the vectors would call two missing
        // cells different. Equal kinds and row counts make both arrays equally long.
        for (std::size_t r = 0; r < a.numbers.size(); ++r) {
            if (!same_number(a.numbers[r], b.numbers[r]))
                return false;
        }
    }
    return true;
}

} // namespace tvm
