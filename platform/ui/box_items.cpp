#include "platform/ui/box_items.h"

#include <wx/ctrlsub.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/ui/list_box.h"
#include "platform/ui/text_conversion.h"

namespace platform::ui {

int CompareItems(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

unsigned char Folded(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Ranges shorter than this are put in order by insertion, which keeps equal items in
// their order.
constexpr std::size_t kSmallRange = 24;

// An item being sorted: its text is read through the view, so that a pass over a range
// reaches only the texts' bytes and not the strings that hold them.
struct Entry {
    std::string_view text;
    unsigned index;
};

// A range of entries whose texts agree in their first `depth` folded bytes (and are all
// at least that long).
struct Range {
    std::size_t first;
    std::size_t end;
    std::size_t depth;
};

void InsertionSort(std::vector<Entry>& entries, const Range& range) {
    for (std::size_t i = range.first + 1; i < range.end; ++i) {
        const Entry moving = entries[i];
        const std::string_view rest = moving.text.substr(range.depth);
        std::size_t j = i;
        while (j > range.first && CompareItems(entries[j - 1].text.substr(range.depth), rest) > 0) {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = moving;
    }
}

}  // namespace

std::vector<unsigned> SortedOrder(std::span<const std::string> items) {
    std::vector<Entry> entries(items.size());
    for (unsigned i = 0; i < entries.size(); ++i) entries[i] = {items[i], i};
    // Most significant byte first: each range is split by its texts' folded byte at the
    // range's depth into 257 buckets, those that end there first (they are equal, and
    // shorter than the others), each bucket keeping its entries' order. The ranges wait
    // on a stack of their own, so that long texts never make deep calls.
    std::vector<std::uint16_t> keys(items.size());
    std::vector<Entry> scratch(items.size());
    std::vector<Range> pending;
    if (items.size() > 1) pending.push_back({0, items.size(), 0});
    while (!pending.empty()) {
        const Range range = pending.back();
        pending.pop_back();
        if (range.end - range.first < kSmallRange) {
            InsertionSort(entries, range);
            continue;
        }
        std::array<std::size_t, 258> start{};
        for (std::size_t i = range.first; i < range.end; ++i) {
            const std::string_view text = entries[i].text;
            const std::uint16_t key =
                text.size() > range.depth
                    ? static_cast<std::uint16_t>(
                          1 + Folded(static_cast<unsigned char>(text[range.depth])))
                    : 0;
            keys[i] = key;
            ++start[key + 1];
        }
        for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        std::array<std::size_t, 258> next = start;
        for (std::size_t i = range.first; i < range.end; ++i) {
            scratch[range.first + next[keys[i]]++] = entries[i];
        }
        std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(range.first),
                  scratch.begin() + static_cast<std::ptrdiff_t>(range.end),
                  entries.begin() + static_cast<std::ptrdiff_t>(range.first));
        // Bucket 0 (the texts that end here) is in order already.
        for (std::size_t b = 1; b < 257; ++b) {
            if (start[b + 1] - start[b] > 1) {
                pending.push_back(
                    {range.first + start[b], range.first + start[b + 1], range.depth + 1});
            }
        }
    }
    std::vector<unsigned> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].index;
    return order;
}

int AddItem(wxItemContainer& box, bool sorted, const char* text) {
    const std::string item = text != nullptr ? text : "";
    const wxString value = ToToolkit(item);
    if (!sorted) return box.Append(value);
    const auto textAt = [&box](unsigned i) { return FromToolkit(box.GetString(i)); };
    return box.Insert(value, SortedPlace(box.GetCount(), textAt, item));
}

unsigned AddItem(ListBoxControl& list, bool sorted, const char* text) {
    std::string item = text != nullptr ? text : "";
    const auto textAt = [&list](unsigned i) -> const std::string& { return list.Text(i); };
    const unsigned at = sorted ? SortedPlace(list.Count(), textAt, item) : list.Count();
    return list.Insert(at, std::move(item));
}

}  // namespace platform::ui
