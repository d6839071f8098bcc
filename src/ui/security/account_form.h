#pragma once

#include <QString>

#include <functional>
#include <initializer_list>
#include <utility>

class QLabel;

namespace tvm::account_form {

// The texts a password form shows before it asks the account store.
struct Messages
{
    QString required; // some field is empty
    QString mismatch; // the password and its confirmation differ
};

// Checks a password form's fields in the order every account dialog uses: all of `required`
// filled in, then `password` equal to `confirm`. Shows the first failure in `status`.
bool fields_ready(QLabel *status, std::initializer_list<QString> required, const QString &password,
                  const QString &confirm, const Messages &messages);

// Runs one call of the account store and shows a refusal or an error in `status`; true when
// the store accepted the change.
bool apply(QLabel *status, const std::function<std::pair<bool, QString>()> &change);

} // namespace tvm::account_form
