// The case-file loader: a ".casedata" document of any version the loader accepts, as a user
// or another program may have edited it.
#include "base/json_writer.h"
#include "core/casefiles/case_loader.h"
#include "fuzz_scratch.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const auto document = tvm::parse_json_bytes(tvm::fuzz::bytes_of(data, size));
        (void)tvm::case_version(document);
        const tvm::LoadedCase loaded = tvm::parse_case_document(document);
        (void)tvm::speed_entry_text(loaded.playback_speed);
        (void)tvm::case_loaded_text(loaded, loaded.steps ? int(loaded.steps->size()) : 0);
        (void)tvm::no_video_case_loaded_text(loaded);
        (void)tvm::loaded_case_length(loaded, 0.0, 0.0);
        (void)tvm::loaded_case_length(loaded, 90.0, 30.0);
    } catch (const std::exception &) { }
    return 0;
}
