// kitebay's About box (template IDD_ABOUTBOX), offered by the system menus of the host list
// and the configuration dialog.
#pragma once

#include "platform/ui/dialog.h"

class CAboutDlg : public platform::ui::Dialog {
  public:
    /// Built with no parent: it is owned by the program's active dialog.
    CAboutDlg();
    /// Centres the box over its owner.
    bool OnInitDialog() override;
};
