// Items of combo and list boxes: the order of sorted boxes and where an added item goes.
// Internal to the layer (template building and control access both add items).
//
// Items compare as the platform compared them: ASCII letters without regard to case,
// every other byte as it is, a shorter text before a longer one that begins with it. A
// text added to a sorted box goes after every item that is not greater than it, so that
// equal items keep the order in which they were added; in a box without the sort style
// it goes at the end.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

class wxItemContainer;

namespace platform::ui {

class ListBoxControl;

/// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompareItems(std::string_view a, std::string_view b);

/// The order in which a sorted box holds `items`: the indexes of `items`, sorted by
/// CompareItems, items that compare equal in their given order (what std::stable_sort
/// with CompareItems gives). Takes time in proportion to the characters that tell the
/// items apart (a radix sort on the case-folded bytes), however many items there are:
/// a comparison sort of a long list would reach far across memory at every comparison.
std::vector<unsigned> SortedOrder(std::span<const std::string> items);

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
