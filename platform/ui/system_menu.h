// The system menu stand-in. The desktop gives a program no entry into the window manager's
// window menu, so each dialog keeps its own list: the standard Close (SC_CLOSE) and the
// entries that the program appends, after a separator of its own choosing. The dialog
// opens it as a pop-up menu (dialog.h says when); a chosen entry becomes a system command.
#pragma once

#include <string>
#include <vector>

#include "win_types.h"

namespace platform::ui {

class SystemMenu {
  public:
    struct Entry {
        bool separator = false;
        UINT command = 0;
        std::string text;  ///< with '&' before the mnemonic letter
    };

    /// The standard entries: "&Close" (SC_CLOSE), shortcut Alt+F4.
    SystemMenu();

    /// AppendMenu(MF_SEPARATOR).
    void AppendSeparator();
    /// AppendMenu(MF_STRING, command, text).
    void AppendString(UINT command, const char* text);

    [[nodiscard]] const std::vector<Entry>& Entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};

}  // namespace platform::ui
