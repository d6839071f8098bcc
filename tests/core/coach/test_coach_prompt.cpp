/*
 * Checks the prompt text for the coach and the step records it is built from. Entries with a
 * duration, statistics, focus text and frames go into an AIFullCaseThread; build_prompt is called
 * directly, without starting the thread, and its text is compared with a reference file or
 * searched for single lines. The helpers behind those lines, for pace, frame ranges, image counts,
 * focus texts and number format, have their own tests with the edge values. CoachStepData is
 * tested for what a reorder moves and what it leaves.
 */
#include "core/coach/ai_coach_prompts.h"
#include "core/coach/ai_full_case_thread.h"
#include "core/coach/coach_step_data.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace tvm {
namespace {

// Leaves the third member of StepStats unset; an absent average or best is passed as std::nullopt.
StepStats stats(std::optional<double> avg, std::optional<double> best)
{
    return StepStats {avg, best, std::nullopt};
}

std::vector<cv::Mat> frames(int n)
{
    // Copying a cv::Mat copies its header only, so all n frames share one pixel buffer. That is
    // enough here, where only the number of frames matters.
    return std::vector<cv::Mat>(std::size_t(n), cv::Mat(192, 256, CV_8UC3, cv::Scalar(1, 2, 3)));
}

TEST(CoachPrompt, FullCasePromptMatchesTheReferenceText)
{
    // Covers a step with everything, one with neither statistics nor frames, and one whose name
    // has no focus text of its own. The durations add up to the 112.4 passed below, and the frames
    // are numbered 1-10, none and 11-14.
    std::vector<CoachStepEntry> entries = {
        {QStringLiteral("Main wound"), 42.4, stats(30.0, 25.0), step_prompt_for("Main wound"),
         frames(10)},
        {QStringLiteral("Rhexis"), 50.0, StepStats {}, step_prompt_for("Rhexis"), {}},
        {QStringLiteral("Custom step"), 20.0, stats(26.0, 21.0), step_prompt_for("Custom step"),
         frames(4)},
    };
    const AIFullCaseThread thread(nullptr, entries, 112.4, 3);
    const QString expected = QString::fromUtf8(
        test::read_file(QStringLiteral(TVM_TEST_DATA_DIR "/full_case_prompt.txt")));
    // Stops at a missing or empty reference file, which would otherwise show up as a confusing
    // text difference.
    ASSERT_FALSE(expected.isEmpty());
    const QString prompt = thread.build_prompt();
    EXPECT_EQ(prompt.toStdString(), expected.toStdString());
    EXPECT_FALSE(prompt.endsWith(QLatin1Char('\n')));
}

TEST(CoachPrompt, PaceAgainstTheSurgeonsOwnStatistics)
{
    struct Case
    {
        double duration;
        StepStats stats;
        const char *pace;
    };
    // The pace is duration minus average, and up to 5 s either way, 5 included, is "on pace".
    // Beyond that the difference is rounded: 42.4 - 30 = 12.4 gives "12s slower". The best time is
    // a separate test: 29.0 is only 1 s under the average, so on pace, yet below the best of 29.5
    // and so a new best. With no usable average the answer is "baseline", even when a best exists.
    const std::vector<Case> cases = {
        {42.4, stats(30.0, 10.0), "12s slower"},
        {34.9, stats(30.0, 10.0), "on pace"}, // 4.9 s slower
        {35.0, stats(30.0, 10.0), "on pace"}, // exactly 5: still on pace
        {25.0, stats(30.0, 10.0), "on pace"}, // exactly 5 faster
        {24.0, stats(30.0, 10.0), "6s faster"},
        {42.5, stats(30.0, 10.0), "12s slower"}, // 12.5: half to even
        {43.5, stats(30.0, 10.0), "14s slower"}, // 13.5: half to even
        {24.5, stats(30.0, 10.0), "6s faster"}, // 5.5 faster
        {23.5, stats(30.0, 10.0), "6s faster"}, // 6.5 faster
        {20.0, stats(30.0, 21.0), "10s faster (NEW BEST!)"},
        {29.0, stats(30.0, 29.5), "on pace (NEW BEST!)"},
        {29.5, stats(30.0, 29.5), "on pace"}, // equal to the best is no new best
        {20.0, stats(30.0, 0.0), "10s faster"}, // a zero best is no best
        {20.0, stats(30.0, std::nullopt), "10s faster"},
        {20.0, stats(0.0, 25.0), "baseline"}, // a zero average is no average
        {20.0, stats(std::nullopt, 25.0), "baseline"},
        {20.0, StepStats {}, "baseline"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pace_text(c.duration, c.stats).toStdString(), c.pace) << c.duration;
}

TEST(CoachPrompt, TimingLineOfAStepWithoutStatistics)
{
    // 7.25 has an exact binary form, so one decimal is a true tie and goes to the even digit, 7.2.
    const AIFullCaseThread thread(
        nullptr, {{QStringLiteral("Hydro"), 7.25, StepStats {}, step_prompt_for("Hydro"), {}}},
        7.25, 0);
    const QString prompt = thread.build_prompt();
    EXPECT_TRUE(prompt.contains(
        QStringLiteral("  Hydro: 7.2s (avg N/A, best N/A) \u2014 baseline (no frames)\n")))
        << prompt.toStdString();
    // No average for the case: the total stands alone.
    EXPECT_TRUE(
        prompt.contains(QStringLiteral("\nTotal time: 7.2s\nSteps completed: 1\nHandoffs: 0\n")));
}

TEST(CoachPrompt, FrameReferencesNumberAcrossTheCase)
{
    // The arguments are the first number and the count, so the last number is first + count - 1:
    // 11 + 4 - 1 = 14. A count of zero gives no range at all.
    EXPECT_EQ(frame_reference(1, 10), QStringLiteral("(frames 1-10)"));
    EXPECT_EQ(frame_reference(11, 0), QStringLiteral("(no frames)"));
    EXPECT_EQ(frame_reference(11, 4), QStringLiteral("(frames 11-14)"));
    EXPECT_EQ(frame_reference(5, 1), QStringLiteral("(frames 5-5)"));
}

TEST(CoachPrompt, ImagesLineStatesTheKeyframesActuallySent)
{
    const QString tail = QStringLiteral(
        " sampled per step (see frame references above for which frames belong to which step).");
    EXPECT_EQ(images_line({}), QStringLiteral("No video frames available."));
    EXPECT_EQ(images_line({0, 0}), QStringLiteral("No video frames available."));
    EXPECT_EQ(images_line({10, 10, 10}),
              QStringLiteral("IMAGES: 30 frames total \u2014 10 keyframes") + tail);
    // Only "keyframe" has a singular form; "1 frames total" keeps the plural.
    EXPECT_EQ(images_line({1}), QStringLiteral("IMAGES: 1 frames total \u2014 1 keyframe") + tail);
    // Unequal counts are given as smallest to largest: 10, 0 and 4 make 14 frames and "0-10", so a
    // step without frames pulls the lower end to 0.
    EXPECT_EQ(images_line({10, 0, 4}),
              QStringLiteral("IMAGES: 14 frames total \u2014 0-10 keyframes") + tail);
}

TEST(CoachPrompt, CaseWithoutFramesSaysSo)
{
    const AIFullCaseThread thread(
        nullptr, {{QStringLiteral("IOL"), 30.0, stats(40.0, 35.0), step_prompt_for("IOL"), {}}},
        30.0, 1);
    const QString prompt = thread.build_prompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n\nNo video frames available.\n\n")));
    // The average for the case comes from its only step, 40.0.
    EXPECT_TRUE(prompt.contains(QStringLiteral("Total time: 30.0s (avg 40.0s)")));
}

TEST(CoachPrompt, FocusTextsByExactStepName)
{
    EXPECT_EQ(STEP_PROMPTS.size(), 9u);
    const char *names[]
        = {"Main wound",          "Rhexis", "Hydro", "Cracks", "Phaco", "Cortex", "IOL", "Visco",
           "Hydrate/Check wounds"};
    // Checks just the common shape of the texts; one of them is compared word for word below.
    for (const char *name : names) {
        const QString focus = step_prompt_for(QString::fromUtf8(name));
        EXPECT_TRUE(focus.startsWith(QStringLiteral("Focus on: "))) << name;
        EXPECT_TRUE(focus.contains(QStringLiteral(" Common issues: "))) << name;
    }
    EXPECT_EQ(
        step_prompt_for(QStringLiteral("Rhexis")),
        QStringLiteral("Focus on: capsulorhexis flap initiation and control, circularity of "
                       "the tear, size relative to IOL optic (should be ~5-5.5mm), continuous "
                       "curvilinear technique, forceps grip position, direction changes at "
                       "each quadrant, re-grasping technique. Common issues: radial tear-out, "
                       "irregular shape, too large/small, loss of flap."));
    // Other spellings, vitreoretinal steps and stored column names get the default.
    for (const char *other : {"rhexis", "Rhexis ", "Core vitrectomy", "Quads", "Check wounds", ""})
        EXPECT_EQ(step_prompt_for(QString::fromUtf8(other)), QString::fromUtf8(DEFAULT_STEP_PROMPT))
            << other;
    // Compares the characters; EXPECT_EQ on two C strings would compare the pointers.
    EXPECT_STREQ(DEFAULT_STEP_PROMPT,
                 "Efficiency, General surgical technique, instrument handling, and tissue "
                 "manipulation.");
}

TEST(CoachStepData, EntriesFollowAReorderAndAreEmptiedOnReset)
{
    CoachStepData data;
    data.append(QStringLiteral("Rhexis"), 40.0, stats(35.0, 30.0), frames(3));
    data.append(QStringLiteral("Main wound"), 20.0, stats(18.0, 15.0), frames(2));
    ASSERT_EQ(data.size(), 2);
    // append was given no focus text; it looks one up from the step name.
    EXPECT_EQ(data.entries()[0].focus, step_prompt_for(QStringLiteral("Rhexis")));

    // The user drags "Main wound" to the top: the entries keep their times and frames and
    // take the names (with statistics and focus) of their new positions.
    const QStringList order
        = {QStringLiteral("Main wound"), QStringLiteral("Rhexis"), QStringLiteral("Hydro")};
    // The callback is asked for statistics by step name, so they follow the name and not the
    // entry.
    data.apply_order(order, [](const QString &step) {
        return step == QLatin1String("Main wound") ? stats(18.0, 15.0) : stats(35.0, 30.0);
    });
    // The third name in the order has no entry to go to, and none is created for it.
    ASSERT_EQ(data.size(), 2);
    EXPECT_EQ(data.entries()[0].name, QStringLiteral("Main wound"));
    // This time was recorded under "Rhexis"; the entry in first place keeps it and takes the new
    // name.
    EXPECT_EQ(data.entries()[0].duration, 40.0);
    EXPECT_EQ(data.entries()[0].frames.size(), 3u);
    EXPECT_EQ(data.entries()[0].stats, stats(18.0, 15.0));
    EXPECT_EQ(data.entries()[0].focus, step_prompt_for(QStringLiteral("Main wound")));
    EXPECT_EQ(data.entries()[1].name, QStringLiteral("Rhexis"));
    EXPECT_EQ(data.entries()[1].focus, step_prompt_for(QStringLiteral("Rhexis")));

    // Fewer steps than entries: only the positions that exist are renamed.
    data.apply_order({QStringLiteral("Hydro")}, {});
    EXPECT_EQ(data.entries()[0].name, QStringLiteral("Hydro"));
    // With an empty callback there is nothing to ask, so the renamed entry loses its old
    // statistics.
    EXPECT_EQ(data.entries()[0].stats, StepStats {});
    EXPECT_EQ(data.entries()[1].name, QStringLiteral("Rhexis"));

    data.clear();
    EXPECT_TRUE(data.empty());
}

TEST(CoachPrompt, FixedTextRoundsTheBinaryValue)
{
    // Rounding works on the stored binary value. A tie arises only where the decimal is exact in
    // binary, as with 0.25, 2.5 and 3.5, and then the even digit wins.
    EXPECT_EQ(fixed_text(0.25, 1), QStringLiteral("0.2")); // exact half: to even
    EXPECT_EQ(fixed_text(0.35, 1), QStringLiteral("0.3")); // 0.34999... in binary
    EXPECT_EQ(fixed_text(2.5, 0), QStringLiteral("2"));
    EXPECT_EQ(fixed_text(3.5, 0), QStringLiteral("4"));
    // No thousands separator is put in.
    EXPECT_EQ(fixed_text(1234.56, 1), QStringLiteral("1234.6"));
}

} // namespace
} // namespace tvm
