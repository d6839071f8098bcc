// Inputs the fuzz targets of tests/fuzz (or a look at what they reach) found to go wrong,
// kept in the normal suite. Each input is also in the target's seed corpus.
#include "base/json_writer.h"
#include "core/casefiles/case_loader.h"

#include <gtest/gtest.h>

namespace {

// A count stored far beyond the range of int used to be converted as it stood: undefined
// behaviour (INT_MIN on x86). It now counts as missing; fractions lose their part.
TEST(FuzzFindings, NoVideoCaseWithCountsBeyondIntRange)
{
    const struct
    {
        const char *current_step;
        const char *handoff_count;
        int expected_step;
        int expected_handoffs;
    } cases[] = {
        {"1e10", "-3e12", 0, 0},
        {"3.7", "2", 3, 2},
        {"-2147483648", "2147483647", -2147483647 - 1, 2147483647},
        {"2147483648", "-2147483649", 0, 0},
    };
    for (const auto &c : cases) {
        const auto document = tvm::parse_json_bytes(
            QStringLiteral(R"({"video": {"no_video": true},
                               "timing": {"current_step": %1, "handoff_count": %2}})")
                .arg(QLatin1String(c.current_step), QLatin1String(c.handoff_count))
                .toUtf8());
        const tvm::LoadedCase loaded = tvm::parse_case_document(document);
        EXPECT_EQ(loaded.current_step, c.expected_step) << c.current_step;
        EXPECT_EQ(loaded.handoff_count, c.expected_handoffs) << c.handoff_count;
    }
}

} // namespace
