#pragma once

#include <QString>

namespace tvm::app_clipboard {

// Puts `text` on the system clipboard and remembers what it was (as a digest only), so that a
// lock or logout can take it off again. `secret` also asks clipboard managers that keep a
// history to skip it.
void put_text(const QString &text, bool secret = false);

// Clears the clipboard when it still holds a text that put_text put there; anything the user
// copied since is left alone. Run when the session is locked and when it ends.
void clear_own();

} // namespace tvm::app_clipboard
