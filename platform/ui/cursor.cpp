#include "platform/ui/cursor.h"

#include <wx/cursor.h>
#include <wx/gdicmn.h>

namespace platform::ui {
namespace {
// The cursor is the program's, as SetCursor's is on Windows and wxSetCursor's is in the
// toolkit: one for all windows, so it is kept once for the program.
Cursor g_current;
}  // namespace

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
