#pragma once

#include <QString>

// The ids of the menu bar's operations in the action registry, registered by the window.
namespace tvm::window_action {
inline const QString BACK_UP_DATA = QStringLiteral("file.back_up_data");
inline const QString RESTORE_DATA = QStringLiteral("file.restore_data");
inline const QString NIGHT_MODE = QStringLiteral("view.night_mode");
inline const QString CHECK_FOR_UPDATES = QStringLiteral("help.check_for_updates");
inline const QString KEYBOARD_SHORTCUTS = QStringLiteral("help.keyboard_shortcuts");
inline const QString ABOUT = QStringLiteral("help.about");
inline const QString CHANGE_PASSWORD = QStringLiteral("security.change_password");
inline const QString LOCK = QStringLiteral("security.lock");
inline const QString AUDIT_LOG = QStringLiteral("security.audit_log");
inline const QString SECURITY_SETTINGS = QStringLiteral("security.settings");
inline const QString RECOVERY_KEY = QStringLiteral("security.recovery_key");
inline const QString COACH_SETTINGS = QStringLiteral("coach.settings");
inline const QString TOGGLE_COACH = QStringLiteral("coach.toggle");
inline const QString ANALYZE_VIDEO = QStringLiteral("cv.analyze_video");
inline const QString INSTRUMENT_OVERLAY = QStringLiteral("cv.instrument_overlay");
} // namespace tvm::window_action
