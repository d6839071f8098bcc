#pragma once

#include <QString>

// What the window tells the user about its keys. The keys themselves are the timing actions'
// shortcuts (ui/timing/timing_actions.h) and the menus'.
namespace tvm {

// The rich-text table of the "Keyboard Shortcuts" box.
QString keyboard_shortcuts_html();

// The one-line hint under the tabs.
QString key_hint_text();

} // namespace tvm
