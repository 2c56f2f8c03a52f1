// For tools and tests: pictures of real windows, as the screen shows them.
#pragma once

#include <string>

class wxWindow;

namespace platform::ui::testing {

/// Saves what the screen shows of the top-level `window` (with its frame when a window
/// manager draws one) as a PNG file. Waits for pending drawing first. False on failure.
bool SaveWindowImage(wxWindow& window, const std::string& path);
/// The same for a native top-level window given by its toolkit handle (GtkWidget*), such
/// as a message box's.
bool SaveNativeWindowImage(void* widget, const std::string& path);
/// Saves a rectangle of the screen (pop-up menus, several windows at once).
bool SaveScreenImage(int x, int y, int width, int height, const std::string& path);
/// Ends a native message box that is showing (its toolkit handle) with IDOK, IDYES, IDNO
/// or IDCANCEL, for tools that let a message box show for real.
void AnswerNativeMessageBox(void* widget, int answer);

}  // namespace platform::ui::testing
