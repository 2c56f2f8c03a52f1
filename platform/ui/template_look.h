// How template dialogs look: their fonts, and control sizes that follow the template's
// dialog units. Internal to the layer.
#pragma once

#include <wx/font.h>

#include "platform/ui/dialog_template.h"

class wxWindow;

namespace platform::ui {

/// The real font for a template's font: "MS Sans Serif" is the desktop's sans font,
/// "Courier New" is Liberation Mono (metric-compatible), else the desktop's monospace.
wxFont TemplateFont(const FontSpec& font);
/// Installs, once, the style that lets controls of template dialogs take the heights
/// their templates give (the desktop theme's minimum heights are made for larger
/// layouts than dialog units at 8 to 10 points allow).
void InstallTemplateLook();
/// Marks a top-level window as a template dialog, so that the style applies to it.
void MarkAsTemplateDialog(wxWindow* window);

}  // namespace platform::ui
