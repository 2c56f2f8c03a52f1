/*
 * Keeps the list's UTF-8 texts in its own vector and lets the wxVListBox base fetch rows by index,
 * so the base only draws and measures rows it shows. Insert, Remove and Assign edit the vector,
 * work out where the selected row ends up, and then call Changed. Changed passes the new count and
 * selection to the base and repaints. The base calls OnDrawItem and OnMeasureItem per row.
 */
#include "platform/ui/list_box.h"

#include <wx/dc.h>
#include <wx/settings.h>

#include <utility>

#include "platform/ui/text_conversion.h"

namespace platform::ui {
namespace {

// Room around a row's text, in pixels.
constexpr int kTextMarginX = 3;
constexpr int kRowPadding = 4;

}  // namespace

ListBoxControl::ListBoxControl(wxWindow* parent, int id, const wxPoint& at, const wxSize& size,
                               long style)
    : wxVListBox(parent, id, at, size, style) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT));
}

unsigned ListBoxControl::Insert(unsigned index, std::string text) {
    // An index past the end appends: Insert(99, text) on 3 items inserts at 3 and returns 3.
    if (index > items_.size()) index = static_cast<unsigned>(items_.size());
    int selection = GetSelection();
    items_.insert(items_.begin() + index, std::move(text));
    // A selection at or after the insertion point moves down one: with row 2 selected, inserting
    // at 1 selects 3.
    if (selection != wxNOT_FOUND && static_cast<unsigned>(selection) >= index) ++selection;
    Changed(selection);
    return index;
}

void ListBoxControl::Remove(unsigned index) {
    if (index >= items_.size()) return;
    int selection = GetSelection();
    items_.erase(items_.begin() + index);
    if (selection != wxNOT_FOUND) {
        // Removing the selected row clears the selection, and a selection below it moves up: with
        // row 4 selected, removing row 1 selects 3.
        if (static_cast<unsigned>(selection) == index) {
            selection = wxNOT_FOUND;
        } else if (static_cast<unsigned>(selection) > index) {
            --selection;
        }
    }
    Changed(selection);
}

void ListBoxControl::Assign(std::vector<std::string> items, int selection) {
    items_ = std::move(items);
    // A negative or out-of-range selection becomes none: 5 with 3 items gives wxNOT_FOUND.
    Changed(selection >= 0 && static_cast<std::size_t>(selection) < items_.size() ? selection
                                                                                  : wxNOT_FOUND);
}

void ListBoxControl::Changed(int selection) {
    // The count first (it may drop a selection past the end), then the selection.
    SetItemCount(items_.size());
    SetSelection(selection);
    // Needed even when the count is unchanged, as Assign may replace texts in rows of the same
    // number.
    RefreshAll();
}

void ListBoxControl::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
    if (n >= items_.size()) return;
    dc.SetFont(GetFont());
    // Selected rows use the system highlight text colour; others use the foreground set in the
    // constructor.
    dc.SetTextForeground(IsSelected(n) ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                                       : GetForegroundColour());
    // Text wider than the row is cut at the row's edges.
    const wxDCClipper clip(dc, rect);
    // Centres the text vertically: for a 20-pixel row and 16-pixel characters, the text starts 2
    // pixels below the row's top.
    dc.DrawText(ToToolkit(items_[n]), rect.x + kTextMarginX,
                rect.y + (rect.height - dc.GetCharHeight()) / 2);
}

wxCoord ListBoxControl::OnMeasureItem(size_t /*n*/) const {
    // Every row has the same height, whatever its text.
    return GetCharHeight() + kRowPadding;
}

}  // namespace platform::ui
