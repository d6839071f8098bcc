#include "encryption_handler.h"

#include "base/app_paths.h"

namespace tvm {

// Kept apart from the rest of the handler so that programs which always name the salt file
// (tests, tools) do not pull in the data-directory lookup.
EncryptionHandler::EncryptionHandler(const QString &password)
    : EncryptionHandler(password, app_paths::data_path(QStringLiteral(".tavimora_salt")))
{ }

} // namespace tvm
