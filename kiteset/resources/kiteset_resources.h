// kiteset's resources: the program's icon, its string and its two dialog templates.
#pragma once

#include "platform/ui/dialog_template.h"

namespace kiteset_resources {

/// The program's icon; both templates show it.
inline constexpr int IDR_MAINFRAME = 1;
/// The text of the system-menu entry that opens the About box.
inline constexpr int IDS_ABOUTBOX = 101;
/// The About box.
inline constexpr int IDD_ABOUTBOX = 100;
/// The address dialog, the program's main window.
inline constexpr int IDD_ADDRESS = 102;

/// The address dialog's two edit fields.
inline constexpr int IDC_SERIAL_NUMBER = 1001;
inline constexpr int IDC_IP_ADDRESS = 1002;

extern const platform::ui::DialogTemplate kAddressTemplate;
extern const platform::ui::DialogTemplate kAboutTemplate;

/// Registers the icon and the string with the dialog layer (once, at start).
void RegisterResources();

}  // namespace kiteset_resources
