// Stand-ins for the configuration dialog and the About box until they join the build:
// SHOW and the system menu call these.
#pragma once

#include "ui/dialog.h"

/// Runs the configuration dialog for g_szServerName and g_szServerAddr.
void RunServerConfigDialog();
/// Runs the About box.
void RunAboutBox();
/// Appends the About entry to a dialog's system menu.
void AppendAboutEntry(platform::ui::Dialog& dialog);
/// True for the system commands that open the About box (16 to 31).
bool IsAboutCommand(platform::ui::UINT id);
