// kiteset's main window: asks for a print server's serial number and the address to give
// it, checks both and starts kitecast with them; the About box is in its system menu.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

class CAddressDlg : public platform::ui::Dialog {
  public:
    CAddressDlg();

    bool OnInitDialog() override;
    /// OK and Enter: checks the two fields in order and, when both pass, starts kitecast,
    /// reports whether it started and ends the dialog. A refused entry leaves it open.
    void OnOK() override;
    /// System commands 16 to 31 open the About box; the others take the default way.
    void OnSysCommand(platform::ui::UINT id, platform::ui::LPARAM param) override;

  private:
    /// The program's icon (resource 1). The window manager shows it for the window, also
    /// when the window is minimised, which is where a dialog painted it itself.
    platform::ui::Icon m_hIcon;
};
