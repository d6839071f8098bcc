/*
 * Tests a password against the bcrypt hash held in a JSON resource, which is read and parsed
 * afresh on each call, and leaves the comparison to AuthenticationManager::verify_password.
 */
#include "default_admin_password.h"

#include "authentication_manager.h"
#include "base/error.h"
#include "base/json_writer.h"

#include <QFile>
#include <QFileInfo>

namespace tvm {

bool is_default_admin_password(const QString &password, const QString &resource_file)
{
    if (!QFileInfo::exists(resource_file))
        return false;
    QFile f(resource_file);
    // A file that exists but will not open throws, so it cannot pass for one that was not
    // provisioned.
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(resource_file, f.errorString()));
    const auto doc = parse_json_bytes(f.readAll());
    if (!doc.is_object() || !doc.contains("password_hash") || !doc["password_hash"].is_string())
        throw Error(QStringLiteral("Invalid default administrator file %1").arg(resource_file));
    return AuthenticationManager::verify_password(
        password, QByteArray::fromStdString(doc["password_hash"].get<std::string>()));
}

} // namespace tvm
