#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tvm {

// One local account, as the account store keeps it in "users.json". Owned by
// AuthenticationManager; the main window holds a shared pointer to the logged-in one.
struct User
{
    QString username;
    QByteArray password_hash; // bcrypt, 60 characters
    QString role = QStringLiteral("user");
    QString email;
    QString created_at; // local ISO date-time
    std::optional<QString> last_login; // local ISO date-time
    int failed_attempts = 0;
    std::optional<QString> locked_until; // local ISO date-time
    std::optional<QByteArray> recovery_hash;
    // A Fernet token of a fixed text under the key derived from the password: tells at login
    // whether the password (all of it, not only the 72 bytes bcrypt reads) gives the key that
    // opens this account's encrypted records. Absent until the first login that sets it.
    std::optional<QByteArray> key_check;
};

} // namespace tvm
