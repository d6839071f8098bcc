/*
 * Changes a set of environment variables in the constructor and puts the earlier state back in the
 * destructor, so a change lasts as long as the guard's scope.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tvm::test {

// Sets (or unsets, with nullopt) environment variables and restores them afterwards.
class EnvGuard final
{
public:
    EnvGuard(std::initializer_list<std::pair<const char *, std::optional<QString>>> values)
    {
        for (const auto &[name, value] : values) {
            // The old value is read before the change below. A nullopt marks a variable that was
            // not set, which must be unset again rather than left empty.
            saved_[name]
                = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
            if (value)
                qputenv(name, value->toUtf8());
            else
                qunsetenv(name);
        }
    }
    ~EnvGuard()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    std::map<std::string, std::optional<QByteArray>> saved_;
};

} // namespace tvm::test
