#pragma once

#include <QString>

// The id of the presets dialog ("Configure Steps & Presets", the procedure field's gear
// button) in the action registry; the procedure selection registers and runs it.
namespace tvm::procedure_action {
inline const QString CONFIGURE_PRESETS = QStringLiteral("procedure.configure_presets");
} // namespace tvm::procedure_action
