/*
 * Turns CSV bytes into a table of typed cells and back, keeping text cells character for character
 * while the numbers of a column share one written form. Parsing checks the whole input as UTF-8,
 * then pulls one record at a time from a splitter, holds it to the width of the header and sorts
 * each field into text, number or empty. Writing first picks a number form per column from all
 * rows, then quotes fields where needed. One strict number grammar decides both which fields
 * become numbers and whether a text cell has a value. Rows stay as wide as the column list, and
 * the loops index on that basis.
 */
#include "case_table.h"

#include "case_columns.h"

#include "base/error.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tvm {

namespace {

// `integer` tells how the literal was written, not whether the value is whole: "5" sets it, "5."
// and "1e5" do not.
struct ParsedNumber
{
    double value = 0.0;
    bool integer = false;
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal literal such as "83", "-1.5", ".5", "5." or "1e5", optionally surrounded by
// spaces or tabs. Words like "inf", "nan" or "n/a" are not numbers here: they stay text.
std::optional<ParsedNumber> parse_number(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    if (s.empty())
        return std::nullopt;

    std::size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    // The digits are converted without their sign because std::from_chars refuses a leading plus;
    // the minus is put back at the return.
    const std::size_t body = i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++digits;
    }
    bool integer = true;
    if (i < s.size() && s[i] == '.') {
        integer = false;
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "-" and
    // "." stop here.
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integer = false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++exponent_digits;
        }
        // "1e" and "1e+" are text: an exponent needs at least one digit.
        if (exponent_digits == 0)
            return std::nullopt;
    }
    // The whole text must have been used up, so "12 mm" is text even though it begins with a
    // number.
    if (i != s.size())
        return std::nullopt;

    double value = 0.0;
    const char *first = s.data() + body;
    const char *last = s.data() + s.size();
    // std::from_chars ignores the locale, so the decimal sign is a point on every system. A
    // literal such as "1e999" passes the grammar above but fails here.
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last)
        return std::nullopt; // out of the range of a double: kept as text
    return ParsedNumber {negative ? -value : value, integer};
}

std::optional<ParsedNumber> parse_number(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return parse_number(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// Shortest text that reads back to the same double ("83.2", "1e+20").
std::string shortest(double value, std::chars_format format = std::chars_format {})
{
    // The longest text asked for is the fixed form of a whole number, at most 309 digits and a
    // sign, so the buffer suffices and the error code is not looked at.
    char buffer[400];
    const auto result = format == std::chars_format {}
        ? std::to_chars(buffer, buffer + sizeof buffer, value)
        : std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return std::string(buffer, result.ptr);
}

// How the number cells of one column are written.
enum class NumberForm { Integer, Fraction };

NumberForm number_form(const std::vector<std::vector<Cell>> &rows, std::size_t column)
{
    // A single empty cell or non-integer number decides for the whole column: 3, empty, 5 are
    // written as "3.0", "", "5.0". Text cells have no say, and a column without rows counts as
    // Integer.
    for (const auto &row : rows) {
        const Cell &c = row[column];
        if (c.kind == Cell::Kind::Empty)
            return NumberForm::Fraction;
        if (c.kind == Cell::Kind::Number && (!c.integer || std::isnan(c.number)))
            return NumberForm::Fraction;
    }
    return NumberForm::Integer;
}

QByteArray number_bytes(double value, NumberForm form)
{
    // A NaN leaves an empty field, in line with Cell::value, which gives no value for it.
    if (std::isnan(value))
        return {};
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("inf") : QByteArrayLiteral("-inf");
    // Without the fixed format 100000 would come out as "1e+05", which is shorter, and would no
    // longer read back as an integer literal.
    if (form == NumberForm::Integer && value == std::trunc(value))
        return QByteArray::fromStdString(shortest(value, std::chars_format::fixed));
    std::string s = shortest(value);
    // The ".0" marks a whole number as a fraction, 83 giving "83.0". Text with an exponent is left
    // alone, since "1e+05.0" would not parse as a number.
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return QByteArray::fromStdString(s);
}

void append_field(QByteArray &out, const QByteArray &field, bool alone, bool quote = false)
{
    // A separator, quote or line break inside the field forces quotes; the caller can also force
    // them through `quote`. Leading and trailing spaces do not, because the splitter keeps them as
    // they are.
    for (const char c : field) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    }
    // A row whose only field is empty would be a blank line, which readers skip.
    if (alone && field.isEmpty())
        quote = true;
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    // Inner quotes are doubled, which read_quoted undoes: a"b is written as "a""b".
    for (const char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Offset of the first byte that does not belong to well-formed UTF-8, or -1.
qsizetype invalid_utf8_offset(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        // The range of the second byte, narrowed below for some lead bytes; third and fourth bytes
        // always have the full range.
        unsigned char low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0; // overlong
            else if (c == 0xED)
                high = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // After 0xF0 a lower second byte would be overlong; after 0xF4 a higher one would lie
            // beyond U+10FFFF.
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        // A sequence cut off by the end of the input is reported at its lead byte, and the reads
        // below stay inside the buffer.
        if (i + length > n)
            return i;
        if (p[i + 1] < low || p[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return i;
        }
        i += length;
    }
    return -1;
}

int line_of_offset(const QByteArray &bytes, qsizetype offset)
{
    int line = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        // Counts breaks as CsvSplitter does, so both kinds of error message give the same line
        // numbers. CR LF counts once, at its LF.
        if (bytes[i] == '\n'
            || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    }
    return line;
}

// One record of a CSV file: the unquoted bytes of its fields, back to back.
struct Record
{
    std::string data; // UTF-8, already checked
    // Offsets rather than views, because `data` may move in memory while later fields are
    // appended.
    std::vector<std::pair<std::size_t, std::size_t>> bounds; // offset and length per field
    int line = 0;

    std::size_t size() const { return bounds.size(); }
    std::string_view field(std::size_t i) const
    {
        return std::string_view(data).substr(bounds[i].first, bounds[i].second);
    }
};

// Splits CSV bytes into records, one at a time. Line breaks are LF, CR LF or a lone CR;
// quoted fields may hold them. Blank lines are not records.
class CsvSplitter final
{
public:
    // Keeps a pointer into `bytes`, which must therefore outlive the splitter and stay unchanged.
    CsvSplitter(const QByteArray &bytes, qsizetype start)
        : p_(bytes.constData())
        , n_(bytes.size())
        , i_(start)
    { }

    // Fills `record` (reusing its storage); false at the end of the input.
    bool next(Record &record)
    {
        // Blank lines are skipped but still counted. A line holding just "" is no blank line: it
        // is a record with one empty field.
        while (i_ < n_ && (p_[i_] == '\n' || p_[i_] == '\r'))
            skip_line_end();
        if (i_ >= n_)
            return false;
        record.data.clear();
        record.bounds.clear();
        // Taken before the fields are read, so a record whose quoted field spans several lines is
        // reported at its first line.
        record.line = line_;
        while (true) {
            const std::size_t field_start = record.data.size();
            // A quote has meaning only as the first character of a field; in ab"c it is plain
            // text. The index is in range here, as each way into this loop pass has checked it.
            if (p_[i_] == '"')
                read_quoted(record.data);
            // Unquoted text (or text after a closing quote, taken as it stands).
            const qsizetype begin = i_;
            while (i_ < n_ && p_[i_] != ',' && p_[i_] != '\n' && p_[i_] != '\r')
                ++i_;
            record.data.append(p_ + begin, std::size_t(i_ - begin));
            record.bounds.emplace_back(field_start, record.data.size() - field_start);
            if (i_ < n_ && p_[i_] == ',') {
                ++i_;
                // At the end of the input there is no character left to examine, so the last empty
                // field is added by hand. For "a," followed by a line break, the next pass finds
                // that field itself.
                if (i_ < n_)
                    continue;
                record.bounds.emplace_back(record.data.size(), 0); // "a," at the very end
                return true;
            }
            if (i_ < n_)
                skip_line_end();
            return true;
        }
    }

private:
    void skip_line_end()
    {
        if (p_[i_] == '\r' && i_ + 1 < n_ && p_[i_ + 1] == '\n')
            ++i_;
        ++i_;
        ++line_;
    }

    // Expects the position on the opening quote and leaves it just after the closing one.
    void read_quoted(std::string &out)
    {
        const int quote_line = line_;
        ++i_;
        while (true) {
            if (i_ >= n_) {
                throw Error(QStringLiteral("Damaged CSV: the quoted field that starts on line %1 "
                                           "is never closed")
                                .arg(quote_line));
            }
            const char c = p_[i_];
            if (c == '"') {
                if (i_ + 1 < n_ && p_[i_ + 1] == '"') {
                    out += '"';
                    i_ += 2;
                    continue;
                }
                ++i_;
                return;
            }
            // Breaks inside quotes stay in the field unchanged but are counted. For CR LF the CR
            // is passed over here and the LF counts on the next turn.
            if (c == '\n' || (c == '\r' && !(i_ + 1 < n_ && p_[i_ + 1] == '\n')))
                ++line_;
            out += c;
            ++i_;
        }
    }

    const char *p_;
    qsizetype n_;
    qsizetype i_;
    int line_ = 1;
};

// The text of one field exactly as written. QString::fromUtf8 would drop a U+FEFF at the
// start of each field, so a cell beginning with one would change at the next save.
QString field_text(std::string_view bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

} // namespace

Cell Cell::of_number(double value, bool is_integer)
{
    Cell c;
    c.kind = Kind::Number;
    c.number = value;
    // The flag survives only for finite whole values: of_number(2.5, true) is stored as a
    // non-integer.
    c.integer = is_integer && std::isfinite(value) && value == std::trunc(value);
    return c;
}

Cell Cell::of_text(const QString &text)
{
    Cell c;
    c.kind = Kind::Text;
    c.text = text;
    // The number is filled in because operator== compares it as well: a text cell made here equals
    // the one parse makes from the same text.
    if (const auto parsed = parse_number(text))
        c.number = parsed->value;
    return c;
}

Cell Cell::fixed(double value, int decimals)
{
    // QString::number ignores the user's locale, so the result has a decimal point and
    // parse_number can read it.
    return of_text(QString::number(value, 'f', decimals));
}

std::optional<double> Cell::value() const
{
    switch (kind) {
    case Kind::Empty:
        return std::nullopt;
    case Kind::Number:
        if (std::isnan(number))
            return std::nullopt;
        return number;
    case Kind::Text:
        // Parsed afresh, because the stored number is 0.0 both for "0" and for "n/a".
        if (const auto parsed = parse_number(text))
            return parsed->value;
        return std::nullopt;
    }
    return std::nullopt;
}

bool CaseTable::is_identity_column(const QString &column)
{
    return case_columns::identity_columns().contains(column);
}

CaseTable::CaseTable(QStringList columns)
{
    // Goes through add_column, so a name given twice yields one column.
    for (const QString &c : columns)
        add_column(c);
}

void CaseTable::add_column(const QString &column)
{
    if (has_column(column))
        return;
    columns_.append(column);
    const Cell blank = is_identity_column(column) ? Cell::of_text(QString()) : Cell::empty();
    // Existing rows grow together with the column list; to_csv and numbers index them without a
    // bounds check. References to cells obtained earlier may be invalid afterwards.
    for (auto &row : rows_)
        row.push_back(blank);
}

int CaseTable::add_row()
{
    std::vector<Cell> row;
    row.reserve(std::size_t(columns_.size()));
    for (const QString &c : columns_)
        row.push_back(is_identity_column(c) ? Cell::of_text(QString()) : Cell::empty());
    rows_.push_back(std::move(row));
    return row_count() - 1;
}

const Cell &CaseTable::cell(int row, int column) const
{
    // A bad index throws std::out_of_range. A negative one does too, since it becomes a huge
    // unsigned value.
    return rows_.at(std::size_t(row)).at(std::size_t(column));
}

const Cell &CaseTable::cell(int row, const QString &column) const
{
    // Static, so that the returned reference stays valid after the call.
    static const Cell missing;
    const int index = column_index(column);
    if (index < 0) {
        (void)rows_.at(std::size_t(row)); // a bad row is still an error
        return missing;
    }
    return cell(row, index);
}

void CaseTable::set_cell(int row, const QString &column, Cell cell)
{
    // Added first, so column_index cannot give -1 below.
    add_column(column);
    set_cell(row, column_index(column), std::move(cell));
}

void CaseTable::set_cell(int row, int column, Cell cell)
{
    rows_.at(std::size_t(row)).at(std::size_t(column)) = std::move(cell);
}

std::vector<double> CaseTable::numbers(const QString &column) const
{
    std::vector<double> out;
    const int index = column_index(column);
    if (index < 0)
        return out;
    out.reserve(rows_.size());
    for (const auto &row : rows_) {
        // Cells without a value are left out, so positions in the result do not correspond to row
        // indexes.
        if (const auto v = row[std::size_t(index)].value())
            out.push_back(*v);
    }
    return out;
}

CaseTable CaseTable::parse(const QByteArray &csv)
{
    qsizetype start = 0;
    if (csv.startsWith("\xEF\xBB\xBF"))
        start = 3; // tolerated when reading; never written
    // Runs over the whole input before any splitting, so field_text never meets malformed bytes
    // that it would have to replace.
    if (const qsizetype bad = invalid_utf8_offset(csv); bad >= 0) {
        throw Error(QStringLiteral("Damaged CSV: line %1 holds bytes that are not UTF-8 text")
                        .arg(line_of_offset(csv, bad)));
    }

    CsvSplitter splitter(csv, start);
    Record record;
    // Thrown for input that is empty or holds only blank lines. A header alone is valid and gives
    // a table without rows.
    if (!splitter.next(record))
        throw Error(QStringLiteral("Damaged CSV: the file has no header line"));

    CaseTable table;
    for (std::size_t c = 0; c < record.size(); ++c) {
        const std::string_view bytes = record.field(c);
        const QString name = field_text(bytes);
        // Cells are looked up by name and the first match wins, so a second column of that name
        // could not be reached.
        if (table.has_column(name)) {
            throw Error(QStringLiteral("Damaged CSV: the column \"%1\" appears twice in the header")
                            .arg(name));
        }
        table.columns_.append(name);
    }
    const std::size_t width = std::size_t(table.columns_.size());
    std::vector<bool> identity(width);
    for (std::size_t c = 0; c < width; ++c)
        identity[c] = is_identity_column(table.columns_[qsizetype(c)]);

    while (splitter.next(record)) {
        // Rows are neither padded nor cut: under a header of three columns, "a,b" throws with the
        // counts 2 and 3.
        if (record.size() != width) {
            throw Error(
                QStringLiteral("Damaged CSV: the row on line %1 has %2 field(s), the header %3")
                    .arg(record.line)
                    .arg(record.size())
                    .arg(width));
        }
        std::vector<Cell> row;
        row.reserve(width);
        for (std::size_t c = 0; c < width; ++c) {
            const std::string_view field = record.field(c);
            const auto parsed = parse_number(field);
            // "007" stays text in an identity column and becomes the integer 7 elsewhere. Outside
            // identity columns "n/a" or a field of spaces is text, and a field without characters
            // is Empty. A "83.20" there becomes the number 83.2, without its written form.
            if (identity[c] || (!field.empty() && !parsed)) {
                Cell cell;
                cell.kind = Cell::Kind::Text;
                cell.text = field_text(field);
                cell.number = parsed ? parsed->value : 0.0; // as Cell::of_text
                row.push_back(std::move(cell));
            } else if (parsed) {
                row.push_back(Cell::of_number(parsed->value, parsed->integer));
            } else {
                row.push_back(Cell::empty());
            }
        }
        table.rows_.push_back(std::move(row));
    }
    return table;
}

QByteArray CaseTable::to_csv(const QByteArray &line_end) const
{
    const std::size_t width = std::size_t(columns_.size());
    const bool alone = width == 1;
    QByteArray out;
    out.reserve(qsizetype(64 + rows_.size() * width * 8));

    for (std::size_t c = 0; c < width; ++c) {
        if (c > 0)
            out += ',';
        const QByteArray name = columns_[qsizetype(c)].toUtf8();
        // A first column name beginning with U+FEFF would make the file begin with the bytes
        // of a byte-order mark, which readers drop: quoted, the name reads back whole.
        append_field(out, name, alone, c == 0 && name.startsWith("\xEF\xBB\xBF"));
    }
    out += line_end;

    // Settled before the first row is written, because an empty cell in the last row already
    // changes how the first one is written.
    std::vector<NumberForm> forms(width);
    for (std::size_t c = 0; c < width; ++c)
        forms[c] = number_form(rows_, c);

    for (const auto &row : rows_) {
        for (std::size_t c = 0; c < width; ++c) {
            if (c > 0)
                out += ',';
            const Cell &cell = row[c];
            switch (cell.kind) {
            case Cell::Kind::Empty:
                append_field(out, {}, alone);
                break;
            case Cell::Kind::Number:
                append_field(out, number_bytes(cell.number, forms[c]), alone);
                break;
            case Cell::Kind::Text:
                // Text skips the column's number form, so "83.20" keeps its last zero.
                append_field(out, cell.text.toUtf8(), alone);
                break;
            }
        }
        out += line_end;
    }
    return out;
}

} // namespace tvm
