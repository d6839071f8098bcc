/*
 * Runs the include check on the real source tree and on two small fixture trees, one that keeps
 * the rules and one that breaks them, so that a check that finds nothing at all fails here too.
 */
#include "include_rules.h"

#include <gtest/gtest.h>

using tvm::test::include_rule_violations;

namespace {

const QString WIDGETS_DIR = QStringLiteral(TVM_QT_WIDGETS_INCLUDE_DIR);

TEST(IncludeLayers, SourceTreeKeepsItsLayers)
{
    const QStringList problems = include_rule_violations(QStringLiteral(TVM_SOURCE_DIR), WIDGETS_DIR);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(IncludeLayers, CleanFixturePasses)
{
    EXPECT_EQ(include_rule_violations(QStringLiteral(TVM_TEST_DATA_DIR "/clean"), WIDGETS_DIR),
              QStringList());
}

// Each wrong include in the fixture is reported once, with its file.
TEST(IncludeLayers, WrongFixtureIsReported)
{
    const QStringList problems
        = include_rule_violations(QStringLiteral(TVM_TEST_DATA_DIR "/wrong"), WIDGETS_DIR);
    // The order is part of the check: files sorted by path, includes in line order, the cycle
    // last. The cycle starts at app because the search begins with the first folder by name, and
    // upward includes still count as its edges.
    const QStringList expected = {
        QStringLiteral("base/paths.h: \"core/timing/clock.h\" points up from base to core/timing"),
        QStringLiteral("core/timing/clock.h: \"paths.h\" is not in this folder; name its folder"),
        QStringLiteral("core/timing/clock.h: includes the widget header <QWidget>"),
        QStringLiteral("core/timing/clock.h: \"ui/common/panel.h\" points up from core/timing to ui/common"),
        QStringLiteral("ui/common/panel.h: \"app/window.h\" points up from ui/common to app"),
        QStringLiteral("folder cycle: app -> base -> core/timing -> ui/common -> app"),
    };
    EXPECT_EQ(problems.join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
}

} // namespace
