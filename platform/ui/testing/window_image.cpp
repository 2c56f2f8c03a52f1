#include "window_image.h"

#include <gtk/gtk.h>
#include <wx/window.h>

#include <chrono>
#include <thread>

#include "../application.h"

namespace platform::ui::testing {

bool SaveNativeWindowImage(void* handle, const std::string& path) {
    auto* widget = static_cast<GtkWidget*>(handle);
    if (widget == nullptr) return false;
    // Let the window map and draw (the window manager may take a moment to frame it).
    for (int round = 0; round < 10; ++round) {
        ProcessPendingEvents();
        gdk_display_sync(gdk_display_get_default());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ProcessPendingEvents();
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr || !gdk_window_is_viewable(window)) return false;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(window, &frame);
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(root, frame.x, frame.y, frame.width, frame.height);
    if (picture == nullptr) return false;
    const gboolean saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
    return saved != FALSE;
}

bool SaveWindowImage(wxWindow& window, const std::string& path) {
    return SaveNativeWindowImage(window.GetHandle(), path);
}

}  // namespace platform::ui::testing
