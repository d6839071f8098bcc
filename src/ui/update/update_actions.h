#pragma once

#include <QString>

// The id of "Check for Updates..." in the action registry; the update controller registers
// and runs it.
namespace tvm::update_action {
inline const QString CHECK_FOR_UPDATES = QStringLiteral("help.check_for_updates");
} // namespace tvm::update_action
