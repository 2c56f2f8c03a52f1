// Message boxes: modal, owned by a window (or by the program's active window when none
// is given), with the caption given or, when none is given, the application's name.
#pragma once

#include "platform/ui/win_types.h"

namespace platform::ui {

class Dialog;

/// Shows `text` with the buttons and icon of `type` (MB_OK or MB_YESNO or MB_OKCANCEL,
/// optionally with one MB_ICON... flag; no icon flag shows no icon). Returns IDOK,
/// IDCANCEL, IDYES or IDNO.
int MessageBox(Dialog* owner, const char* text, const char* caption, UINT type);

}  // namespace platform::ui
