// The program's resources: icons and strings by resource number, as a resource script
// gives them. A program registers its own at start (its resources module), dialogs and
// templates then refer to them by number.
#pragma once

#include <string>

namespace platform::ui {

/// An icon handle: the program's icon resource as loaded; empty when there is none.
struct Icon {
    const char* const* xpm = nullptr;
    explicit operator bool() const { return xpm != nullptr; }
};

/// LoadIcon of the program's icon `resourceId`.
Icon LoadIconResource(int resourceId);

/// Registers icon `resourceId` from XPM image data (kept, not copied: static data).
void RegisterIcon(int resourceId, const char* const* xpm);
/// Registers string `resourceId`.
void RegisterString(int resourceId, const char* text);
/// LoadString: the string, or "" when there is none.
std::string LoadResourceString(int resourceId);
/// The XPM data of icon `resourceId`, or nullptr.
const char* const* IconResourceData(int resourceId);

}  // namespace platform::ui
