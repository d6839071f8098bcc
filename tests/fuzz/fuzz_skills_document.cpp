// The vitreoretinal skills: the counts document stored in a case file under
// "vitreoretinal_skills" and the skill catalog kept as JSON text in the settings store. The
// first byte chooses which of the two the rest is.
#include "base/json_writer.h"
#include "core/drawing/skill_counts.h"
#include "fuzz_scratch.h"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tvm::skills;
    if (size == 0)
        return 0;
    const QByteArray rest = tvm::fuzz::bytes_of(data + 1, size - 1);
    if (data[0] % 2) {
        const QStringList catalog = parse_catalog(QString::fromUtf8(rest));
        if (catalog.isEmpty() || parse_catalog(catalog_setting_text(catalog)) != catalog)
            std::abort(); // the catalog written does not read back
        return 0;
    }
    Json stored;
    try {
        stored = tvm::parse_json_bytes(rest);
    } catch (const std::exception &) {
        return 0;
    }
    SkillCounts counts = SkillCounts::from_document(default_catalog(), stored);
    const Json written = counts.to_document();
    if (SkillCounts::from_document(default_catalog(), written).to_document() != written)
        std::abort(); // a second save would change the counts
    (void)counts.total();
    for (const auto &[name, count] : std::vector(counts.entries())) {
        (void)counts.find_listed(case_fold(name));
        (void)counts.increment(name);
        (void)counts.set_count(name, count);
    }
    if (stored.is_object() && stored.contains("counts") && stored["counts"].is_object())
        for (const auto &[name, value] : stored["counts"].items())
            (void)count_from_json(value);
    return 0;
}
