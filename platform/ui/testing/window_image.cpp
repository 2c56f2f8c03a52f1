/*
 * Captures windows as PNG files by reading pixels back from the root window after pending events
 * and drawing have settled. Reading the root window is what brings window manager frames into the
 * picture. It also ends native GTK message boxes by emitting a dialog response.
 */
#include "platform/ui/testing/window_image.h"

#include <gtk/gtk.h>
#include <wx/window.h>

#include <chrono>
#include <thread>

#include "platform/ui/application.h"
#include "platform/ui/win_types.h"

namespace platform::ui::testing {

namespace {

// Lets windows map and draw (a window manager may take a moment to frame them).
void Settle() {
    // Ten rounds of events, a display sync and a 30 ms sleep allow roughly 300 ms for mapping and
    // drawing.
    for (int round = 0; round < 10; ++round) {
        ProcessPendingEvents();
        gdk_display_sync(gdk_display_get_default());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ProcessPendingEvents();
}

bool SaveRootArea(int x, int y, int width, int height, const std::string& path) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, x, y, width, height);
    // GDK may give no picture for the area, and that is reported as false without writing a file.
    if (picture == nullptr) return false;
    const gboolean saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
    return saved != FALSE;
}

}  // namespace

bool SaveScreenImage(int x, int y, int width, int height, const std::string& path) {
    Settle();
    return SaveRootArea(x, y, width, height, path);
}

void AnswerNativeMessageBox(void* handle, int answer) {
    auto* widget = static_cast<GtkWidget*>(handle);
    if (widget == nullptr || !GTK_IS_DIALOG(widget)) return;
    // Any answer other than IDYES, IDNO or IDCANCEL responds as OK.
    GtkResponseType response = GTK_RESPONSE_OK;
    if (answer == IDYES) response = GTK_RESPONSE_YES;
    if (answer == IDNO) response = GTK_RESPONSE_NO;
    if (answer == IDCANCEL) response = GTK_RESPONSE_CANCEL;
    gtk_dialog_response(GTK_DIALOG(widget), response);
}

bool SaveNativeWindowImage(void* handle, const std::string& path) {
    auto* widget = static_cast<GtkWidget*>(handle);
    if (widget == nullptr) return false;
    Settle();
    GdkWindow* window = gtk_widget_get_window(widget);
    // A window that is not viewable has nothing on screen to copy, so the capture fails.
    if (window == nullptr || !gdk_window_is_viewable(window)) return false;
    GdkRectangle frame{};
    // Frame extents take in the window manager's decorations, in root coordinates, so the copy
    // reads the root window rather than the widget's own window.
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
