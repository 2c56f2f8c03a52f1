/*
 * Drives dialogs without a user. Pump polls pending events until a deadline, PressKey hands a
 * synthesized char-hook event straight to the dialog, and NativeWindowId reads the X11 id of a
 * shown window.
 */
#include "platform/ui/testing/events.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/event.h>

#include <thread>

#include "platform/ui/application.h"

namespace platform::ui::testing {

void Pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        ProcessPendingEvents();
        // The 5 ms sleep keeps the loop from spinning, so a 100 ms pump runs at most about 20
        // rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void PressKey(Dialog& dialog, int key, int modifiers) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.SetControlDown((modifiers & wxMOD_CONTROL) != 0);
    event.SetShiftDown((modifiers & wxMOD_SHIFT) != 0);
    event.SetAltDown((modifiers & wxMOD_ALT) != 0);
    event.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(event);
}

std::string NativeWindowId(wxWindow& window) {
    GtkWidget* widget = window.GetHandle();
    GdkWindow* native = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    // The result is empty for a widget that is not yet realized or that runs under a non-X11 GDK
    // backend.
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return {};
    return std::to_string(gdk_x11_window_get_xid(native));
}

}  // namespace platform::ui::testing
