#pragma once

#include "core/security/authentication_manager.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tvm::test {

// Lowers the bcrypt cost for the lifetime of the object (tests that do not check the cost
// itself would otherwise spend about 0.2 s per hash).
class FastHashing final
{
public:
    FastHashing() { AuthenticationManager::set_hash_cost_for_testing(4); }
    ~FastHashing() { AuthenticationManager::set_hash_cost_for_testing(12); }
    FastHashing(const FastHashing &) = delete;
    FastHashing &operator=(const FastHashing &) = delete;
};

// A clock that tests move by hand.
struct ManualClock
{
    std::shared_ptr<QDateTime> now
        = std::make_shared<QDateTime>(QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9)));
    AuthenticationManager::Clock clock() const
    {
        auto t = now;
        return [t] {
            return *t;
        };
    }
    void advance_secs(qint64 s) { *now = now->addSecs(s); }
};

inline const QString STRONG_PASSWORD = QStringLiteral("Correct-Horse-42");
inline const QString OTHER_STRONG_PASSWORD = QStringLiteral("Battery#Staple-77");

} // namespace tvm::test
