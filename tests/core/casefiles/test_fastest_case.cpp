// Finding the fastest saved case of a procedure and its video.
#include "base/app_paths.h"
#include "core/casefiles/case_folder.h"
#include "core/casefiles/fastest_case.h"
#include "test_support.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tvm;

namespace {

// A master table: Name, Date, Eye, Modifiers, Total time; a total of "" leaves the cell empty.
CaseTable table_of(const std::vector<std::array<QString, 5>> &rows)
{
    CaseTable table(QStringList {"Name", "Date", "Eye", "Modifiers", "Total time"});
    for (const auto &r : rows) {
        const int i = table.add_row();
        for (int c = 0; c < 4; ++c)
            table.set_cell(i, c, Cell::of_text(r[std::size_t(c)]));
        bool ok = false;
        const double total = r[4].toDouble(&ok);
        table.set_cell(i, 4,
                       ok                   ? Cell::of_number(total)
                           : r[4].isEmpty() ? Cell::empty()
                                            : Cell::of_text(r[4]));
    }
    return table;
}

// The case folder a save would have made, with its video and optionally its case file.
QString save_case_folder(const QString &name, const QByteArray &case_file = {})
{
    const QString folder = create_case_folder(name);
    test::write_file(folder + "/" + name + ".mp4", "video");
    if (!case_file.isEmpty())
        test::write_file(folder + "/" + name + ".casedata", case_file);
    return folder;
}

} // namespace

TEST(FastestCase, StatusWithoutACandidate)
{
    test::ScopedDataDir data;
    struct Case
    {
        const char *what;
        std::optional<CaseTable> table;
        QString modifier;
        const char *status;
    };
    const Case cases[] = {
        {"no table", std::nullopt, "", "No records found"},
        {"header only", table_of({}), "", "No records found"},
        {"no totals column", CaseTable(QStringList {"Name", "Date"}), "", "No records found"},
        {"other modifier", table_of({{"1", "2026-01-02", "OD", "CC", "300"}}), "CCR",
         "No matching cases"},
        {"no numeric total",
         table_of({{"1", "2026-01-02", "OD", "", "n/a"}, {"2", "2026-01-03", "OS", "", ""}}), "",
         "Fastest video not found"},
        {"no video saved", table_of({{"1", "2026-01-02", "OD", "", "300"}}), "",
         "Fastest video not found"},
    };
    for (const Case &c : cases) {
        const FastestCase found = find_fastest_case(c.table, c.modifier);
        EXPECT_EQ(found.status_text(), c.status) << c.what;
        EXPECT_NE(found.outcome, FastestCase::Outcome::Found) << c.what;
    }
    // A table with rows but no "Total time" column has no data to compare.
    CaseTable no_totals(QStringList {"Name", "Date", "Eye", "Modifiers"});
    no_totals.add_row();
    EXPECT_EQ(find_fastest_case(no_totals, "").status_text(), "No data");
}

TEST(FastestCase, SmallestTotalOfTheModifierFirstInFileOrder)
{
    test::ScopedDataDir data;
    const CaseTable table = table_of({
        {"slow", "2026-01-01", "OD", "CC", "400"},
        {"other", "2026-01-02", "OD", "X", "100"}, // fastest, but another procedure
        {"first", "2026-01-03", "OS", " CC ", "250.5"},
        {"tie", "2026-01-04", "OD", "CC", "250.5"},
        {"text", "2026-01-05", "OD", "CC", "n/a"},
    });
    save_case_folder("[CC] 2026-01-04 tie[OD]");
    const QString folder = save_case_folder("[CC] 2026-01-03 first[OS]",
                                            R"({"video": {"path": "x", "crop_start": 1.5}})");
    const FastestCase found = find_fastest_case(table, "CC");
    ASSERT_EQ(found.outcome, FastestCase::Outcome::Found);
    EXPECT_EQ(found.status_text(), "Comparing to: [CC] 2026-01-03 first[OS]");
    EXPECT_EQ(found.video_path, folder + "/[CC] 2026-01-03 first[OS].mp4");
    EXPECT_DOUBLE_EQ(found.crop_start, 1.5);
}

// The standard procedure's folders have no modifier prefix; names with characters no file
// system accepts are found under the replaced name that saving used; an unreadable case
// file leaves the case start at 0.
TEST(FastestCase, FolderNamedAsSavingNamedIt)
{
    test::ScopedDataDir data;
    const QString name = case_folder_name(CaseFields {"2026-02-03", "", "12/34", "OD"});
    EXPECT_EQ(name, " 2026-02-03 12_34[OD]");
    save_case_folder(name, "{not json");
    const FastestCase found
        = find_fastest_case(table_of({{"12/34", "2026-02-03", "OD", "", "99"}}), "");
    ASSERT_EQ(found.outcome, FastestCase::Outcome::Found);
    EXPECT_EQ(found.name, name);
    EXPECT_DOUBLE_EQ(found.crop_start, 0.0);
}
