// For dialog tests and tools: running pending window events for a while, keys given to a
// dialog as the keyboard gives them, and the name by which programs outside (xdotool)
// find a window on the display.
#pragma once

#include <wx/defs.h>

#include <chrono>
#include <string>

#include "platform/ui/dialog.h"

namespace platform::ui::testing {

/// Runs the pending events of the running modal loop for `duration`.
void Pump(std::chrono::milliseconds duration);

/// Gives `dialog` the key `key` (a wx key code) with the wxMOD_ modifiers, as a key
/// press reaches it before its controls see it.
void PressKey(Dialog& dialog, int key, int modifiers = wxMOD_NONE);

/// The X window id of the shown top-level `window`, in decimal, as xdotool takes it; empty
/// when the window is not shown on an X display.
std::string NativeWindowId(wxWindow& window);

}  // namespace platform::ui::testing
