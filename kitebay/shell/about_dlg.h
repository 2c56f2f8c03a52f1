// kitebay's About box (template IDD_ABOUTBOX), offered by the system menus of the host list
// and the configuration dialog.
#pragma once

#include "ui/dialog.h"

class CAboutDlg : public platform::ui::Dialog {
  public:
    /// Built with no parent: it is owned by the program's active dialog.
    CAboutDlg();
    /// Centres the box over its owner.
    bool OnInitDialog() override;
};

/// Appends the About entry to a dialog's system menu: string IDS_ABOUTBOX, when it is not
/// empty, after a separator, with command IDM_ABOUTBOX.
void AppendAboutEntry(platform::ui::Dialog& dialog);

/// True for the system commands that open the About box: IDM_ABOUTBOX with any low four
/// bits (16 to 31).
bool IsAboutCommand(platform::ui::UINT id);
