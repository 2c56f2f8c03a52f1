// Items of combo and list boxes: the order of sorted boxes and where an added item goes.
// Internal to the layer (template building and control access both add items).
//
// Items compare as the platform compared them: ASCII letters without regard to case,
// every other byte as it is, a shorter text before a longer one that begins with it. A
// text added to a sorted box goes after every item that is not greater than it, so that
// equal items keep the order in which they were added; in a box without the sort style
// it goes at the end.
#pragma once

#include <string_view>

class wxItemContainer;

namespace platform::ui {

class ListBoxControl;

/// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompareItems(std::string_view a, std::string_view b);

/// The index at which a sorted box of `count` items takes `text`: after every item that
/// is not greater. `textAt(i)` gives item i's text (UTF-8).
template <typename TextAt>
unsigned SortedPlace(unsigned count, const TextAt& textAt, std::string_view text) {
    unsigned low = 0;
    unsigned high = count;
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        if (CompareItems(textAt(middle), text) <= 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

/// Adds `text` (nullptr: "") to a combo box's list; returns its index.
int AddItem(wxItemContainer& box, bool sorted, const char* text);
/// Adds `text` (nullptr: "") to a list box; returns its index.
unsigned AddItem(ListBoxControl& list, bool sorted, const char* text);

}  // namespace platform::ui
