#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tvm {

class EncryptionHandler;

// The encrypted twin of a plain path: "<plain>.enc".
QString twin_path(const QString &plain_path);

// What a reader needs to tell which copy of a patient-data file is its data: the key of the
// logged-in user (may be null) and whether encryption is on (asked afresh at every read;
// no setting counts as off). Encryption is in force only with a key.
struct TwinAccess
{
    TwinAccess() = default;
    TwinAccess(std::nullptr_t) { }
    TwinAccess(std::shared_ptr<const EncryptionHandler> key, std::function<bool()> setting = {})
        : handler(std::move(key))
        , encryption_setting(std::move(setting))
    { }

    // True when there is a key and the setting says on; a setting that throws counts as off
    // (its reason is printed).
    bool encryption_in_force() const;

    std::shared_ptr<const EncryptionHandler> handler;
    std::function<bool()> encryption_setting;
};

// One copy of a file to try.
struct TwinCopy
{
    QString path;
    bool encrypted = false;
};

// The one rule for a patient-data file and its encrypted twin, followed by every reader:
// - while encryption is in force, an existing twin is the data and the only copy read; a
//   plain file beside it is a leftover of an interrupted write, reported and never read. A
//   plain file without a twin is read (it is encrypted at its next write);
// - otherwise the plain file is read first, then the twin;
// - a twin is read only with a key; one found without a key is reported.
struct TwinChoice
{
    std::vector<TwinCopy> candidates; // in order; the first that reads is the data
    QString leftover; // the plain file ignored beside the twin ("" when none)
    QString locked_twin; // the twin that cannot be opened without a key ("" when none)
};
TwinChoice choose_twin(const QString &plain_path, bool encryption_in_force, bool have_key);

// The bytes of one copy, the twin decrypted in memory only. Throws tvm::Error.
QByteArray read_twin_copy(const TwinCopy &copy, const EncryptionHandler *handler);

// The outcome of reading a file by the rule.
template<typename T> struct TwinRead
{
    struct Failure
    {
        TwinCopy copy;
        QString message;
    };

    std::optional<T> value;
    TwinCopy source; // the copy read, when there is a value
    std::vector<Failure> failures; // each copy that was tried and failed, in order
    QString leftover;
    QString locked_twin;

    bool exists() const
    {
        return value || !failures.empty() || !locked_twin.isEmpty() || !leftover.isEmpty();
    }
};

// Reads `plain_path` by the rule, `parse` turning the bytes into a value (it throws on
// damaged input). Never writes anything.
template<typename T, typename Parse>
TwinRead<T> read_by_twin_rule(const QString &plain_path, const TwinAccess &access, Parse parse)
{
    const TwinChoice choice
        = choose_twin(plain_path, access.encryption_in_force(), access.handler != nullptr);
    TwinRead<T> out;
    out.leftover = choice.leftover;
    out.locked_twin = choice.locked_twin;
    for (const TwinCopy &copy : choice.candidates) {
        try {
            out.value = parse(read_twin_copy(copy, access.handler.get()));
            out.source = copy;
            return out;
        } catch (const std::exception &e) {
            out.failures.push_back({copy, error_text(e)});
        }
    }
    return out;
}

} // namespace tvm
