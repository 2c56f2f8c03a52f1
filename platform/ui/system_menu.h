// The system menu stand-in. The desktop gives a program no entry into the window manager's
// window menu, so each dialog keeps its own list: the standard Close (SC_CLOSE) and the
// entries that the program appends, after a separator of its own choosing. The dialog
// opens it as a pop-up menu (dialog.h says when); a chosen entry becomes a system command.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/win_types.h"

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

/// The command of a program's About entry, numbered as the Windows application wizard
/// numbers it. The low four bits of a system command are the system's own, so the
/// commands 16 to 31 all mean the About entry.
inline constexpr UINT IDM_ABOUTBOX = 0x0010;

/// Appends a separator and the About entry (IDM_ABOUTBOX) with `text`: the program's
/// string for it. An empty string (a string table without it) appends nothing.
void AppendAboutEntry(SystemMenu& menu, const std::string& text);

/// True for the system commands of the About entry: IDM_ABOUTBOX with any low four bits.
bool IsAboutCommand(UINT id);

}  // namespace platform::ui
