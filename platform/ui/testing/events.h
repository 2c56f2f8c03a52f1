// For dialog tests and tools: running pending window events for a while, and keys given
// to a dialog as the keyboard gives them.
#pragma once

#include <wx/defs.h>

#include <chrono>

#include "../dialog.h"

namespace platform::ui::testing {

/// Runs the pending events of the running modal loop for `duration`.
void Pump(std::chrono::milliseconds duration);

/// Gives `dialog` the key `key` (a wx key code) with the wxMOD_ modifiers, as a key
/// press reaches it before its controls see it.
void PressKey(Dialog& dialog, int key, int modifiers = wxMOD_NONE);

}  // namespace platform::ui::testing
