#pragma once

#include <QString>

namespace tvm {

// The notice every AI coach entry point shows while the coach is switched off in this
// release. The main window shows it through its prompts; nothing else changes.
struct PilotReleaseNotice
{
    QString title;
    QString text;
};

PilotReleaseNotice pilot_release_notice();

} // namespace tvm
