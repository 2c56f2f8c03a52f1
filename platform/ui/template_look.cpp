/*
 * Gives template dialogs their look. TemplateFont turns a template's face and size into an
 * installed font. InstallTemplateLook adds a screen-wide CSS provider once, and
 * MarkAsTemplateDialog tags a window's widget with the style class that every rule selects on. The
 * CSS reaches a window only after both calls.
 */
#include "platform/ui/template_look.h"

#include <gtk/gtk.h>
#include <wx/fontenum.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <cstring>

namespace platform::ui {
namespace {

// Must match the selector prefix of every rule in kTemplateCss, or marked windows get none of it.
constexpr const char* kStyleClass = "template-dialog";

// Theme minimums give way to the template's sizes; paddings shrink to what a field of
// one text line needs. Only windows marked as template dialogs are affected.
constexpr const char* kTemplateCss = R"css(
.template-dialog entry {
    min-height: 0;
    padding: 0 3px;
}
.template-dialog button {
    min-height: 0;
    min-width: 0;
    padding: 0 4px;
}
.template-dialog combobox button {
    padding: 0 2px;
}
.template-dialog combobox entry {
    padding: 0 3px;
}
.template-dialog checkbutton {
    min-height: 0;
    padding: 0;
}
.template-dialog checkbutton check {
    min-height: 12px;
    min-width: 12px;
    margin: 0 2px 0 0;
}
.template-dialog frame > border {
    border-radius: 0;
}
.template-dialog list row {
    min-height: 0;
    padding: 0 2px;
}
)css";

}  // namespace

wxFont TemplateFont(const FontSpec& font) {
    const char* face = font.face != nullptr ? font.face : "";
    // A size of zero or less, for example -2, becomes 8 points.
    const int points = font.points > 0 ? font.points : 8;
    // An empty face is treated like MS Sans Serif: the desktop GUI font, resized to the template's
    // points.
    if (std::strcmp(face, "MS Sans Serif") == 0 || face[0] == '\0') {
        wxFont sans = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        sans.SetPointSize(points);
        return sans;
    }
    wxString wanted = face;
    // Only the name that is looked up changes; the fixed-pitch test below still checks the
    // template's own face.
    if (std::strcmp(face, "Courier New") == 0) wanted = "Liberation Mono";
    if (wxFontEnumerator::IsValidFacename(wanted)) {
        return wxFont(wxFontInfo(points).FaceName(wanted));
    }
    // Not installed: the desktop's font of the same kind.
    const bool fixed =
        std::strcmp(face, "Courier New") == 0 || std::strstr(face, "Mono") != nullptr;
    if (fixed) return wxFont(wxFontInfo(points).Family(wxFONTFAMILY_TELETYPE));
    wxFont sans = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    sans.SetPointSize(points);
    return sans;
}

void InstallTemplateLook() {
    // The flag is set only after a provider was added, so a call made with no default screen can
    // be repeated later.
    static bool installed = false;
    if (installed) return;
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kTemplateCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider, so releasing this one leaves the style
    // in place.
    g_object_unref(provider);
    installed = true;
}

void MarkAsTemplateDialog(wxWindow* window) {
    if (window == nullptr) return;
    auto* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (widget == nullptr) return;
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), kStyleClass);
}

}  // namespace platform::ui
