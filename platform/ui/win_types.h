// The Win32 numbers and types that dialog code is written against: result ids, message
// box flags, system commands, check states and the error value of list operations.
// Only the values the layer gives meaning to are here.
#pragma once

#include <cstdint>

namespace platform::ui {

using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
using LPARAM = std::intptr_t;

// Dialog results and the command ids of the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
/// The id of controls that are never addressed (labels, icons, most group boxes).
inline constexpr int IDC_STATIC = -1;

// Message box buttons (low nibble) and icons (second nibble).
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_ICONSTOP = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_TYPEMASK = 0x0F;
inline constexpr UINT MB_ICONMASK = 0xF0;

// System commands: the standard Close of the system menu, the caption's close button
// and Alt+F4. Program entries of the system menu use ids below 0xF000 whose low four
// bits are zero.
inline constexpr UINT SC_CLOSE = 0xF060;

// Check box states.
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;

/// What combo box and list box operations return for "no item" or failure.
inline constexpr int CB_ERR = -1;
inline constexpr int LB_ERR = -1;

}  // namespace platform::ui
