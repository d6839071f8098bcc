#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tvm {

// A version string read as a release number: numeric components separated by dots, an
// optional leading "v", and an optional pre-release tag ("1.1.0rc2", "1.1.0-beta.1",
// "1.1.0.dev3"). Missing trailing components count as zero; a pre-release is older than the
// release it precedes (dev < alpha < beta < release candidate < release).
struct ReleaseVersion
{
    std::vector<quint64> components; // trailing zeros removed, so 1.0 equals 1.0.0
    int phase = 0; // PHASE_* below
    quint64 phase_number = 0; // rc2 -> 2

    static constexpr int PHASE_DEV = 0;
    static constexpr int PHASE_ALPHA = 1;
    static constexpr int PHASE_BETA = 2;
    static constexpr int PHASE_CANDIDATE = 3;
    static constexpr int PHASE_RELEASE = 4;

    // Absent when the text cannot be read as a release number.
    static std::optional<ReleaseVersion> parse(const QString &text);

    // -1, 0 or 1.
    int compare(const ReleaseVersion &other) const;
};

// True when `offered` is a readable version newer than the readable `current`.
// An unreadable version on either side is never newer.
bool is_newer_version(const QString &offered, const QString &current);

} // namespace tvm
