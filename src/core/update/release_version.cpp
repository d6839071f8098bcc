/*
 * Turns version strings into numbers that can be ordered, so that an offered release can be
 * compared with the running one. parse() splits the text into components, a phase and a phase
 * number, and compare() weighs them in that order. is_newer_version() joins the two and answers
 * false when either text cannot be read.
 */
#include "release_version.h"

#include <QRegularExpression>

#include <algorithm>

namespace tvm {

namespace {

int phase_of(const QString &tag)
{
    const QString t = tag.toLower();
    if (t.isEmpty())
        return ReleaseVersion::PHASE_RELEASE;
    if (t == QLatin1String("dev"))
        return ReleaseVersion::PHASE_DEV;
    if (t == QLatin1String("a") || t == QLatin1String("alpha"))
        return ReleaseVersion::PHASE_ALPHA;
    if (t == QLatin1String("b") || t == QLatin1String("beta"))
        return ReleaseVersion::PHASE_BETA;
    return ReleaseVersion::PHASE_CANDIDATE; // rc, c, pre, preview
}

} // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(const QString &text)
{
    // Case is ignored and the separators around the tag are optional: "v2.1-RC.3" gives components
    // 2 and 1, PHASE_CANDIDATE and number 3. Text after that makes the whole string unreadable.
    static const QRegularExpression pattern(
        QStringLiteral("^v?(\\d+(?:\\.\\d+)*)"
                       "(?:[-_.]?(dev|alpha|a|beta|b|rc|c|preview|pre)[-_.]?(\\d+)?)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;

    ReleaseVersion version;
    for (const QString &part : match.captured(1).split(QLatin1Char('.'))) {
        bool ok = false;
        const quint64 value = part.toULongLong(&ok);
        if (!ok) // more digits than a 64-bit number holds
            return std::nullopt;
        version.components.push_back(value);
    }
    // A version such as "0.0" ends up with no components, which compare() reads as zeros.
    while (!version.components.empty() && version.components.back() == 0)
        version.components.pop_back();

    version.phase = phase_of(match.captured(2));
    // A tag without a number keeps 0, so "1.0rc" is older than "1.0rc1".
    if (match.hasCaptured(3)) {
        bool ok = false;
        version.phase_number = match.captured(3).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return version;
}

int ReleaseVersion::compare(const ReleaseVersion &other) const
{
    const size_t n = std::max(components.size(), other.components.size());
    for (size_t i = 0; i < n; ++i) {
        // The shorter list is padded with zeros: 1.2 against 1.2.1 compares 0 with 1 in the third
        // place and gives -1.
        const quint64 a = i < components.size() ? components[i] : 0;
        const quint64 b = i < other.components.size() ? other.components[i] : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (phase != other.phase)
        return phase < other.phase ? -1 : 1;
    if (phase_number != other.phase_number)
        return phase_number < other.phase_number ? -1 : 1;
    return 0;
}

bool is_newer_version(const QString &offered, const QString &current)
{
    const auto a = ReleaseVersion::parse(offered);
    const auto b = ReleaseVersion::parse(current);
    return a && b && a->compare(*b) > 0;
}

} // namespace tvm
