#include "authentication_manager.h"

#include "base/error.h"
#include "base/iso_time.h"
#include "base/json_writer.h"
#include "core/crypto/encryption_handler.h"
#include "password_hash.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace tvm {

namespace {

using Json = nlohmann::ordered_json;

std::atomic<int> g_hash_cost {password_hash::BCRYPT_COST};

const QString INVALID_LOGIN = QStringLiteral("Invalid username or password");
const QString USER_NOT_FOUND = QStringLiteral("User not found");
const QString SPECIAL_CHARACTERS = QStringLiteral("!@#$%^&*()_+-=[]{}|;:,.<>?");
// The plaintext of every key check; a wrong key fails the token's MAC long before this.
const QByteArray KEY_CHECK_TEXT = QByteArrayLiteral("tavimora key check 1");
// The audit log's journal of encrypted rows (one token per line) beside "audit_log.csv.enc".
const QString JOURNAL_SUFFIX = QStringLiteral(".enc.journal");

QString json_text(const Json &value, const char *field, const QString &name)
{
    if (!value.is_string())
        throw Error(QStringLiteral("Invalid account file: field '%1' of '%2' is not text")
                        .arg(QLatin1String(field), name));
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> optional_text(const Json &entry, const char *field, const QString &name)
{
    if (!entry.contains(field) || entry[field].is_null())
        return std::nullopt;
    return json_text(entry[field], field, name);
}

Json optional_json(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

User user_from_json(const QString &key, const Json &entry, const QString &read_time)
{
    if (!entry.is_object())
        throw Error(QStringLiteral("Invalid account file: entry '%1' is not an object").arg(key));
    for (const char *required : {"username", "password_hash"})
        if (!entry.contains(required))
            throw Error(QStringLiteral("Invalid account file: entry '%1' has no '%2'")
                            .arg(key, QLatin1String(required)));
    User u;
    u.username = json_text(entry["username"], "username", key);
    u.password_hash = json_text(entry["password_hash"], "password_hash", key).toUtf8();
    if (auto role = optional_text(entry, "role", key))
        u.role = *role;
    u.email = optional_text(entry, "email", key).value_or(QString());
    u.created_at = optional_text(entry, "created_at", key).value_or(read_time);
    u.last_login = optional_text(entry, "last_login", key);
    if (entry.contains("failed_attempts") && !entry["failed_attempts"].is_null()) {
        if (!entry["failed_attempts"].is_number_integer())
            throw Error(QStringLiteral("Invalid account file: field 'failed_attempts' of '%1' is "
                                       "not a whole number")
                            .arg(key));
        u.failed_attempts = entry["failed_attempts"].get<int>();
    }
    u.locked_until = optional_text(entry, "locked_until", key);
    if (u.locked_until && !iso_time::parse(*u.locked_until))
        throw Error(QStringLiteral("Invalid account file: field 'locked_until' of '%1' is not a "
                                   "date and time")
                        .arg(key));
    if (auto recovery = optional_text(entry, "recovery_hash", key);
        recovery && !recovery->isEmpty())
        u.recovery_hash = recovery->toUtf8();
    if (auto check = optional_text(entry, "key_check", key); check && !check->isEmpty())
        u.key_check = check->toLatin1();
    return u;
}

Json user_to_json(const User &u)
{
    Json j;
    j["username"] = u.username.toStdString();
    j["password_hash"] = u.password_hash.toStdString();
    j["role"] = u.role.toStdString();
    j["email"] = u.email.toStdString();
    j["created_at"] = u.created_at.toStdString();
    j["last_login"] = optional_json(u.last_login);
    j["failed_attempts"] = u.failed_attempts;
    j["locked_until"] = optional_json(u.locked_until);
    j["recovery_hash"] = u.recovery_hash ? Json(u.recovery_hash->toStdString()) : Json(nullptr);
    // Written only once known, so files without it keep their old shape.
    if (u.key_check)
        j["key_check"] = u.key_check->toStdString();
    return j;
}

// Creates `path` as a new owner-only file. Never opens an existing file or follows a link
// planted under the name: a leftover of an interrupted save (or a link) is removed - unlink
// removes the name, never what a link points to - and the creation is tried once more.
int create_exclusive(const QByteArray &path)
{
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.constData(), FLAGS, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(path.constData()) == 0)
        fd = ::open(path.constData(), FLAGS, 0600);
    return fd;
}

// Writes `bytes` to `tmp` (owner-only, synced) and renames it over `target` in one step, then
// syncs the folder so that the rename survives a power cut.
void write_then_rename(const QString &tmp, const QString &target, const QByteArray &bytes)
{
    const QByteArray tmp_path = QFile::encodeName(tmp);
    const int fd = create_exclusive(tmp_path);
    if (fd < 0)
        throw Error(QStringLiteral("Cannot write %1: %2")
                        .arg(tmp, QString::fromLocal8Bit(std::strerror(errno))));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n
            = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(tmp_path.constData());
            throw Error(QStringLiteral("Cannot write %1: %2").arg(tmp, reason));
        }
        written += n;
    }
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        ::unlink(tmp_path.constData());
        throw Error(QStringLiteral("Cannot write %1").arg(tmp));
    }
    std::error_code ec;
    std::filesystem::rename(tmp.toStdString(), target.toStdString(), ec);
    if (ec) {
        ::unlink(tmp_path.constData());
        throw Error(QStringLiteral("Cannot replace %1: %2")
                        .arg(target, QString::fromStdString(ec.message())));
    }
    // The rename lives in the folder: synced too, or a power cut may bring back the old
    // accounts. Best effort: the new file itself is already on the device.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    if (const int dir_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

} // namespace

AuthenticationManager::AuthenticationManager(const QString &users_file, Clock clock)
    : clock_(std::move(clock))
{
    const QFileInfo info(users_file);
    data_dir_ = info.absolutePath();
    users_json_ = QDir(data_dir_).filePath(info.completeBaseName() + QStringLiteral(".json"));
    if (!QFileInfo::exists(users_json_)) {
        if (QFileInfo::exists(users_file)
            && QFileInfo(users_file).absoluteFilePath() != users_json_)
            throw Error(QStringLiteral(
                "Legacy account file requires recovery; no account has been overwritten"));
        return;
    }
    load_users();
}

void AuthenticationManager::set_clock(Clock clock)
{
    clock_ = std::move(clock);
}

QDateTime AuthenticationManager::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

void AuthenticationManager::set_key_deriver(KeyDeriver deriver)
{
    key_deriver_ = std::move(deriver);
}

void AuthenticationManager::set_key_change_preparer(KeyChangePreparer preparer)
{
    key_change_preparer_ = std::move(preparer);
}

std::shared_ptr<EncryptionHandler> AuthenticationManager::take_derived_handler()
{
    return std::exchange(derived_handler_, nullptr);
}

QByteArray AuthenticationManager::make_key_check(const EncryptionHandler &handler)
{
    return handler.encrypt_data(KEY_CHECK_TEXT);
}

bool AuthenticationManager::key_opens_records(const User &user,
                                              const EncryptionHandler &handler) const
{
    auto opens = [&handler](const QByteArray &token, const QByteArray *expected) {
        try {
            const QByteArray plain = handler.decrypt_data(token);
            return !expected || plain == *expected;
        } catch (const std::exception &) {
            return false;
        }
    };
    if (user.key_check)
        return opens(*user.key_check, &KEY_CHECK_TEXT);

    // An account from before key checks: any record that opens proves the key; smallest
    // first, since each is decrypted whole. Logs moved aside as unreadable prove nothing.
    QList<QFileInfo> records;
    QDirIterator it(data_dir_, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = info.fileName();
        if ((name.endsWith(QStringLiteral(".enc")) || name.endsWith(JOURNAL_SUFFIX))
            && !name.contains(QStringLiteral("-unreadable-")))
            records << info;
    }
    std::sort(records.begin(), records.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.size() < b.size(); });
    for (const QFileInfo &info : std::as_const(records)) {
        QFile f(info.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // A journal holds one token per line; its first line is enough.
        const QByteArray token
            = info.fileName().endsWith(JOURNAL_SUFFIX) ? f.readLine().trimmed() : f.readAll();
        if (opens(token, nullptr))
            return true;
    }
    return records.isEmpty();
}

void AuthenticationManager::set_hash_cost_for_testing(int cost)
{
    g_hash_cost = cost;
}

void AuthenticationManager::load_users()
{
    QFile f(users_json_);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(users_json_, f.errorString()));
    const Json doc = parse_json_bytes(f.readAll());
    if (!doc.is_object())
        throw Error(QStringLiteral("Invalid account file: %1 does not hold an object of accounts")
                        .arg(users_json_));
    const QString read_time = iso_time::format(now());
    std::vector<std::shared_ptr<User>> loaded;
    for (const auto &[key, entry] : doc.items())
        loaded.push_back(
            std::make_shared<User>(user_from_json(QString::fromStdString(key), entry, read_time)));
    users_ = std::move(loaded);
}

void AuthenticationManager::save_users() const
{
    Json doc = Json::object();
    for (const auto &u : users_)
        doc[u->username.toStdString()] = user_to_json(*u);
    write_then_rename(users_json_ + QStringLiteral(".tmp"), users_json_, to_json_bytes(doc));
}

QByteArray AuthenticationManager::hash_password(const QString &password)
{
    return password_hash::bcrypt_hash(password, g_hash_cost);
}

bool AuthenticationManager::verify_password(const QString &password, const QByteArray &hash)
{
    return password_hash::bcrypt_verify(password, hash);
}

AuthenticationManager::Result
AuthenticationManager::validate_password_strength(const QString &password)
{
    // Counted in characters (code points), not UTF-16 units.
    if (password.toUcs4().size() < 12)
        return {false, QStringLiteral("Password must be at least 12 characters long")};
    if (password.toUtf8().size() > MAX_PASSWORD_BYTES)
        return {false,
                QStringLiteral("Password must not be longer than %1 bytes (letters "
                               "outside A-Z and symbols may take up to 4 bytes each)")
                    .arg(MAX_PASSWORD_BYTES)};
    bool upper = false, lower = false, digit = false, special = false;
    for (const char32_t c : password.toUcs4()) {
        upper = upper || QChar::isUpper(c);
        lower = lower || QChar::isLower(c);
        digit = digit || QChar::isDigit(c);
        special = special || (c < 0x80 && SPECIAL_CHARACTERS.contains(QChar(c)));
    }
    if (!(upper && lower && digit && special))
        return {false,
                QStringLiteral(
                    "Password must contain uppercase, lowercase, digit, and special character")};
    return {true, QString()};
}

std::shared_ptr<User> AuthenticationManager::find_user(const QString &username) const
{
    for (const auto &u : users_)
        if (u->username == username)
            return u;
    return nullptr;
}

bool AuthenticationManager::encrypted_records_exist(bool except_journal) const
{
    QDirIterator it(data_dir_, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".enc"))
            || (!except_journal && path.endsWith(JOURNAL_SUFFIX)))
            return true;
    }
    return false;
}

std::shared_ptr<User> AuthenticationManager::create_user(const QString &username,
                                                         const QString &password,
                                                         const QString &role, const QString &email)
{
    if (!users_.empty())
        throw Error(QStringLiteral("This pilot uses one local account per data directory. Log in "
                                   "to the existing account."));
    if (encrypted_records_exist())
        throw Error(QStringLiteral("Existing encrypted records require the original account. "
                                   "Restore the account backup."));
    if (const auto [ok, message] = validate_password_strength(password); !ok)
        throw Error(message);
    auto user = std::make_shared<User>();
    user->username = username;
    user->password_hash = hash_password(password);
    user->role = role;
    user->email = email;
    user->created_at = iso_time::format(now());
    // The key check is made now, from the whole password: otherwise the first login would
    // make it, and a password that matches only in the 72 bytes bcrypt reads could pin its
    // own key to the account before its owner logs in.
    if (key_deriver_)
        user->key_check = make_key_check(*key_deriver_(password));
    users_.push_back(user);
    try {
        save_users();
    } catch (...) {
        users_.pop_back(); // an account that is not on disk does not exist
        throw;
    }
    return user;
}

AuthenticationManager::Result AuthenticationManager::refuse_password(User &user, const QDateTime &t)
{
    user.failed_attempts += 1;
    if (user.failed_attempts >= MAX_FAILED_ATTEMPTS) {
        user.locked_until = iso_time::format(t.addSecs(LOCKOUT_DURATION_MINUTES * 60));
        save_users();
        return {false,
                QStringLiteral("Account locked due to too many failed attempts. Try "
                               "again in %1 minutes")
                    .arg(LOCKOUT_DURATION_MINUTES)};
    }
    save_users();
    return {false,
            QStringLiteral("Invalid username or password. %1 attempts remaining")
                .arg(MAX_FAILED_ATTEMPTS - user.failed_attempts)};
}

AuthenticationManager::Result AuthenticationManager::authenticate(const QString &username,
                                                                  const QString &password)
{
    derived_handler_.reset();
    const auto user = find_user(username);
    if (!user) {
        // The same bcrypt work as for a known name (an account's hash has the cost in use),
        // so that the time of the answer does not tell whether the name exists.
        if (!users_.empty())
            (void)verify_password(password, users_.front()->password_hash);
        return {false, INVALID_LOGIN};
    }
    const QDateTime t = now();
    if (user->locked_until) {
        const QDateTime until = iso_time::parse(*user->locked_until).value_or(QDateTime());
        if (until.isValid() && t < until) {
            (void)verify_password(password, user->password_hash); // same time as the others
            const qint64 minutes = t.msecsTo(until) / 60000;
            return {false, QStringLiteral("Account locked. Try again in %1 minutes").arg(minutes)};
        }
        user->locked_until.reset();
        user->failed_attempts = 0;
    }
    if (!verify_password(password, user->password_hash))
        return refuse_password(*user, t);

    // bcrypt has read at most 72 bytes; the key is made from all of them. A password that
    // differs only beyond byte 72 passes bcrypt but is still the wrong password.
    std::shared_ptr<EncryptionHandler> handler;
    if (key_deriver_) {
        try {
            handler = key_deriver_(password);
        } catch (const std::exception &) {
            // The salt cannot be used: the session reports that when it makes its own key.
        }
        if (handler && !key_opens_records(*user, *handler))
            return refuse_password(*user, t);
    }
    const User before = *user;
    user->failed_attempts = 0;
    user->locked_until.reset();
    user->last_login = iso_time::format(t);
    if (handler && !user->key_check)
        user->key_check = make_key_check(*handler);
    const QString token = password_hash::urlsafe_token(password_hash::secure_random_bytes(32));
    try {
        save_users();
    } catch (...) {
        *user = before;
        throw;
    }
    current_user_ = user;
    session_token_ = token;
    derived_handler_ = std::move(handler);
    return {true, token};
}

void AuthenticationManager::logout()
{
    current_user_.reset();
    session_token_.reset();
}

// The key check catches an old password that is right only in its first 72 bytes.
bool AuthenticationManager::old_password_opens_records(const User &user,
                                                       const QString &password) const
{
    if (!key_deriver_ || !user.key_check)
        return true;
    try {
        const auto handler = key_deriver_(password);
        return !handler || key_opens_records(user, *handler);
    } catch (const std::exception &) {
        return true; // the salt's trouble is reported when the new key is made
    }
}

AuthenticationManager::Result AuthenticationManager::change_password(const QString &username,
                                                                     const QString &old_password,
                                                                     const QString &new_password)
{
    derived_handler_.reset();
    const auto user = find_user(username);
    if (!user)
        return {false, USER_NOT_FOUND};
    if (!verify_password(old_password, user->password_hash)
        || !old_password_opens_records(*user, old_password))
        return {false, QStringLiteral("Current password is incorrect")};
    if (const auto [ok, message] = validate_password_strength(new_password); !ok)
        return {false, message};
    // A journal the session can re-encrypt under the new key does not stand in the way.
    const bool rekeys_journal = key_deriver_ && key_change_preparer_;
    if (encrypted_records_exist(rekeys_journal))
        return {false,
                QStringLiteral("Password changes are unavailable for existing encrypted records in "
                               "this pilot. Keep your current password and contact support for a "
                               "backed-up migration.")};
    // The new key is made before anything is stored: a change either happens whole (hash,
    // key check, re-encrypted journal and the key handed to the session) or not at all.
    std::shared_ptr<EncryptionHandler> handler;
    if (key_deriver_) {
        try {
            handler = key_deriver_(new_password);
        } catch (const std::exception &e) {
            return {false,
                    QStringLiteral("The new encryption key could not be made (%1). Your "
                                   "password has not been changed.")
                        .arg(error_text(e))};
        }
        if (!handler)
            return {false,
                    QStringLiteral("The new encryption key could not be made. Your "
                                   "password has not been changed.")};
    }
    std::function<void()> commit;
    if (rekeys_journal) {
        try {
            commit = key_change_preparer_(handler);
        } catch (const std::exception &e) {
            return {false,
                    QStringLiteral("The records of this session could not be encrypted "
                                   "with the new password (%1). Your password has not "
                                   "been changed.")
                        .arg(error_text(e))};
        }
    }
    const User before = *user;
    user->password_hash = hash_password(new_password);
    if (handler)
        user->key_check = make_key_check(*handler);
    else
        user->key_check.reset(); // the next login sets it from the new password
    try {
        save_users();
    } catch (...) {
        *user = before;
        throw;
    }
    if (commit)
        commit();
    derived_handler_ = std::move(handler);
    return {true, QStringLiteral("Password changed successfully")};
}

bool AuthenticationManager::has_role(const QString &role) const
{
    return current_user_ && current_user_->role == role;
}

QString AuthenticationManager::generate_recovery_key(const QString &username)
{
    const auto user = find_user(username);
    if (!user)
        throw Error(USER_NOT_FOUND);
    const QString key = password_hash::urlsafe_token(password_hash::secure_random_bytes(24));
    const auto previous = user->recovery_hash;
    user->recovery_hash = hash_password(key);
    try {
        save_users();
    } catch (...) {
        user->recovery_hash = previous; // the key never shown must not be the valid one
        throw;
    }
    return key;
}

bool AuthenticationManager::verify_recovery_key(const QString &username, const QString &key) const
{
    const auto user = find_user(username);
    return user && user->recovery_hash && verify_password(key, *user->recovery_hash);
}

AuthenticationManager::Result
AuthenticationManager::reset_password_with_recovery_key(const QString &username, const QString &key,
                                                        const QString &new_password)
{
    if (!verify_recovery_key(username, key))
        return {false, QStringLiteral("Invalid recovery key")};
    if (const auto [ok, message] = validate_password_strength(new_password); !ok)
        return {false, message};
    if (encrypted_records_exist())
        return {false,
                QStringLiteral("A recovery key cannot decrypt existing records. Restore "
                               "your original password; no data or account has been "
                               "changed.")};
    const auto user = find_user(username);
    const User before = *user;
    user->password_hash = hash_password(new_password);
    user->failed_attempts = 0;
    user->locked_until.reset();
    user->recovery_hash.reset();
    user->key_check.reset(); // no records exist; the next login sets it from the new password
    try {
        save_users();
    } catch (...) {
        *user = before;
        throw;
    }
    return {true, QStringLiteral("Password reset successfully")};
}

} // namespace tvm
