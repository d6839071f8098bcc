/*
 * Supplies the fixed title and text of the pilot notice.
 */
#include "pilot_release.h"

namespace tvm {

PilotReleaseNotice pilot_release_notice()
{
    return {QStringLiteral("Pilot release"),
            QStringLiteral("AI analysis is not enabled in this release.")};
}

} // namespace tvm
