#pragma once

#include "user.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tvm {

class EncryptionHandler;

// The local accounts of one data directory ("users.json" beside the path it is given):
// login with lockout, the logged-in user and session token, password changes and one-time
// recovery keys. Every change is saved at once. Created by the main window before the login
// and owned by it for the whole run; the account dialogs call it. Answers with
// (success, message) pairs whose messages are shown to the user as they come.
class AuthenticationManager final
{
public:
    static constexpr int MAX_FAILED_ATTEMPTS = 5;
    static constexpr int LOCKOUT_DURATION_MINUTES = 30;
    // bcrypt reads no further than this; a longer password would log in with its tail ignored
    // while the encryption key is derived from all of it.
    static constexpr int MAX_PASSWORD_BYTES = 72;

    using Result = std::pair<bool, QString>;
    using Clock = std::function<QDateTime()>;
    // Derives the encryption key of a password (the session's EncryptionHandler). May throw
    // when the data directory's salt cannot be used.
    using KeyDeriver = std::function<std::shared_ptr<EncryptionHandler>(const QString &password)>;

    // `users_file` is the path asked for as "users.encrypted"; accounts live in the sibling
    // "users.json". Throws tvm::Error for a legacy-only store or an unreadable "users.json".
    // `clock` gives the current local time (default: the system clock).
    explicit AuthenticationManager(const QString &users_file, Clock clock = {});

    // The clock used for lockouts and time stamps (tests move time forward with it).
    void set_clock(Clock clock);

    // With a deriver, a login succeeds only when the password's key also opens the account's
    // encrypted records, and a password change makes the new key before anything is saved.
    // The key made by the last successful login or change is kept for take_derived_handler.
    void set_key_deriver(KeyDeriver deriver);
    std::shared_ptr<EncryptionHandler> take_derived_handler();

    // Re-encrypts, under the new key, what the running session has encrypted so far (the audit
    // journal), so that a password change need not be refused for it. Runs after the new key
    // is made and before the new password is stored; throws to stop the change. Gives what to
    // run once the new password is stored (may be empty).
    using KeyChangePreparer
        = std::function<std::function<void()>(const std::shared_ptr<EncryptionHandler> &next)>;
    void set_key_change_preparer(KeyChangePreparer preparer);

    void load_users();
    void save_users() const;

    static QByteArray hash_password(const QString &password);
    static bool verify_password(const QString &password, const QByteArray &hash);
    static Result validate_password_strength(const QString &password);

    // Throws tvm::Error with the refusal's message.
    std::shared_ptr<User> create_user(const QString &username, const QString &password,
                                      const QString &role = QStringLiteral("user"),
                                      const QString &email = {});
    Result authenticate(const QString &username, const QString &password);
    void logout();
    Result change_password(const QString &username, const QString &old_password,
                           const QString &new_password);
    bool is_authenticated() const { return current_user_ != nullptr; }
    bool has_role(const QString &role) const;

    // Throws tvm::Error("User not found") for an unknown name.
    QString generate_recovery_key(const QString &username);
    bool verify_recovery_key(const QString &username, const QString &key) const;
    Result reset_password_with_recovery_key(const QString &username, const QString &key,
                                            const QString &new_password);

    // True when any file ending ".enc" lies anywhere under the data directory, or, unless
    // `except_journal`, an encrypted audit journal (".enc.journal").
    bool encrypted_records_exist(bool except_journal = false) const;
    // Whether `handler` holds the key of `user`'s records: checked against the account's key
    // check when it has one, else against the encrypted records found (none: any key will do).
    bool key_opens_records(const User &user, const EncryptionHandler &handler) const;
    // The key check of `handler` as stored in "users.json".
    static QByteArray make_key_check(const EncryptionHandler &handler);

    const std::vector<std::shared_ptr<User>> &users() const { return users_; }
    std::shared_ptr<User> find_user(const QString &username) const;
    std::shared_ptr<User> current_user() const { return current_user_; }
    const std::optional<QString> &session_token() const { return session_token_; }
    QString users_json_path() const { return users_json_; }

    // bcrypt cost of new hashes; 12 unless a test lowers it to keep its run short.
    static void set_hash_cost_for_testing(int cost);

private:
    QDateTime now() const;
    Result refuse_password(User &user, const QDateTime &t);
    bool old_password_opens_records(const User &user, const QString &password) const;

    QString data_dir_;
    QString users_json_;
    std::vector<std::shared_ptr<User>> users_; // in file order
    std::shared_ptr<User> current_user_;
    std::optional<QString> session_token_;
    Clock clock_;
    KeyDeriver key_deriver_;
    KeyChangePreparer key_change_preparer_;
    std::shared_ptr<EncryptionHandler> derived_handler_;
};

} // namespace tvm
