// kitebay's dialog templates (dialog units, as the resource script gives them).
#pragma once

#include "platform/ui/dialog_template.h"

extern const platform::ui::DialogTemplate kAboutTemplate;         // IDD_ABOUTBOX
extern const platform::ui::DialogTemplate kHostListTemplate;      // IDD_KITEBAY_DIALOG
extern const platform::ui::DialogTemplate kServerConfigTemplate;  // IDD_SERVER_CONFIG
extern const platform::ui::DialogTemplate kResetWaitTemplate;     // IDD_RESET_WAIT

/// Registers kitebay's icon and string table with the dialog layer (once, at start).
void RegisterKitebayResources();
