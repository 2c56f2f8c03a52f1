// The program-wide mouse cursor, as SetCursor sets it: one cursor for all of the
// program's windows, and the call returns the one it replaces so that it can be put back.
// Inside a dialog's member functions call them qualified (platform::ui::SetCursor): the
// window class has members of the same names for a window's own cursor.
#pragma once

namespace platform::ui {

enum class CursorShape {
    Default,  ///< each window's own cursor (the arrow over dialogs)
    Wait,     ///< the system's wait cursor
};

/// A cursor handle; compare and keep it by value.
struct Cursor {
    CursorShape shape = CursorShape::Default;
    friend bool operator==(Cursor, Cursor) = default;
};

inline constexpr Cursor IDC_ARROW{CursorShape::Default};
inline constexpr Cursor IDC_WAIT{CursorShape::Wait};

/// LoadCursor of a standard cursor.
inline Cursor LoadStandardCursor(Cursor standard) {
    return standard;
}
/// Makes `cursor` the program's cursor; returns the previous one.
Cursor SetCursor(Cursor cursor);
/// The program's cursor now.
Cursor GetCursor();

}  // namespace platform::ui
