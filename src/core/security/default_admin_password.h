#pragma once

#include <QString>

namespace tvm {

// The known default administrator password is provisioned at installation as a bcrypt hash
// in the resource file "security/default_admin.json" ({"username": "admin",
// "password_hash": "$2b$12$…"}); the code holds no password. True when `password` matches
// that hash. A missing file means no default password was provisioned (false); a file that
// cannot be read as such a document throws tvm::Error.
bool is_default_admin_password(const QString &password, const QString &resource_file);

} // namespace tvm
