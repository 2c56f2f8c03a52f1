// kiteset's About box: the program's icon, its name and version, and OK.
#pragma once

#include "platform/ui/dialog.h"

class CAboutDlg : public platform::ui::Dialog {
  public:
    /// `owner` is the dialog whose system menu opened the box; the box centres over it.
    explicit CAboutDlg(platform::ui::Dialog* owner);

    bool OnInitDialog() override;
};
