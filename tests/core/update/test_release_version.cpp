/*
 * Two table-driven tests check how release numbers are ordered and how that order decides whether
 * an update is mandatory. Each row goes to is_newer_version or AppUpdater::is_mandatory, and a
 * mismatch prints the row's values while the loop goes on to the next one. Text that cannot be
 * read as a release number must give false on either side of both comparisons.
 */
#include "core/update/app_updater.h"
#include "core/update/release_version.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace tvm;

TEST(ReleaseVersion, NewerComparesReleaseNumbers)
{
    struct Case
    {
        const char *offered;
        const char *current;
        bool newer;
    };
    // The offered version comes first. 1.0.9rc1 and 1.0.9 appear in both orders, expecting false
    // and then true: a comparison that dropped the suffix would call them equal and fail the
    // second.
    const Case cases[] = {
        {"1.0.10", "1.0.8", true}, // numbers, not text
        {"1.0.8", "1.0.8", false},
        {"1.0.8", "1.0.10", false},
        {"1.0.8.0", "1.0.8", false}, // missing trailing components are zero
        {"1.0.8", "1.0.8.0", false},
        {"1.0.8.1", "1.0.8", true},
        {"1.1", "1.0.9", true},
        {"2", "1.99.99", true},
        {"v1.0.9", "1.0.8", true},
        {"1.0.9rc1", "1.0.8", true}, // a pre-release of a later release
        {"1.0.9rc1", "1.0.9", false}, // older than its release
        {"1.0.9", "1.0.9rc1", true},
        {"1.0.9-beta.2", "1.0.9-beta.1", true},
        {"1.0.9a1", "1.0.9b1", false},
        {"1.0.9.dev1", "1.0.9a1", false},
        {"1.0.9rc2", "1.0.9-RC1", true},
        {"abc", "1.0.8", false}, // unreadable: never newer
        {"1.0.8", "abc", false},
        {"", "1.0.8", false},
        {"1.0.x", "1.0.8", false},
        {"1..0", "1.0.8", false},
        {"1.0.9 beta", "1.0.8", false},
        {"99999999999999999999999", "1.0.8", false}, // beyond 64 bits
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_newer_version(QString::fromLatin1(c.offered), QString::fromLatin1(c.current)),
                  c.newer)
            << c.offered << " vs " << c.current;
}

TEST(ReleaseVersion, MandatoryWhenCurrentIsOlderThanTheMinimum)
{
    struct Case
    {
        QJsonValue minimum; // undefined: no such field
        const char *current;
        bool mandatory;
    };
    const Case cases[] = {
        {QStringLiteral("1.0.9"), "1.0.8", true},
        {QStringLiteral("1.0.8"), "1.0.8", false},
        {QStringLiteral("1.0.7"), "1.0.8", false},
        {QStringLiteral("1.0.9rc1"), "1.0.8", true},
        {QJsonValue(QJsonValue::Undefined), "1.0.8", false},
        {QStringLiteral(""), "1.0.8", false},
        {QJsonValue(), "1.0.8", false}, // null
        {QJsonValue(2), "1.0.8", false},
        {QStringLiteral("abc"), "1.0.8", false}, // unreadable: never mandatory
        {QStringLiteral("1.0.9"), "abc", false},
    };
    for (const Case &c : cases) {
        QJsonObject release {{QStringLiteral("version"), QStringLiteral("1.0.10")}};
        // An undefined minimum leaves the field out, while a null one is inserted as JSON null, so
        // the two are tested as separate inputs.
        if (!c.minimum.isUndefined())
            release.insert(QStringLiteral("min_required_version"), c.minimum);
        // toString() gives an empty string for the null and number rows, so their failure messages
        // show only the current version.
        EXPECT_EQ(AppUpdater::is_mandatory(release, QString::fromLatin1(c.current)), c.mandatory)
            << c.minimum.toString().toStdString() << " for " << c.current;
    }
}
