// The security settings "security_config.json" as a user may have edited them, read the way
// the session and the settings dialog read them.
#include "core/security/security_config.h"
#include "fuzz_scratch.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path
        = tvm::fuzz::scratch_file(QStringLiteral("security_config.json"), data, size);
    try {
        const tvm::SecurityConfig config(path);
        (void)config.session_timeout_minutes();
        for (const char *key :
             {"encrypt_patient_data", "encrypt_videos", "audit_logging", "session_timeout_minutes"})
            (void)config.get({QStringLiteral("security"), QString::fromLatin1(key)});
    } catch (const std::exception &) { }
    return 0;
}
