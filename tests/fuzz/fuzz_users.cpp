// The account store "users.json" as another program may have changed it.
#include "core/security/authentication_manager.h"
#include "fuzz_scratch.h"

#include <exception>

// Stores the fuzzer's bytes as the account file, opens the store over it, and looks up each loaded
// user by name. A std::exception is an accepted outcome; a crash or other failure ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tvm::fuzz::scratch_file(QStringLiteral("users.json"), data, size);
    try {
        const tvm::AuthenticationManager accounts(
            tvm::fuzz::scratch_dir().filePath(QStringLiteral("users.encrypted")));
        for (const auto &user : accounts.users()) {
            (void)accounts.find_user(user->username);
            (void)user->locked_until;
        }
    } catch (const std::exception &) { }
    return 0;
}
