/*
 * Works out averages, bests and totals from small case tables and checks when a load may be
 * answered from the cache. A test writes a CSV into a temporary directory, passes its path, a list
 * of step names and the fixture's reader to load_stats, then queries the same object for numbers
 * and display text. The returned outcome separates a fresh computation, a cached answer and a load
 * without data, and the reader's call count backs that up. The queries answer from the latest
 * load, so load_stats has to come first.
 */
#include "core/timing/step_statistics.h"
#include "test_support.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tvm {
namespace {

// A master case table on disk; the reader parses the file it finds (plain, else the
// ".enc" twin, whose bytes here are plain CSV too) and counts its calls.
class StatsFixture : public ::testing::Test
{
protected:
    // Must stay declared before master: members are initialised in declaration order, and master
    // takes its path from this directory.
    QTemporaryDir dir;
    QString master = dir.filePath(QStringLiteral("all_cases.csv"));
    // A load answered from the cache must leave this number unchanged; a recomputation raises it
    // by one.
    int reads = 0;
    // Captures this, so it must not outlive the fixture. With both files on disk the plain one
    // wins, because it comes first in the list; with neither, the empty optional stands for a
    // table that can't be read.
    CaseTableReader reader = [this](const QString &path) -> std::optional<CaseTable> {
        ++reads;
        for (const QString &p : {path, path + QStringLiteral(".enc")})
            if (QFile::exists(p))
                return CaseTable::parse(test::read_file(p));
        return std::nullopt;
    };
    // GoogleTest builds a new fixture for each test, so no test inherits statistics or a cache key
    // from another.
    StepStatistics stats;

    void write(const QString &path, const QByteArray &csv) { test::write_file(path, csv); }
    // Moves the modification time relative to now, not to the file's old time. A shift of some
    // seconds makes the stamp differ from one just written, even on a file system with coarse time
    // stamps. A failed ASSERT here returns from this helper only; the calling test runs on.
    void touch(const QString &path, int seconds_later)
    {
        QFile f(path);
        // setFileTime works on an open file, and ReadWrite opens it without truncating, so the
        // content stays as it was.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(seconds_later),
                                  QFileDevice::FileModificationTime));
    }
};

// Builds a table with one data column, one row per cell, each row named x. Cells go in unquoted,
// so a cell with a comma would shift into another column.
QByteArray column_csv(const QString &column, const QList<QByteArray> &cells)
{
    QByteArray csv = "Name," + column.toUtf8() + "\n";
    for (const QByteArray &c : cells)
        csv += "x," + c + "\n";
    return csv;
}

// Loads a good table first, so that the empty results afterwards prove the old values were dropped
// and not merely never set.
TEST_F(StatsFixture, HeaderOnlyOrMissingTableClearsEverything)
{
    // One row makes each mean equal to its cell: 30 shows as 30.00s, and 300 s as 5:00.
    write(master, "Name,Date,Rhexis,Total time\nA,2024-01-01,30,300\n");
    const QStringList steps {QStringLiteral("Rhexis")};
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Computed);
    EXPECT_EQ(stats.avg_cell_text(QStringLiteral("Rhexis"), false), QStringLiteral("30.00s"));
    EXPECT_EQ(stats.total_line_text(false), QStringLiteral("avg total: 5:00"));

    // Switching to a new, empty table clears what the old one gave.
    const QString empty = dir.filePath(QStringLiteral("all_cases_new.csv"));
    write(empty, "Name,Date,Rhexis,Total time\n");
    // The file exists and has the right columns, yet without a data row it counts as no data.
    EXPECT_EQ(stats.load_stats(empty, steps, reader), StepStatistics::Outcome::NoData);
    EXPECT_EQ(stats.get(QStringLiteral("Rhexis")), StepStats {});
    EXPECT_EQ(stats.avg_cell_text(QStringLiteral("Rhexis"), false), QStringLiteral("-"));
    EXPECT_EQ(stats.best_cell_text(QStringLiteral("Rhexis")), QStringLiteral("-"));
    EXPECT_EQ(stats.total_line_text(false), QStringLiteral("avg total: -"));
    // With no totals the best-ten mode falls back to the plain wording; the "best 10" label
    // appears only once there is a value, as the next test shows.
    EXPECT_EQ(stats.total_line_text(true), QStringLiteral("avg total: -"));
    // A load without data leaves no key, so nothing remains that a later load could match as
    // cached.
    EXPECT_FALSE(stats.cache_key());

    // A path with neither a plain file nor a twin ends in the same outcome as a header without
    // rows.
    EXPECT_EQ(stats.load_stats(dir.filePath(QStringLiteral("none.csv")), steps, reader),
              StepStatistics::Outcome::NoData);
    // The requested step keeps an entry even without data, so the table of steps has one row with
    // empty values, not zero rows.
    EXPECT_EQ(stats.stats().size(), 1u);
}

// Blank cells and n/a are left out of both the sum and the count; counting them as zero would drag
// the averages down and make every best 0.
TEST_F(StatsFixture, SkipsNonNumericCellsAndTakesTheTenBest)
{
    // Rhexis: 7 numbers among junk; Hydro: 12 numbers; Cracks: nothing numeric.
    write(master,
          "Name,Rhexis,Hydro,Cracks,Total time\n"
          "a,10,1,n/a,100\n"
          "b,n/a,2,,200\n"
          "c,20,3,,n/a\n"
          "d,,4,,\n"
          "e,30,5,,400\n"
          "f,40,6,,\n"
          "g,50,7,,\n"
          "h,60,8,,\n"
          "i,70,9,,\n"
          "j,,10,,\n"
          "k,,11,,\n"
          "l,,12,,\n");
    // IOL is requested although the table has no such column; that must give empty statistics, not
    // a failed load.
    stats.load_stats(master,
                     {QStringLiteral("Rhexis"), QStringLiteral("Hydro"), QStringLiteral("Cracks"),
                      QStringLiteral("IOL")},
                     reader);
    const StepStats rhexis = stats.get(QStringLiteral("Rhexis"));
    // The seven numbers 10 to 70 add up to 280, and 280 / 7 = 40. Dividing by all twelve rows
    // would give 23.3.
    EXPECT_DOUBLE_EQ(*rhexis.avg, 40.0);
    EXPECT_DOUBLE_EQ(*rhexis.avg_best10, 40.0); // fewer than ten: all of them
    EXPECT_DOUBLE_EQ(*rhexis.best, 10.0);
    const StepStats hydro = stats.get(QStringLiteral("Hydro"));
    // 1 to 12 add up to 78, and 78 / 12 = 6.5; without 11 and 12 it is 55 / 10 = 5.5.
    EXPECT_DOUBLE_EQ(*hydro.avg, 6.5);
    EXPECT_DOUBLE_EQ(*hydro.avg_best10, 5.5); // mean of 1..10
    EXPECT_DOUBLE_EQ(*hydro.best, 1.0);
    // Without a single number the result equals a default StepStats, whose optionals are empty, so
    // callers must check before dereferencing.
    EXPECT_EQ(stats.get(QStringLiteral("Cracks")), StepStats {});
    EXPECT_EQ(stats.get(QStringLiteral("IOL")), StepStats {}); // no such column
    // A name that was never passed to load_stats gets the same empty answer, so get needs no prior
    // check for the step.
    EXPECT_EQ(stats.get(QStringLiteral("Unknown")), StepStats {});
    // Totals are averaged over the rows that have one: 100, 200 and 400. That is 233.33 s, shown
    // with the fraction cut off as 3:53.
    EXPECT_DOUBLE_EQ(*stats.avg_total_time(), 700.0 / 3);
    EXPECT_EQ(stats.total_line_text(false), QStringLiteral("avg total: 3:53"));
    EXPECT_EQ(stats.total_line_text(true), QStringLiteral("avg best 10 total: 3:53"));
    EXPECT_EQ(stats.avg_cell_text(QStringLiteral("Hydro"), true), QStringLiteral("5.50s"));
    // The flag picks the average to compare with: false takes the plain 6.5, where true would ask
    // for the best-ten average.
    EXPECT_DOUBLE_EQ(*stats.comparison_value(QStringLiteral("Hydro"), false), 6.5);
}

// The best-ten average takes the ten smallest values: all of them up to ten, and from the
// eleventh on the largest are left out, whatever the order of the rows.
TEST_F(StatsFixture, BestTenBoundaryAtNineTenAndElevenValues)
{
    // Rhexis: 9 values; Hydro: exactly 10; Cracks: 11, the largest (110) in the first row;
    // Total time: 11, the largest (1100) in the first row.
    write(master,
          "Name,Rhexis,Hydro,Cracks,Total time\n"
          "a,9,5,110,1100\n"
          "b,1,50,5,50\n"
          "c,8,10,50,500\n"
          "d,2,45,10,100\n"
          "e,7,15,45,450\n"
          "f,3,40,15,150\n"
          "g,6,20,40,400\n"
          "h,4,35,20,200\n"
          "i,5,25,35,350\n"
          "j,,30,25,250\n"
          "k,,,30,300\n");
    stats.load_stats(master,
                     {QStringLiteral("Rhexis"), QStringLiteral("Hydro"), QStringLiteral("Cracks")},
                     reader);
    struct Case
    {
        const char *step;
        double avg;
        double best10;
        double best;
    };
    // Hydro holds 5 to 50 in steps of five: 275 / 10 = 27.5 in both averages. Cracks adds 110,
    // which lifts only the plain average, to 385 / 11 = 35.
    const Case cases[] = {
        {"Rhexis", 5.0, 5.0, 1.0}, // 1..9
        {"Hydro", 27.5, 27.5, 5.0}, // ten values: all of them
        {"Cracks", 35.0, 27.5, 5.0}, // (275 + 110) / 11, and 110 left out
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        const StepStats s = stats.get(QString::fromLatin1(c.step));
        // Dereferencing an empty optional is undefined behaviour, so a missing value has to end
        // the test here, before the comparisons below.
        ASSERT_TRUE(s.avg && s.avg_best10 && s.best);
        EXPECT_DOUBLE_EQ(*s.avg, c.avg);
        EXPECT_DOUBLE_EQ(*s.avg_best10, c.best10);
        EXPECT_DOUBLE_EQ(*s.best, c.best);
    }
    EXPECT_EQ(stats.avg_cell_text(QStringLiteral("Cracks"), true), QStringLiteral("27.50s"));
    EXPECT_EQ(stats.avg_cell_text(QStringLiteral("Cracks"), false), QStringLiteral("35.00s"));
    // Totals: mean 3850 / 11 = 350 s, the ten best 2750 / 10 = 275 s.
    EXPECT_DOUBLE_EQ(*stats.avg_total_time(), 350.0);
    EXPECT_DOUBLE_EQ(*stats.avg_best10_total_time(), 275.0);
    EXPECT_EQ(stats.total_line_text(false), QStringLiteral("avg total: 5:50"));
    EXPECT_EQ(stats.total_line_text(true), QStringLiteral("avg best 10 total: 4:35"));
}

// The step names on screen and the column names in the table differ for some steps. The 999 values
// in a column really called Phaco are bait: reading them would give 999 instead of (100 + 200) / 2
// = 150.
TEST_F(StatsFixture, PhacoAndQuadsBothReadTheQuadsColumn)
{
    write(master, "Name,Quads,Check wounds,Phaco\nA,100,20,999\nB,200,40,999\n");
    stats.load_stats(
        master,
        {QStringLiteral("Phaco"), QStringLiteral("Quads"), QStringLiteral("Hydrate/Check wounds")},
        reader);
    EXPECT_DOUBLE_EQ(*stats.get(QStringLiteral("Phaco")).avg, 150.0);
    EXPECT_DOUBLE_EQ(*stats.get(QStringLiteral("Quads")).avg, 150.0);
    // This step reads the column "Check wounds", whose smaller cell is 20.
    EXPECT_DOUBLE_EQ(*stats.get(QStringLiteral("Hydrate/Check wounds")).best, 20.0);
    // The table has no Total time column, and the total is not made up from the step columns.
    EXPECT_FALSE(stats.avg_total_time());
}

// The cached answer depends on the table's path, the step list and the modification time together;
// a change in the list or the time must bring the reader back.
TEST_F(StatsFixture, UnchangedTableIsNotReadAgain)
{
    write(master, column_csv(QStringLiteral("Rhexis"), {"10", "20"}));
    const QStringList steps {QStringLiteral("Rhexis")};
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Computed);
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Cached);
    EXPECT_EQ(reads, 1);

    // Another step list recomputes.
    EXPECT_EQ(stats.load_stats(master, steps + QStringList {QStringLiteral("Hydro")}, reader),
              StepStatistics::Outcome::Computed);
    // Hydro has no column here, yet the changed list alone forces a new read, since the entries
    // belong to the list they were computed for.
    EXPECT_EQ(reads, 2);

    // A new modification time recomputes and sees the new content.
    write(master, column_csv(QStringLiteral("Rhexis"), {"40"}));
    // Rewriting the file may land within the same clock tick as the first write; the shift of 5 s
    // makes the new time stamp certain to differ.
    touch(master, 5);
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Computed);
    EXPECT_DOUBLE_EQ(*stats.get(QStringLiteral("Rhexis")).avg, 40.0);
    EXPECT_EQ(reads, 3);
}

// With no plain file the modification time has to come from the twin; otherwise a changed twin
// would go on being answered from the cache.
TEST_F(StatsFixture, EncryptedTwinDrivesTheCacheWhenAlone)
{
    const QString twin = master + QStringLiteral(".enc");
    write(twin, column_csv(QStringLiteral("Rhexis"), {"10"}));
    const QStringList steps {QStringLiteral("Rhexis")};
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Computed);
    ASSERT_TRUE(stats.cache_key());
    // The key holds the path the caller asked for, not the .enc path the bytes came from.
    EXPECT_EQ(stats.cache_key()->path, master);
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Cached);
    EXPECT_EQ(reads, 1);

    touch(twin, 10);
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Computed);
    EXPECT_EQ(reads, 2);
}

// While encryption is on the twin is the data even with a plain leftover beside it: a new
// twin must not be hidden by the unchanged leftover.
TEST_F(StatsFixture, ANewTwinRecomputesBesideAnUnchangedPlainLeftover)
{
    const QString twin = master + QStringLiteral(".enc");
    write(master, column_csv(QStringLiteral("Rhexis"), {"10"}));
    write(twin, column_csv(QStringLiteral("Rhexis"), {"20"}));
    const QStringList steps {QStringLiteral("Rhexis")};
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Computed);
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Cached);

    // Only the twin's time moves; the plain file keeps its own. The reader still parses the plain
    // file first, so this test looks at outcomes and read counts, not at the averages.
    touch(twin, 10);
    EXPECT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Computed);
    EXPECT_EQ(reads, 2);
}

// Phaco again takes its times from the Quads column, so it has history although no table here
// names it.
TEST_F(StatsFixture, SumOfBestAndPossibleTimeSavePerStep)
{
    const QStringList steps {QStringLiteral("Rhexis"), QStringLiteral("Phaco"),
                             QStringLiteral("Hydro")};
    struct Case
    {
        const char *what;
        QByteArray csv;
        // Holds, in this order, the rows per step (name, best, average, possible saving), the sum
        // of the bests, the number of steps without history and the best saved total.
        SumOfBest want;
    };
    // In the first case Rhexis averages (30 + 25 + 35) / 3 = 30 with best 25, so 5 s can be saved.
    // The bests give 25 + 180 + 10 = 215. The best total, 540, comes from one real case and so
    // need not match that sum.
    const Case cases[] = {
        {"every step timed",
         "Name,Total time,Rhexis,Quads,Hydro\n"
         "a,600,30,200,10\n"
         "b,540,25,180,14\n"
         "c,n/a,35,220,12\n",
         {{{"Rhexis", 25.0, 30.0, 5.0}, {"Phaco", 180.0, 200.0, 20.0}, {"Hydro", 10.0, 12.0, 2.0}},
          215.0,
          0,
          540.0}},
        {"a step without history is left out of the sum and counted",
         "Name,Total time,Rhexis,Quads\n"
         "a,600,30,200\n"
         "b,,20,\n",
         {{{"Rhexis", 20.0, 25.0, 5.0},
           {"Phaco", 200.0, 200.0, 0.0},
           {"Hydro", std::nullopt, std::nullopt, std::nullopt}},
          220.0,
          1,
          600.0}},
        // Three times 0.7 average to just below 0.7: no negative saving.
        {"equal times save nothing",
         "Name,Rhexis\n"
         "a,0.7\n"
         "b,0.7\n"
         "c,0.7\n",
         {{{"Rhexis", 0.7, 0.7 * 3 / 3, 0.0},
           {"Phaco", std::nullopt, std::nullopt, std::nullopt},
           {"Hydro", std::nullopt, std::nullopt, std::nullopt}},
          0.7,
          2,
          std::nullopt}},
        {"no saved case",
         "Name,Total time,Rhexis\n",
         {{{"Rhexis", std::nullopt, std::nullopt, std::nullopt},
           {"Phaco", std::nullopt, std::nullopt, std::nullopt},
           {"Hydro", std::nullopt, std::nullopt, std::nullopt}},
          std::nullopt,
          3,
          std::nullopt}},
    };
    // Average minus best would come out slightly below zero here, so the expected saving of
    // exactly 0.0 holds only with a lower limit at zero.
    ASSERT_LT(0.7 * 3 / 3, 0.7); // the rounding the third case relies on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(master, c.csv);
        // All cases share one path and one step list, so only the time stamp can tell them apart.
        // reads grows with each computed load, which pushes the stamp further ahead each round.
        touch(master, int(reads) + 1); // a new time stamp: computed afresh
        stats.load_stats(master, steps, reader);
        EXPECT_EQ(stats.sum_of_best(steps), c.want);
        EXPECT_EQ(stats.best_total_time(), c.want.best_total);
    }
}

TEST_F(StatsFixture, AddedStepGetsAnEmptyEntryOnce)
{
    write(master, column_csv(QStringLiteral("Rhexis"), {"10"}));
    stats.load_stats(master, {QStringLiteral("Rhexis")}, reader);
    // Rhexis already has statistics; ensure_entry must leave them alone, or adding a step would
    // wipe its average of 10.
    stats.ensure_entry(QStringLiteral("Rhexis"));
    EXPECT_DOUBLE_EQ(*stats.get(QStringLiteral("Rhexis")).avg, 10.0);
    // A step added after the load gets an entry without the table being read again.
    stats.ensure_entry(QStringLiteral("Vitrectomy"));
    EXPECT_EQ(stats.stats().count(QStringLiteral("Vitrectomy")), 1u);
}

} // namespace
} // namespace tvm

namespace tvm {
namespace {

// The live comparison ignores what the surgeon marked atypical: a marked case not at all,
// a marked step's time and its case's total not at all; the other steps of that case count.
TEST_F(StatsFixture, AtypicalTimesSetNoAverageAndNoBest)
{
    // The last cell is a JSON object mapping a step to its reason. CSV doubles the quotes inside a
    // quoted cell, so it parses to {"Rhexis":"torn capsule"}.
    write(master,
          "Name,Date,Total time,Rhexis,Quads,Atypical,Atypical steps\n"
          "A,2024-01-01,300,30,100,,\n"
          "B,2024-01-02,200,10,50,dropped nucleus,\n"
          "C,2024-01-03,900,5,120,,\"{\"\"Rhexis\"\":\"\"torn capsule\"\"}\"\n");
    const QStringList steps {QStringLiteral("Rhexis"), QStringLiteral("Phaco")};
    ASSERT_EQ(stats.load_stats(master, steps, reader), StepStatistics::Outcome::Computed);
    // Only row A is left: B is marked as a whole case, and C's 5 s is marked as a step. Counting
    // either would lower the best from 30.
    EXPECT_EQ(stats.get(QStringLiteral("Rhexis")), (StepStats {30.0, 30.0, 30.0}));
    // A gives 100 and C gives 120, since C's mark concerns Rhexis alone. The fields stand in the
    // order average, best, best-ten average.
    EXPECT_EQ(stats.get(QStringLiteral("Phaco")), (StepStats {110.0, 100.0, 110.0}));
    // B's 200 s and C's 900 s both drop out. C's total contains the marked step, so it is left out
    // even though its Phaco time counts.
    EXPECT_EQ(stats.best_total_time(), 300.0);
    EXPECT_EQ(stats.avg_total_time(), 300.0);
}

} // namespace
} // namespace tvm
