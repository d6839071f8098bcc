/*
 * Helpers for password forms: a local check of the fields, then one call to the account store,
 * with the first problem shown as text in the status label.
 */
#include "account_form.h"

#include "base/error.h"

#include <QLabel>

#include <algorithm>

namespace tvm::account_form {

bool fields_ready(QLabel *status, std::initializer_list<QString> required, const QString &password,
                  const QString &confirm, const Messages &messages)
{
    // Only an empty string fails here; a field holding spaces passes unless the caller trims it
    // first.
    if (std::any_of(required.begin(), required.end(),
                    [](const QString &field) { return field.isEmpty(); })) {
        status->setText(messages.required);
        return false;
    }
    if (password != confirm) {
        status->setText(messages.mismatch);
        return false;
    }
    return true;
}

bool apply(QLabel *status, const std::function<std::pair<bool, QString>()> &change)
{
    try {
        const auto [ok, message] = change();
        if (!ok)
            status->setText(message);
        return ok;
    } catch (const std::exception &e) {
        status->setText(QStringLiteral("Error: %1").arg(error_text(e)));
    }
    return false;
}

} // namespace tvm::account_form
