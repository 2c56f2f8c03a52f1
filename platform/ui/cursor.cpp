#include "cursor.h"

#include <wx/cursor.h>
#include <wx/gdicmn.h>

namespace platform::ui {
namespace {
Cursor g_current;
}

Cursor SetCursor(Cursor cursor) {
    const Cursor previous = g_current;
    g_current = cursor;
    // A null cursor gives every window its own cursor back.
    wxSetCursor(cursor.shape == CursorShape::Wait ? wxCursor(wxCURSOR_WAIT) : wxNullCursor);
    return previous;
}

Cursor GetCursor() {
    return g_current;
}

}  // namespace platform::ui
