/*
 * Puts the coach's two operations into the action registry and connects them. Both connections
 * name the session as their context, so Qt drops them when it is destroyed. The settings path ends
 * in the session, the toggle path in a message box.
 */
#include "coach_actions.h"

#include "ai_coach_settings_dialog.h"
#include "base/app_settings.h"
#include "base/prompts.h"
#include "core/coach/coach_session.h"
#include "core/coach/pilot_release.h"
#include "ui/common/action_registry.h"

#include <QAction>
#include <QWidget>

namespace tvm {

void register_coach_actions(ActionRegistry &registry, CoachSession &coach, QWidget *parent,
                            Prompts &prompts, const AppSettings &settings)
{
    QObject::connect(registry.add(coach_action::SETTINGS, QObject::tr("AI Coach Settings...")),
                     &QAction::triggered, &coach, [&coach, parent, &prompts, &settings] {
                         // The service URLs are built from the settings at each trigger, not at
                         // registration. A null result leaves the session's backend as it was.
                         if (auto backend = show_ai_coach_settings(
                                 parent, prompts, CoachServiceUrls::from_settings(settings)))
                             coach.set_backend(std::move(backend));
                     });
    QObject::connect(registry.add(coach_action::TOGGLE, QObject::tr("Toggle AI Coach")),
                     &QAction::triggered, &coach,
                     [parent, &prompts] { show_pilot_release_notice(prompts, parent); });
}

void show_pilot_release_notice(Prompts &prompts, QWidget *parent)
{
    const PilotReleaseNotice notice = pilot_release_notice();
    prompts.information(parent, notice.title, notice.text);
}

} // namespace tvm
