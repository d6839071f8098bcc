#include "core/cases/case_table.h"
#include "base/error.h"
#include "core/cases/step_columns.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using tvm::CaseTable;
using tvm::Cell;

namespace {

QByteArray golden(const char *name)
{
    return tvm::test::read_file(QStringLiteral(TVM_TEST_DATA_DIR "/") + QLatin1String(name));
}

const QStringList TEMPLATE_COLUMNS
    = {"Name", "Date", "Eye", "Modifiers", "Total time", "Main wound", "Quads", "Check wounds"};

// Three newly saved cases: fixed two-decimal durations, cells that need quoting, an MRN
// with leading zeros and steps that were not timed.
CaseTable new_rows_table()
{
    CaseTable t(TEMPLATE_COLUMNS);
    struct Row
    {
        const char *name, *date, *eye, *modifiers;
        double total, wound, quads, check; // NaN: not timed
    };
    const double none = std::nan("");
    const Row rows[] = {
        {"00123", "2024-03-01", "OD", "CC+R", 734.5, 83.2, 120.0, none},
        {"Doe, \"J\"", "2024-03-02", "OS", "", 59.999, 12.0, none, none},
        {"two\nlines", "2024-03-03", "OD", "CC", 5.0, none, none, 1.25},
    };
    for (const Row &r : rows) {
        const int i = t.add_row();
        t.set_cell(i, "Name", Cell::of_text(r.name));
        t.set_cell(i, "Date", Cell::of_text(r.date));
        t.set_cell(i, "Eye", Cell::of_text(r.eye));
        t.set_cell(i, "Modifiers", Cell::of_text(r.modifiers));
        const std::pair<const char *, double> numbers[] = {{"Total time", r.total},
                                                           {"Main wound", r.wound},
                                                           {"Quads", r.quads},
                                                           {"Check wounds", r.check}};
        for (const auto &[column, value] : numbers)
            t.set_cell(i, column, std::isnan(value) ? Cell::empty() : Cell::fixed(value, 2));
    }
    return t;
}

} // namespace

TEST(CaseTableWrite, NewRowsMatchGoldenBytesForBothLineEnds)
{
    const CaseTable t = new_rows_table();
    EXPECT_EQ(t.to_csv("\n"), golden("case_table_new_rows.csv"));
    // A line break inside a quoted cell is content and is kept as it is.
    EXPECT_EQ(t.to_csv("\r\n"), golden("case_table_new_rows_crlf.csv"));
#ifdef Q_OS_WIN
    EXPECT_EQ(t.to_csv(), golden("case_table_new_rows_crlf.csv"));
#else
    EXPECT_EQ(t.to_csv(), golden("case_table_new_rows.csv"));
#endif
}

TEST(CaseTableWrite, RewritingAnEarlierFileNormalisesNumbersAndKeepsText)
{
    // CR LF file with "83.20", "1e2", integer literals, "n/a", empty cells, a trailing blank
    // line, and identity cells "00123", "1e5" and "" that must come back untouched.
    const CaseTable t = CaseTable::parse(golden("case_table_earlier_release.csv"));
    EXPECT_EQ(t.row_count(), 3);
    EXPECT_EQ(t.to_csv("\n"), golden("case_table_rewritten.csv"));
    // Reading what was written gives the same bytes again.
    EXPECT_EQ(CaseTable::parse(golden("case_table_rewritten.csv")).to_csv("\n"),
              golden("case_table_rewritten.csv"));
}

TEST(CaseTableWrite, NumberFormsPerColumn)
{
    struct Case
    {
        QStringList in;
        QStringList out;
    };
    const Case cases[] = {
        {{"3", "4"}, {"3", "4"}}, // whole column of integers
        {{"3", ""}, {"3.0", ""}}, // an empty cell makes it fractional
        {{"3", "4.5"}, {"3.0", "4.5"}}, // so does one fraction
        {{"83.20", "1e2"}, {"83.2", "100.0"}}, // shortest form, ".0" on whole values
        {{"0.1", "0.30000000000000004"}, {"0.1", "0.30000000000000004"}},
        {{"1e20", "0.5"}, {"1e+20", "0.5"}},
        {{"3", "n/a"}, {"3", "n/a"}}, // text stays verbatim and is no number
        {{"007", "-2"}, {"7", "-2"}},
        {{" 4.50", "+1"}, {"4.5", "1.0"}},
        {{"1e999", "inf"}, {"1e999", "inf"}}, // beyond a double, or words: text
    };
    for (const Case &c : cases) {
        QByteArray csv = "Name,X\n";
        for (const QString &v : c.in)
            csv += "a," + v.toUtf8() + "\n";
        QByteArray expected = "Name,X\n";
        for (const QString &v : c.out)
            expected += "a," + v.toUtf8() + "\n";
        EXPECT_EQ(CaseTable::parse(csv).to_csv("\n"), expected) << c.in.join('|').toStdString();
    }

    // A new fixed-form cell beside read integers keeps both forms.
    CaseTable t = CaseTable::parse("Name,X\na,3\n");
    t.set_cell(t.add_row(), "X", Cell::fixed(83.2, 2));
    EXPECT_EQ(t.to_csv("\n"), "Name,X\na,3\n,83.20\n");
    // Counts set as integers stay whole numbers.
    CaseTable counts({"Skill - Peel"});
    counts.set_cell(counts.add_row(), "Skill - Peel", Cell::of_number(2, true));
    EXPECT_EQ(counts.to_csv("\n"), "Skill - Peel\n2\n");
}

TEST(CaseTableWrite, TemplateIsTheHeaderLineAlone)
{
    const CaseTable t(TEMPLATE_COLUMNS);
    EXPECT_EQ(t.to_csv("\n"), "Name,Date,Eye,Modifiers,Total time,Main wound,Quads,Check wounds\n");
    const CaseTable back = CaseTable::parse(t.to_csv("\r\n"));
    EXPECT_EQ(back.columns(), TEMPLATE_COLUMNS);
    EXPECT_EQ(back.row_count(), 0);
}

TEST(CaseTableRead, RoundTripKeepsEveryCell)
{
    const CaseTable parsed = CaseTable::parse(golden("case_table_earlier_release.csv"));
    const CaseTable reread = CaseTable::parse(parsed.to_csv());
    ASSERT_EQ(reread.columns(), parsed.columns());
    ASSERT_EQ(reread.row_count(), parsed.row_count());
    for (int r = 0; r < parsed.row_count(); ++r) {
        for (int c = 0; c < parsed.column_count(); ++c) {
            // "600" comes back as "600.0": the same value, no longer an integer literal.
            EXPECT_EQ(reread.cell(r, c).kind, parsed.cell(r, c).kind) << r << "," << c;
            EXPECT_EQ(reread.cell(r, c).value(), parsed.cell(r, c).value()) << r << "," << c;
            EXPECT_EQ(reread.cell(r, c).text, parsed.cell(r, c).text) << r << "," << c;
        }
    }
    EXPECT_EQ(CaseTable::parse(reread.to_csv()), reread); // stable from the second write on

    EXPECT_EQ(parsed.cell(0, "Name").text, "00123");
    EXPECT_EQ(parsed.cell(1, "Name").text, "1e5");
    EXPECT_EQ(parsed.cell(2, "Name"), Cell::of_text(""));
    EXPECT_EQ(parsed.cell(2, "Modifiers").text, "CC, R");
    EXPECT_EQ(parsed.cell(0, "Cortex").kind, Cell::Kind::Empty);
    EXPECT_EQ(parsed.cell(1, "Cortex").text, "n/a");
    EXPECT_EQ(parsed.cell(1, "Main wound").value(), 100.0);

    // Cells that need quoting, including line breaks, survive a round trip.
    const CaseTable fresh = new_rows_table();
    const CaseTable back = CaseTable::parse(fresh.to_csv("\r\n"));
    EXPECT_EQ(back.cell(1, "Name").text, "Doe, \"J\"");
    EXPECT_EQ(back.cell(2, "Name").text, "two\nlines");
    EXPECT_EQ(back.cell(0, "Total time").value(), 734.5);
}

TEST(CaseTableRead, LineEndsBlankLinesAndByteOrderMark)
{
    const CaseTable expected = CaseTable::parse("Name,X\na,1\nb,2\n");
    const QByteArray variants[] = {
        "Name,X\r\na,1\r\nb,2\r\n", // CR LF
        "Name,X\na,1\nb,2", // no final line end
        "Name,X\na,1\nb,2\n\n", // trailing empty line is not a row
        "Name,X\ra,1\rb,2\r", // lone CR
        "\xEF\xBB\xBFName,X\na,1\nb,2\n", // byte-order mark from other programs
        "Name,X\na,1\n\nb,2\n", // blank line between rows
    };
    for (const QByteArray &csv : variants)
        EXPECT_EQ(CaseTable::parse(csv), expected) << csv.toStdString();

    // Only the file's first three bytes are a byte-order mark: a U+FEFF that begins a cell
    // or a column name is part of it and is written back, so the next save keeps the table.
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray inner = "Name," + bom + "X,Quads\n" + bom + "0042,a,1.5\nb,c," + bom + "0\n";
    const CaseTable kept = CaseTable::parse(inner);
    EXPECT_EQ(kept.columns().at(1), QStringLiteral("\uFEFFX"));
    EXPECT_EQ(kept.cell(0, "Name").text, QStringLiteral("\uFEFF0042"));
    EXPECT_EQ(kept.to_csv("\n"), inner);
    EXPECT_EQ(CaseTable::parse(kept.to_csv("\n")).to_csv("\n"), inner);
    // In the first column name it is quoted, or the file would begin with a byte-order mark.
    const CaseTable first = CaseTable::parse("\n" + bom + "Name,X\na,1\n");
    EXPECT_EQ(first.columns().at(0), QStringLiteral("\uFEFFName"));
    EXPECT_EQ(first.to_csv("\n"), "\"" + bom + "Name\",X\na,1\n");
    EXPECT_EQ(CaseTable::parse(first.to_csv("\n")), first);

    // An empty last cell at the very end of the file is still a cell.
    const CaseTable cut = CaseTable::parse("Name,X\na,");
    EXPECT_EQ(cut, CaseTable::parse("Name,X\na,\n"));
    EXPECT_EQ(cut.cell(0, "X").kind, Cell::Kind::Empty);

    // Quotes: doubled quotes, separators and line breaks inside.
    const CaseTable q = CaseTable::parse("Name,X\n\"a,\"\"b\"\"\r\nc\",1\n");
    EXPECT_EQ(q.cell(0, "Name").text, "a,\"b\"\r\nc");
    // Text after a closing quote is taken as it stands, as other CSV readers do.
    EXPECT_EQ(CaseTable::parse("Name,X\n\"ab\"c,1\n").cell(0, "Name").text, "abc");

    // A one-column table with an empty cell does not turn into a blank line.
    CaseTable one({"Name"});
    one.add_row();
    EXPECT_EQ(one.to_csv("\n"), "Name\n\"\"\n");
    EXPECT_EQ(CaseTable::parse(one.to_csv()), one);
}

TEST(CaseTableRead, DamagedInputIsRefusedWithItsLine)
{
    struct Case
    {
        QByteArray csv;
        const char *message_part;
    };
    const Case cases[] = {
        {"Name,X\n\"abc,1\n", "line 2 is never closed"},
        {"Name,X\na,1\n\"x\ny\",1\nb,1,2\n", "line 5 has 3 field(s), the header 2"},
        {"Name,X\na,1\nb\n", "line 3 has 1 field(s)"},
        {"Name,X\na,\xff\n", "line 2 holds bytes that are not UTF-8"},
        {"Name,X\na,1\nb,\xc0\xaf\n", "line 3"}, // overlong encoding
        {"Name,X\n\xed\xa0\x80,1\n", "not UTF-8"}, // encoded surrogate
        {"Name,X\na,1\n\xe2\x82", "line 3"}, // cut short at the end
        {"", "no header"},
        {"\r\n\n", "no header"},
        {"Name,X,Name\n", "\"Name\" appears twice"},
    };
    for (const Case &c : cases) {
        try {
            CaseTable::parse(c.csv);
            ADD_FAILURE() << "accepted: " << c.csv.toStdString();
        } catch (const tvm::Error &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message_part)))
                << e.message().toStdString();
        }
    }
}

TEST(CaseTableCells, ColumnsRowsAndValues)
{
    CaseTable t({"Name", "Rhexis"});
    const int r = t.add_row();
    EXPECT_EQ(t.cell(r, "Name"), Cell::of_text("")); // identity cells start as empty text
    EXPECT_EQ(t.cell(r, "Rhexis").kind, Cell::Kind::Empty);
    EXPECT_EQ(t.cell(r, "Cortex").kind, Cell::Kind::Empty); // missing column reads empty
    EXPECT_THROW(t.cell(5, "Cortex"), std::out_of_range);

    t.set_cell(r, "Cortex", Cell::fixed(12.345, 2)); // appends the column
    EXPECT_EQ(t.columns(), (QStringList {"Name", "Rhexis", "Cortex"}));
    EXPECT_EQ(t.cell(r, "Cortex").text, "12.35");
    t.add_column("Surgical Mode");
    EXPECT_EQ(t.cell(r, "Surgical Mode"), Cell::of_text(""));
    t.add_column("Name"); // exists: nothing changes
    EXPECT_EQ(t.column_count(), 4);

    const CaseTable parsed = CaseTable::parse("Name,Rhexis\n1,30\n2,\n3,n/a\n4,29.5\n");
    EXPECT_EQ(parsed.numbers("Rhexis"), (std::vector<double> {30, 29.5}));
    EXPECT_EQ(parsed.numbers("Nope"), std::vector<double> {});
    EXPECT_EQ(Cell::fixed(83.2, 2).value(), 83.2);
    EXPECT_EQ(Cell::of_text("n/a").value(), std::nullopt);
    EXPECT_EQ(Cell::of_number(std::nan("")).value(), std::nullopt);
}

TEST(StepColumns, MapsTheTwoRenamedStepsOnly)
{
    EXPECT_EQ(tvm::step_to_csv_col("Phaco"), "Quads");
    EXPECT_EQ(tvm::step_to_csv_col("Hydrate/Check wounds"), "Check wounds");
    EXPECT_EQ(tvm::step_to_csv_col("Rhexis"), "Rhexis");
    EXPECT_EQ(tvm::step_to_csv_col("phaco"), "phaco");
    EXPECT_EQ(tvm::STEP_TO_CSV_COLUMN.size(), 2);
}
