/*
 * Follows a timing session from the first mark to the summary, and checks how a split is judged
 * against earlier cases. Each mark closes the running step, and its end time becomes the start of
 * the next; undo, reorder and reset have to keep the records, the current step and that start time
 * in agreement. The efficiency tests combine a session with statistics loaded from a small table
 * written for the purpose.
 */
#include "core/timing/timing_session.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tvm {
namespace {

const QString DATE = QStringLiteral("2024-05-01");
const QString OD = QStringLiteral("OD");
// The blanks at both ends are deliberate: a record has to carry the text exactly as passed,
// untrimmed.
const QString MOD = QStringLiteral(" Toric ");

// Statistics with given best values (avg = 2 x best, best-ten average = 1.5 x best).
StepStatistics stats_with(const QList<std::pair<QString, double>> &bests)
{
    // Each step gets two cells, its best and three times that. A best of 270 gives 270 and 810,
    // with a plain average of 540.
    QByteArray header = "Name";
    QByteArray r1 = "a", r2 = "b";
    for (const auto &[step, best] : bests) {
        header += "," + step.toUtf8();
        r1 += "," + QByteArray::number(best);
        r2 += "," + QByteArray::number(best * 3);
    }
    // The directory is deleted when this function returns. That does no harm, because load_stats
    // reads the table before then and the returned object carries the results.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    test::write_file(path, header + "\n" + r1 + "\n" + r2 + "\n");
    StepStatistics stats;
    // Keeps the order of the given pairs, so the names asked for match the header columns built
    // above.
    QStringList steps;
    for (const auto &b : bests)
        steps << b.first;
    stats.load_stats(path, steps,
                     [](const QString &p) { return CaseTable::parse(test::read_file(p)); });
    return stats;
}

// Both limits are strict: a split has to be below the best to be a new best, and below the
// comparison value to be faster.
TEST(SplitJudgement, BoundariesInBothModes)
{
    // best 40, best-ten 50, avg 60
    struct Case
    {
        double d;
        // Chooses the comparison value: 50 for the best-ten average, 60 for the plain one. A split
        // of 55 therefore changes its verdict with the mode.
        bool best10;
        SplitVerdict expected;
    };
    const Case cases[] = {
        {40.0, false, SplitVerdict::Faster}, // equal to the best is not gold
        {39.99, false, SplitVerdict::NewBest},
        {59.9, false, SplitVerdict::Faster},
        {60.0, false, SplitVerdict::Slower}, // zero difference is not faster
        {55.0, false, SplitVerdict::Faster},
        {55.0, true, SplitVerdict::Slower}, // between the two averages
        {49.0, true, SplitVerdict::Faster},
        {39.0, true, SplitVerdict::NewBest},
    };
    for (const Case &c : cases) {
        const double v = c.best10 ? 50.0 : 60.0;
        EXPECT_EQ(judge_split(c.d, v, 40.0), c.expected) << c.d << " best10=" << c.best10;
    }
    // Without a comparison value there is no verdict, even though 1 s would beat the best of 40.
    EXPECT_EQ(judge_split(1.0, std::nullopt, 40.0), SplitVerdict::NoComparison);
    // A new best needs an old one to beat; without it, 1 s against 60 is merely faster.
    EXPECT_EQ(judge_split(1.0, 60.0, std::nullopt), SplitVerdict::Faster);

    const QColor neutral = split_colours::NEUTRAL_NIGHT;
    EXPECT_EQ(verdict_colour(SplitVerdict::NoComparison, true, neutral), QColor("#cccccc"));
    EXPECT_EQ(verdict_colour(SplitVerdict::NoComparison, false, neutral), QColor("#ffffff"));
    EXPECT_EQ(verdict_colour(SplitVerdict::NewBest, true, neutral), QColor("#FFD700"));
    EXPECT_EQ(verdict_colour(SplitVerdict::Faster, false, neutral), QColor("#40ff40"));
    EXPECT_EQ(verdict_colour(SplitVerdict::Slower, true, neutral), QColor("#ff4040"));
}

TEST(TimingSession, MarkingAllStepsAndTheSummary)
{
    TimingSession s;
    s.set_steps({QStringLiteral("Main wound"), QStringLiteral("Rhexis")});
    // The clock need not start at zero: the first step's duration counts from here, 47.21 - 2.0 =
    // 45.21.
    s.set_step_start(2.0);
    EXPECT_EQ(s.running_step(), QStringLiteral("Main wound"));
    // The expected duration is written as the same subtraction, since records are compared exactly
    // and a literal 45.21 might differ in the last bit.
    const StepRecord first = s.mark(DATE, OD, MOD, 47.21);
    EXPECT_EQ(first,
              (StepRecord {DATE, OD, MOD, QStringLiteral("Main wound"), 2.0, 47.21, 47.21 - 2.0}));
    EXPECT_EQ(s.current_step(), 1);
    EXPECT_DOUBLE_EQ(s.step_start(), 47.21);
    s.mark(DATE, OD, MOD, 108.21);
    EXPECT_TRUE(s.all_done());
    // After the last mark the current step lies past the end of the list, and running_step answers
    // with an empty name instead of reading beyond it.
    EXPECT_TRUE(s.running_step().isEmpty());

    // Deliberately out of time order. The two notes at 70.0 must keep their given order, which
    // takes a stable sort.
    std::vector<Annotation> notes {
        {70.0, QStringLiteral("late"), false, {}, {}},
        {std::nullopt, QStringLiteral("no time"), false, {}, {}},
        {1.0, QStringLiteral("before start"), false, {}, {}},
        {70.0, QStringLiteral("late too"), false, QStringLiteral("ai_coach"),
         QStringLiteral("full_case")},
    };
    // The second argument is the start that note times are counted from: 70 - 2 = 68 s reads 1:08.
    // The note at 1.0 would be negative and shows 0:00; the one without a time comes first. The
    // total is 45.21 + 61 = 106.21 s.
    EXPECT_EQ(s.summary_text(notes, 2.0),
              QStringLiteral("Total surgery time: 1:46\n"
                             "\n"
                             "Main wound: 45.21s\n"
                             "Rhexis: 61.00s\n"
                             "\n"
                             "--- Annotations ---\n"
                             "\n[0:00] no time\n"
                             "\n[0:00] before start\n"
                             "\n[1:08] late\n"
                             "\n[1:08] late too"));
    // Tab-separated so that it pastes into neighbouring cells: the total first, then each duration
    // in step order with one decimal.
    EXPECT_EQ(s.spreadsheet_text(), QStringLiteral("1:46\t45.2\t61.0"));
    EXPECT_EQ(TimingSession().summary_text({}, 0.0), QStringLiteral("Total surgery time: 0:00\n"));
}

TEST(TimingSession, UndoAfterTheLastStepReopensIt)
{
    TimingSession s;
    s.set_steps({QStringLiteral("A"), QStringLiteral("B")});
    s.mark(DATE, OD, MOD, 10.0);
    s.mark(DATE, OD, MOD, 25.0);
    // undo hands back the removed record, so the caller can still see which step and times were
    // dropped.
    const auto removed = s.undo();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->step, QStringLiteral("B"));
    EXPECT_EQ(s.current_step(), 1);
    EXPECT_FALSE(s.all_done());
    // The start goes back to where the removed step began, 10.0 and not 25.0. The next mark at 30
    // therefore gives 20 s, as if the first attempt had not happened.
    EXPECT_DOUBLE_EQ(s.step_start(), 10.0);
    EXPECT_DOUBLE_EQ(s.mark(DATE, OD, MOD, 30.0).duration, 20.0);
    s.undo();
    s.undo();
    EXPECT_EQ(s.current_step(), 0);
    EXPECT_DOUBLE_EQ(s.step_start(), 0.0);
    // With no records left undo returns nothing and changes nothing, so callers need not count.
    EXPECT_FALSE(s.undo());
}

// Records belong to positions, not to names. Slot 1 keeps its 30 s and slot 2 its 20 s, and
// reordering only puts other names on them.
TEST(TimingSession, ReorderKeepsTimesInNumberedSlots)
{
    TimingSession s;
    s.set_steps({QStringLiteral("Main wound"), QStringLiteral("Rhexis"), QStringLiteral("Hydro")});
    s.mark(DATE, OD, MOD, 30.0);
    s.mark(DATE, OD, MOD, 50.0);
    EXPECT_FALSE(s.reorder(s.steps())); // unchanged
    // A list of another length is refused, since the slots would no longer match the steps one to
    // one.
    EXPECT_FALSE(s.reorder({QStringLiteral("Hydro"), QStringLiteral("Rhexis")})); // other count
    ASSERT_TRUE(s.reorder(
        {QStringLiteral("Hydro"), QStringLiteral("Main wound"), QStringLiteral("Rhexis")}));
    // Has to stop the test on a wrong count, because the lines below index the vector without a
    // bounds check.
    ASSERT_EQ(s.records().size(), 2u);
    EXPECT_EQ(s.records()[0].step, QStringLiteral("Hydro"));
    EXPECT_DOUBLE_EQ(s.records()[0].duration, 30.0);
    EXPECT_EQ(s.records()[1].step, QStringLiteral("Main wound"));
    EXPECT_DOUBLE_EQ(s.records()[1].duration, 20.0);
    // The position of the running step stays at the third slot; only the name found there has
    // changed.
    EXPECT_EQ(s.running_step(), QStringLiteral("Rhexis"));
}

// Names are compared after full Unicode case folding, which may change their length. Plain
// lower-casing would miss that ß folds to ss, and that the final sigma ς and Σ both fold to σ.
TEST(TimingSession, AddingStepsRefusesFoldedDuplicates)
{
    TimingSession s;
    s.set_steps({QStringLiteral("Rhexis"), QStringLiteral("Straße"), QStringLiteral("ΣΊΣΥΦΟΣ")});
    EXPECT_EQ(s.add_step(QStringLiteral("rhexis")), TimingSession::AddResult::Duplicate);
    EXPECT_EQ(s.add_step(QStringLiteral("STRASSE")), TimingSession::AddResult::Duplicate);
    EXPECT_EQ(s.add_step(QStringLiteral("σίσυφος")), TimingSession::AddResult::Duplicate);
    // The name is trimmed before it is checked, so blanks alone count as empty; the next step is
    // likewise stored without its outer blanks.
    EXPECT_EQ(s.add_step(QStringLiteral("   ")), TimingSession::AddResult::Empty);
    EXPECT_EQ(s.add_step(QStringLiteral("  Vitrectomy ")), TimingSession::AddResult::Added);
    EXPECT_EQ(s.steps().last(), QStringLiteral("Vitrectomy"));
    // The single character ﬁ is a ligature and unfolds into two letters.
    EXPECT_EQ(full_case_fold(QStringLiteral("ﬁle")), QStringLiteral("file"));

    // A step added after the last mark becomes the running step.
    TimingSession done;
    done.set_steps({QStringLiteral("A")});
    done.mark(DATE, OD, MOD, 5.0);
    ASSERT_TRUE(done.all_done());
    // The current step already points one past the old list, so the added step falls exactly into
    // that place and all_done no longer holds.
    done.add_step(QStringLiteral("B"));
    EXPECT_EQ(done.running_step(), QStringLiteral("B"));
}

TEST(TimingSession, EfficiencyScore)
{
    // Reference 540 s (two bests of 270), total 600 s, three handoffs: 540 / 606.
    TimingSession s;
    s.set_steps({QStringLiteral("A"), QStringLiteral("B")});
    const StepStatistics stats
        = stats_with({{QStringLiteral("A"), 270.0}, {QStringLiteral("B"), 270.0}});
    // Before the first mark there is no total to divide by, so the score is empty and not zero.
    EXPECT_FALSE(s.efficiency_score(stats));
    s.mark(DATE, OD, MOD, 250.0);
    s.mark(DATE, OD, MOD, 600.0);
    for (int i = 0; i < 3; ++i)
        s.increment_handoff();
    // Each handoff adds 2 s to the total: 600 + 3 x 2 = 606. The reference adds up the bests, 270
    // + 270, not the averages. The result is 89.1 after rounding.
    EXPECT_NEAR(*s.efficiency_score(stats), 540.0 / 606.0 * 100.0, 1e-9);
    EXPECT_EQ(*s.efficiency_text(stats),
              QStringLiteral("Efficiency Score: 89.1% | Total Time: 10:00"));

    // Without history each step counts 30 s, and the score is capped at 100.
    TimingSession early;
    early.set_steps({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    early.mark(DATE, OD, MOD, 20.0);
    // All three steps count in the reference although just one is marked: 90 s against 20 s would
    // be 450%, hence the cap.
    EXPECT_DOUBLE_EQ(*early.efficiency_score(StepStatistics {}), 100.0);
    // A best of 0 is treated like a missing one; taken as it is, it would shrink the reference and
    // with it the score.
    const StepStatistics zero_best = stats_with({{QStringLiteral("A"), 0.0}});
    EXPECT_DOUBLE_EQ(*early.efficiency_score(zero_best), 100.0);
    EXPECT_EQ(*early.efficiency_text(StepStatistics {}),
              QStringLiteral("Efficiency Score: 100.0% | Total Time: 0:20"));

    // Below the cap every step's reference shows: a missing best and a zero best each count
    // 30 s. Steps A (best 60), B, C; 100 s marked.
    struct Case
    {
        const char *what;
        QList<std::pair<QString, double>> bests;
        int handoffs;
        const char *text;
    };
    const Case cases[] = {
        // 60 + 30 + 30 = 120 of 100 + 2 x 10 s: exactly 100.
        {"B and C missing",
         {{QStringLiteral("A"), 60.0}},
         10,
         "Efficiency Score: 100.0% | Total Time: 1:40"},
        // 60 + 30 + 30 = 120 of 100 + 2 x 20 s.
        {"B and C missing, more handoffs",
         {{QStringLiteral("A"), 60.0}},
         20,
         "Efficiency Score: 85.7% | Total Time: 1:40"},
        // 60 + 30 (zero) + 30 (missing) = 120 of 100 + 2 x 40 s.
        {"B zero, C missing",
         {{QStringLiteral("A"), 60.0}, {QStringLiteral("B"), 0.0}},
         40,
         "Efficiency Score: 66.7% | Total Time: 1:40"},
        // 60 + 30 + 30 = 120 of 100 + 2 x 50 s.
        {"B and C zero",
         {{QStringLiteral("A"), 60.0}, {QStringLiteral("B"), 0.0}, {QStringLiteral("C"), 0.0}},
         50,
         "Efficiency Score: 60.0% | Total Time: 1:40"},
        // 20 + 5 + 30 = 55 of 100: a small best counts as it is.
        {"B small, C missing",
         {{QStringLiteral("A"), 20.0}, {QStringLiteral("B"), 5.0}},
         0,
         "Efficiency Score: 55.0% | Total Time: 1:40"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TimingSession below;
        below.set_steps({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        // One mark sets the total to 100 s. B and C stay unmarked, yet their references still
        // belong to the sum.
        below.mark(DATE, OD, MOD, 100.0);
        for (int i = 0; i < c.handoffs; ++i)
            below.increment_handoff();
        EXPECT_EQ(*below.efficiency_text(stats_with(c.bests)), QString::fromLatin1(c.text));
    }

    // A non-positive total gives no score.
    TimingSession back;
    back.set_steps({QStringLiteral("A")});
    // Starting at 10 and marking at 4 makes a duration of -6 s, as after a jump back in the video;
    // dividing by it would produce a negative score.
    back.set_step_start(10.0);
    back.mark(DATE, OD, MOD, 4.0);
    EXPECT_FALSE(back.efficiency_score(StepStatistics {}));
}

TEST(TimingSession, ResetKeepsHandoffs)
{
    // No steps are set here, so the session works with its default list, and the reset has to
    // leave that list as it is.
    TimingSession s;
    s.increment_handoff();
    s.mark(DATE, OD, MOD, 10.0);
    // The argument becomes the start of the first step, so timing can begin again from the present
    // position and not from zero.
    s.reset(3.5);
    EXPECT_TRUE(s.records().empty());
    EXPECT_EQ(s.current_step(), 0);
    EXPECT_DOUBLE_EQ(s.step_start(), 3.5);
    // The handoff count outlives the reset, unlike the records; whoever needs a fresh count can't
    // rely on reset for it.
    EXPECT_EQ(s.handoff_count(), 1);
    EXPECT_EQ(s.steps(), TimingSession::DEFAULT_STEPS);
}

} // namespace
} // namespace tvm
