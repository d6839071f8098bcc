#pragma once

#include <QString>

// The ids of the window's own operations in the action registry: the File, View and Help
// menus and the buttons of the tabs whose work the window hands over itself. The subsystems
// register theirs (timing_actions.h, security_actions.h, update_actions.h, coach_actions.h,
// procedure_actions.h).
namespace tvm::window_action {
inline const QString BACK_UP_DATA = QStringLiteral("file.back_up_data");
inline const QString RESTORE_DATA = QStringLiteral("file.restore_data");
inline const QString NIGHT_MODE = QStringLiteral("view.night_mode");
inline const QString KEYBOARD_SHORTCUTS = QStringLiteral("help.keyboard_shortcuts");
inline const QString ABOUT = QStringLiteral("help.about");
// The Surgical Mode menu's two entries.
inline const QString CATARACT_MODE = QStringLiteral("mode.cataract");
inline const QString VITREORETINAL_MODE = QStringLiteral("mode.vitreoretinal");
inline const QString ANALYZE_VIDEO = QStringLiteral("cv.analyze_video");
inline const QString INSTRUMENT_OVERLAY = QStringLiteral("cv.instrument_overlay");

// Analysis tab: "＋ New Case" goes to the Setup tab.
inline const QString NEW_CASE = QStringLiteral("case.new");
// Setup tab.
inline const QString LOAD_VIDEO_PARTS = QStringLiteral("case.load_video_parts");
inline const QString ADD_TO_BATCH_QUEUE = QStringLiteral("case.add_to_batch_queue");
inline const QString LOAD_SAVED_CASE = QStringLiteral("case.load_saved_case");
inline const QString LOG_WITHOUT_VIDEO = QStringLiteral("case.log_without_video");
// Results tab: the comparison box's entries, one each, and the buttons.
inline const QString COMPARE_ALL_CASES = QStringLiteral("comparison.all_cases");
inline const QString COMPARE_BEST_10 = QStringLiteral("comparison.best_10");
inline const QString COMPARE_VIDEO_GHOST = QStringLiteral("comparison.video_ghost");
inline const QString SHOW_ANALYSIS = QStringLiteral("view.analysis");
inline const QString SAVE_CASE = QStringLiteral("case.save");
inline const QString EXPORT_CASE_REPORT = QStringLiteral("case.export_report");
} // namespace tvm::window_action
