// The presets file "procedure_presets.json" as a user may have edited it. A file that reads
// must also be written back in a form that reads again.
#include "core/presets/presets_file.h"
#include "fuzz_scratch.h"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tvm::PresetsFile file;
    try {
        file = tvm::PresetsFile::parse(tvm::fuzz::bytes_of(data, size));
    } catch (const std::exception &) {
        return 0;
    }
    try {
        (void)file.sorted_names();
        for (const QString &name : file.names()) {
            const tvm::ProcedurePreset preset = file.preset(name, tvm::DEFAULT_PRESET_STEPS);
            (void)file.modifier_code(name);
            const QList<bool> ticked(preset.optional_modifiers.size(), true);
            (void)tvm::final_modifier(preset.modifier, preset.optional_modifiers, ticked);
            (void)tvm::strip_optional_tags(preset.base_steps);
        }
    } catch (const std::exception &) {
        return 0; // a preset with a wrong kind of value: refused with a message
    }
    try {
        (void)tvm::PresetsFile::parse(file.to_bytes());
    } catch (const std::exception &) {
        std::abort(); // what was read cannot be saved and read again
    }
    return 0;
}
