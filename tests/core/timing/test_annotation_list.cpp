/*
 * Checks which annotation an AnnotationList reports as due at a playback position, and how a
 * single Annotation survives the trip through JSON. The list answers with an index in list order,
 * so a note's place decides between overlapping windows.
 */
#include "core/timing/annotation_list.h"

#include <gtest/gtest.h>

namespace tvm {
namespace {

TEST(AnnotationList, HalfSecondWindowInListOrder)
{
    AnnotationList notes;
    EXPECT_FALSE(notes.add(1.0, QStringLiteral("  \n ")));
    ASSERT_EQ(notes.add(10.0, QStringLiteral("  first\nline  ")), 0);
    ASSERT_EQ(notes.add(10.3, QStringLiteral("second")), 1);
    EXPECT_EQ(notes.at(0).text, QStringLiteral("first\nline"));
    EXPECT_FALSE(notes.at(0).minimized);

    struct Case
    {
        double p;
        std::optional<int> due;
    };
    // Both ends of the half second count: the note at 10.0 is due up to 10.5, the one at 10.3 up
    // to 10.8. At 10.4 both windows are open and the earlier entry wins.
    const Case cases[]
        = {{9.99, std::nullopt}, {10.0, 0}, {10.4, 0}, {10.5, 0}, {10.51, 1}, {10.8, 1},
           {10.81, std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(notes.due_at(c.p), c.due) << c.p;
}

TEST(AnnotationList, CoachNotesAndUntimedNotesAreNeverDue)
{
    AnnotationList notes;
    notes.replace({{5.0, QStringLiteral("review"), false, QStringLiteral("ai_coach"),
                    QStringLiteral("full_case")},
                   {std::nullopt, QStringLiteral("untimed"), false, {}, {}},
                   {5.2, QStringLiteral("mine"), true, {}, {}}});
    // The coach note's window covers 5.1, yet its source excludes it.
    EXPECT_EQ(notes.due_at(5.1), std::nullopt);
    EXPECT_EQ(notes.due_at(5.3), 2);
}

TEST(AnnotationList, JsonRoundTrip)
{
    const Annotation coach {5.0, QStringLiteral("Gut"), false, QStringLiteral("ai_coach"),
                            QStringLiteral("full_case")};
    const nlohmann::ordered_json j = coach.to_json();
    EXPECT_EQ(
        j.dump(),
        R"({"timestamp":5.0,"text":"Gut","minimized":false,"source":"ai_coach","step":"full_case"})");
    EXPECT_EQ(Annotation::from_json(j), coach);
    // Values of the wrong type are read as missing, without an exception.
    const Annotation odd
        = Annotation::from_json(nlohmann::ordered_json::parse(R"({"timestamp":"x","text":3})"));
    EXPECT_FALSE(odd.timestamp);
    EXPECT_TRUE(odd.text.isEmpty());
    EXPECT_FALSE(odd.source);
}

} // namespace
} // namespace tvm
