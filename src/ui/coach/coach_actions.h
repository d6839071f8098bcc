#pragma once

#include <QString>

class QWidget;

namespace tvm {

class ActionRegistry;
class AppSettings;
class CoachSession;
class Prompts;

// The ids of the AI coach's operations in the action registry.
namespace coach_action {
inline const QString SETTINGS = QStringLiteral("coach.settings");
inline const QString TOGGLE = QStringLiteral("coach.toggle");
} // namespace coach_action

// Registers the coach's operations: "AI Coach Settings..." hands an accepted backend to
// `coach`; "Toggle AI Coach" shows the pilot-release notice while the coach is switched off in
// this release. The boxes and the dialog open over `parent`; everything passed must outlive
// the registry's use.
void register_coach_actions(ActionRegistry &registry, CoachSession &coach, QWidget *parent,
                            Prompts &prompts, const AppSettings &settings);

// The box that says the coach is not part of this release.
void show_pilot_release_notice(Prompts &prompts, QWidget *parent);

} // namespace tvm
